// The file ombrel-log writes is the file the window program saves: the two real programs,
// each on a pseudo-terminal of its own, get the same frames and the same commands in the
// same second, and their record files hold the same bytes. Each step waits for the start
// of a second, so that both programs stamp it with the same time of day.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "headless/logger_testing.h"
#include "live/engine.h"
#include "live/link.h"
#include "recordfile/recordfile.h"
#include "runtime/testkit.h"
#include "simulator/frame_encoder.h"
#include "simulator/sim_pty.h"
#include "table/run.h"
#include "window/dispatch.h"
#include "window/program_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace logger_testing;

// Cp 1kHz: 470.0 nF, Q 83.3, DF .012, theta -89.3; the same 150 counts higher; an Rp.
const char kCapacitor[] = "20230470028330012:893 ";
const char kCapacitorMoved[] = "20230485028330012:893 ";
const char kResistor[] = "402312345400020000000 ";

enum class Step {
    kFrame,   // the meter sends a frame to both
    kManual,  // the Manual command, Enter for the logger
    kWait,    // a second passes, the meter sending the last frame five times
    kEnd,     // Stop in the window, SIGINT for the logger
};

struct Action {
    Step step;
    const char *body = nullptr;  // kFrame's
};

struct Scenario {
    const char *name;
    const char *mode;  // as ombrel-log's --mode takes it
    int mode_number;
    std::vector<Action> actions;
    size_t records;
};

// Sleeps until 50 ms into the next second of the wall clock.
void AtTheStartOfASecond()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long ms = now.tv_nsec / 1000000;
    std::this_thread::sleep_for(std::chrono::milliseconds(1050 - ms));
}

class SameFile : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        std::string error;
        ASSERT_TRUE(OpenMeterPty(&pty_, &error)) << error;
    }
    void TearDown() override
    {
        CloseMeterPty(&pty_);
        ProgramTest::TearDown();
    }

    void SendBoth(const char *body)
    {
        SendFrame(body);
        SendBytes(pty_.master, WireFrame(body), 200);
    }

    testkit::TempDir folder_;
    MeterPty pty_;
};

TEST_F(SameFile, TheLoggerWritesTheBytesTheWindowSaves)
{
    const Scenario scenarios[] = {
        {"manual",
         "manual",
         2,
         {{Step::kFrame, kCapacitor},
          {Step::kManual},
          {Step::kManual},
          {Step::kFrame, kResistor},
          {Step::kManual},
          {Step::kEnd}},
         3},
        {"auto",
         "auto",
         1,
         {{Step::kFrame, kResistor},
          {Step::kFrame, kCapacitor},
          {Step::kFrame, kCapacitor},
          {Step::kFrame, kCapacitor},
          {Step::kFrame, kCapacitorMoved},
          {Step::kFrame, kCapacitorMoved},
          {Step::kFrame, kCapacitorMoved},
          {Step::kEnd}},
         2},
        // The logger starts its run when it first hears the meter; the window is started
        // with Start at once. Both take a record every 2 s, stamped from the start: at 2, 4, 6 s.
        {"interval",
         "interval",
         0,
         {{Step::kFrame, kCapacitor},
          {Step::kWait},
          {Step::kWait},
          {Step::kFrame, kCapacitorMoved},
          {Step::kWait},
          {Step::kWait},
          {Step::kEnd}},
         3},
    };
    testkit::Operator op;  // answers any popup
    ASSERT_EQ(OpenComLink(1), 0);
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        const std::string logged = folder_ / (std::string(s.name) + "-logger.csv");
        const std::string saved = folder_ / (std::string(s.name) + "-window.csv");
        ApplyRecordMode(s.mode_number);
        NewRecord();
        LoggerProcess logger(folder_, {"--device", pty_.slave_path, "--mode", s.mode, "--out", logged});
        ASSERT_TRUE(WaitUntil([&] { return logger.ErrSays("reading ") || logger.Ended(); }, 5s)) << logger.Err();
        const char *last = nullptr;
        for (const Action &a : s.actions) {
            AtTheStartOfASecond();
            switch (a.step) {
            case Step::kFrame: {
                const unsigned long read = Capture().State().texts;
                SendBoth(a.body);
                last = a.body;
                ASSERT_TRUE(WaitForCapture([&] { return Capture().State().texts > read; }));
                // The window's Interval run starts with the meter, as the logger's does.
                if (s.mode_number == 0 && !Capture().State().recording) StartRecord();
                break;
            }
            case Step::kManual: {
                const std::string said = logger.Out();
                MenuCallBack(menu_bar, MENU_MANUAL, nullptr, main_panel);
                logger.Type("\n");
                ASSERT_TRUE(WaitUntil([&] { return logger.Out() != said; }, 5s)) << logger.Err();
                break;
            }
            case Step::kWait:
                // The meter keeps sending, so that neither watchdog ends the run.
                for (int i = 0; i < 5; ++i) {
                    SendBoth(last);
                    std::this_thread::sleep_for(150ms);
                }
                break;
            case Step::kEnd:
                // Halfway into the second: an Interval record due at its start, a few
                // milliseconds after each program's own start, is taken by both.
                std::this_thread::sleep_for(450ms);
                StopRecord();
                logger.Signal(SIGINT);
                break;
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return logger.Ended(); }, 10s)) << logger.Err();
        EXPECT_EQ(logger.Status(), 0) << logger.Err();
        char why[300];
        ASSERT_EQ(WriteRecordFile(saved.c_str(), why, sizeof why), SaveResult::Saved) << why;
        EXPECT_EQ(RecordLines(saved).size(), s.records);
        EXPECT_EQ(logger_testing::FileText(logged), logger_testing::FileText(saved));
    }
}

}  // namespace
