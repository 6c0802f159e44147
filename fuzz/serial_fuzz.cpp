// Fuzz target: line bytes through the real serial layer into the program's ComCallBack.
//
// The running program (its panels on the offscreen platform) has COM 1 open on a
// pseudo-terminal, as OpenComLink opens it. Each input is written on the master side as the
// meter would send it, followed by two CRs: a read that a line feed starts always finds an
// end, so no input waits for the read's time-out. The event loop then runs until every byte
// has been taken from the terminal and no callback is left to deliver. Record mode is Auto
// with a buffer of two records, so settled frames are captured and the buffer fills.
// Checked on every input: the port takes every byte, the table holds record_counter rows,
// never more than the buffer, and every captured record still saves as one line.
#include <sched.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/program_reset.h"
#include "fuzz/program.h"
#include "meter/link.h"
#include "reading/reading.h"
#include "recording/capture.h"
#include "recording/run.h"
#include "runtime/rs232.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/sim_pty.h"

namespace {

constexpr int kPort = 1;
constexpr unsigned kBuffer = 2;
constexpr char kTrailer[] = "\r\r";
constexpr std::chrono::milliseconds kArrival{2000};
constexpr std::chrono::milliseconds kDelivery{20000};

MeterPty pty;

// Answers the popups (a full buffer) for the whole run.
testkit::Operator *operator_ = nullptr;

// Waits, without running the event loop, until count bytes wait on the slave side: the
// pseudo-terminal passes what the master writes on a little later.
bool Arrived(int count)
{
    const auto until = std::chrono::steady_clock::now() + kArrival;
    while (PtyUnread(pty) < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        sched_yield();
    }
    return true;
}

// A fresh Auto recording with an empty table and a baseline that no frame settles against.
void ResetProgram()
{
    ResetToNewRecording(1);
    buffersize = kBuffer;
    ForgetReading();
    old_value = -1e9;
    operator_->messages.clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    std::string error;
    if (!OpenMeterPty(&pty, &error)) {
        std::fprintf(stderr, "fuzz_serial: %s\n", error.c_str());
        std::exit(1);
    }
    setenv("OMBREL_COM1", pty.slave_path.c_str(), 1);
    StartProgramOffscreen(*argv);
    operator_ = new testkit::Operator;
    OpenComLink(kPort);
    if (comport != kPort || ReturnRS232Err() < 0) {
        std::fprintf(stderr, "fuzz_serial: COM 1 did not open: %s\n", GetRS232ErrorString(ReturnRS232Err()));
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ResetProgram();
    FUZZ_CHECK(FlushInQ(kPort) == kComNoError);
    FUZZ_CHECK(testkit::PumpUntilIdle(static_cast<int>(kDelivery.count())));

    std::string line(reinterpret_cast<const char *>(data), size);
    line += kTrailer;
    FUZZ_CHECK(SendBytes(pty.master, line, static_cast<int>(kArrival.count())) == SendResult::kSent);
    FUZZ_CHECK(Arrived(static_cast<int>(line.size())));
    FUZZ_CHECK(testkit::PumpUntilIdle(static_cast<int>(kDelivery.count())));

    FUZZ_CHECK(PtyUnread(pty) == 0);
    CheckRecordTable();
    FUZZ_CHECK(record_counter <= kBuffer);
    return 0;
}
