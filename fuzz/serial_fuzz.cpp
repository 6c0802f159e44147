// Fuzz target: line bytes through the capture engine, as the meter's line delivers them.
//
// A real CaptureEngine runs on its own thread, with no window, its line open on a
// pseudo-terminal, in Auto mode with a buffer of two records, so settled frames are captured
// and the buffer fills; an outlet of this target's own collects what it hands over. Each
// input opens the line afresh, which empties the engine's queue, so an input is read as it
// would be alone and a finding reproduces by itself; commands then start a new recording
// with no reading. The input and two CRs are written on the master (a read that a line feed
// starts always finds an end, so no input waits for the read's time-out) in two deliveries,
// cut where the input's first byte says, so frames cut between two reads are tried too.
// Each delivery reaches the terminal whole while a command holds the engine, which then
// reads all of it and runs one more command, so the checks see the engine in step.
//
// Checked on every input: the records handed over are the recording's count, never more
// than the buffer, numbered from 1, each holding the reading handed over just before it, and
// each saves as one line of at most kLineMax characters; no byte starts a new recording; a
// full buffer shows as such; the frames accepted never exceed the texts read, nor these the
// line feeds written; every accepted frame is handed over; a record takes two settled frames
// at least; and no byte is lost while no input could overflow the line's queue.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/engine.h"
#include "capture/outlet.h"
#include "capture/state.h"
#include "fuzz/check.h"
#include "line/line.h"
#include "record/layout.h"
#include "record/record.h"
#include "simulator/sim_pty.h"

namespace {

constexpr unsigned kBuffer = 2;
constexpr char kTrailer[] = "\r\r";
// How long the terminal may take to pass bytes on, and the engine to take them.
constexpr std::chrono::milliseconds kArrival{2000};
constexpr std::chrono::milliseconds kDelivery{20000};
// How often a condition with no signal of its own is looked at.
constexpr std::chrono::microseconds kLook{50};

// Waits until done() holds; false after most.
bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds most)
{
    const auto until = std::chrono::steady_clock::now() + most;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(kLook);
    }
    return true;
}

// Whether two readings show the same texts.
bool SameTexts(const Reading &a, const Reading &b)
{
    return std::strcmp(a.value_text, b.value_text) == 0 && std::strcmp(a.q_text, b.q_text) == 0 &&
           std::strcmp(a.df_text, b.df_text) == 0 && std::strcmp(a.theta_text, b.theta_text) == 0;
}

// What the engine handed over, as one copy.
struct Seen {
    std::vector<Record> records;  // of the recording held
    unsigned long restarts = 0;
    unsigned long readings = 0;
    CaptureState state;  // as the last step left it
};

// Collects what the engine hands over on its thread; a record is checked as it comes.
class Collector : public CaptureOutlet {
public:
    void OnReading(const Reading &reading, const Judgement &, const Moment &) override
    {
        const std::lock_guard<std::mutex> hold(lock_);
        seen_.readings += 1;
        last_ = reading;
    }
    void OnRecord(const Record &record, const RecordHeader &, unsigned count) override
    {
        const std::lock_guard<std::mutex> hold(lock_);
        seen_.records.push_back(record);
        FUZZ_CHECK(record.number == seen_.records.size());
        FUZZ_CHECK(count == seen_.records.size());
        FUZZ_CHECK(SameTexts(record.reading, last_));
    }
    void OnRestart(const RecordHeader &, const std::shared_ptr<const TableStore> &) override
    {
        const std::lock_guard<std::mutex> hold(lock_);
        seen_.restarts += 1;
        seen_.records.clear();
    }
    void OnState(const CaptureState &state) override
    {
        const std::lock_guard<std::mutex> hold(lock_);
        seen_.state = state;
    }

    Seen Copy()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }

private:
    std::mutex lock_;
    Seen seen_;
    Reading last_;
};

// Holds the engine's thread in a command until opened, so that bytes written meanwhile
// reach the terminal whole before the engine reads any of them.
class Gate {
public:
    // Gives the hold to engine and returns once its thread is in it.
    void Hold(CaptureEngine &engine)
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            held_ = false;
            open_ = false;
        }
        engine.Post([this](CaptureCore &) {
            std::unique_lock<std::mutex> hold(lock_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(hold, [this] { return open_; });
        });
        std::unique_lock<std::mutex> hold(lock_);
        FUZZ_CHECK(changed_.wait_for(hold, kDelivery, [this] { return held_; }));
    }

    void Open()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

// The line, the engine and its outlet, for the whole run.
MeterPty pty;
CaptureEngine *engine = nullptr;
std::shared_ptr<Collector> collector;
Gate gate;
// Some input so far was longer than the line's queue: the bytes it lost may be counted
// later, so lost bytes are no longer checked.
bool could_overflow = false;

void StopEngine()
{
    engine->Stop();
    delete engine;
    engine = nullptr;
    CloseMeterPty(&pty);
}

// Writes bytes on the master while the engine is held, then lets it read them all.
void Deliver(const std::string &bytes)
{
    if (bytes.empty()) return;
    gate.Hold(*engine);
    FUZZ_CHECK(SendBytes(pty.master, bytes, static_cast<int>(kArrival.count())) == SendResult::kSent);
    const bool arrived = WaitFor([&] { return PtyUnread(pty) == static_cast<int>(bytes.size()); }, kArrival);
    gate.Open();
    FUZZ_CHECK(arrived);
    FUZZ_CHECK(WaitFor([] { return PtyUnread(pty) == 0; }, kDelivery));
    // Commands run once the engine has fed what it read: this one returns in step with it.
    engine->Run([](CaptureCore &) {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::string why;
    if (!OpenMeterPty(&pty, &why)) {
        std::fprintf(stderr, "fuzz_serial: %s\n", why.c_str());
        std::exit(1);
    }
    engine = new CaptureEngine;
    collector = std::make_shared<Collector>();
    if (!engine->Start(&why)) {
        std::fprintf(stderr, "fuzz_serial: %s\n", why.c_str());
        std::exit(1);
    }
    engine->AddOutlet(collector);
    std::atexit(StopEngine);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string why;
    FUZZ_CHECK(engine->OpenLine(pty.slave_path, &why));
    engine->Run([](CaptureCore &c) {
        c.NewRecord();
        c.ForgetReading();
        c.ApplyRecordMode(1);
        c.SetBufferSize(kBuffer);
    });
    const Seen before = collector->Copy();
    FUZZ_CHECK(before.records.empty() && before.state.record_counter == 0);

    std::string line(reinterpret_cast<const char *>(data), size);
    line += kTrailer;
    const size_t cut = size > 0 ? data[0] % (line.size() + 1) : 0;
    Deliver(line.substr(0, cut));
    Deliver(line.substr(cut));

    const Seen after = collector->Copy();
    const CaptureState &s = after.state;
    FUZZ_CHECK(after.restarts == before.restarts);
    FUZZ_CHECK(after.records.size() == s.record_counter);
    FUZZ_CHECK(s.record_counter == engine->State().record_counter);
    FUZZ_CHECK(s.record_counter <= kBuffer);
    if (s.record_counter == kBuffer) FUZZ_CHECK(s.run == RunState::kBufferFull);
    std::string saved;
    for (const Record &record : after.records) {
        PutRecordLine(CellsOf(record), &saved);
        FUZZ_CHECK(saved.size() <= static_cast<size_t>(kLineMax) + 2);
    }

    const unsigned long texts = s.texts - before.state.texts;
    const unsigned long frames = s.frames - before.state.frames;
    const auto line_feeds = static_cast<unsigned long>(std::count(line.begin(), line.end(), '\n'));
    FUZZ_CHECK(frames <= texts);
    FUZZ_CHECK(texts <= line_feeds);
    FUZZ_CHECK(after.readings - before.readings == frames);
    FUZZ_CHECK(2 * static_cast<unsigned long>(s.record_counter) <= frames);

    if (line.size() > kLineQueueMax) could_overflow = true;
    if (!could_overflow) FUZZ_CHECK(s.lost_bytes == 0);
    return 0;
}
