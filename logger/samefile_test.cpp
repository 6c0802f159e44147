// The file ombrel-log writes is the file the window program saves: the same frames, the
// same commands and the same times give the same bytes. The window program runs for real
// with COM 1 on a pseudo-terminal; the times it took are then handed to the headless
// recording, which reads no clock of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_fixture.h"
#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "files/recordfile.h"
#include "logger/session.h"
#include "meter/link.h"
#include "recording/run.h"
#include "recording/table.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"

namespace {

// Cp 1kHz: 470.0 nF, Q 83.3, DF .012, theta -89.3; the same 150 counts higher; an Rp.
const char kCapacitor[] = "20230470028330012:893 ";
const char kCapacitorMoved[] = "20230485028330012:893 ";
const char kResistor[] = "402312345400020000000 ";

enum class Step {
    kFrame,       // the meter sends a frame
    kFrameStart,  // the meter sends a frame and the Interval run starts
    kManual,      // the Manual command, Enter for the logger
    kTick,        // a tick of the Interval run
    kStop,        // the run ends: Stop, or the logger's end
};

struct Action {
    Step step;
    const char *body;  // the frame of kFrame and kFrameStart
};

struct Scenario {
    const char *name;
    int mode;
    unsigned buffer;
    std::vector<Action> actions;
    int records;  // what the file holds
};

std::string Text(int control)
{
    char text[64];
    GetCtrlVal(main_panel, control, text);
    return text;
}

std::string LastRecordTime()
{
    char text[64];
    GetTableCellVal(main_panel, MAIN_TABLE, MakePoint(1, Rows()), text);
    return text;
}

std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The moment the window program took for what a step did: the record it took, the end it
// stamped or the run it started; the clock's now for a step that stamped nothing.
LogTime MomentOf(Step step, int rows_before)
{
    LogTime now;
    if (step == Step::kStop || (!std::string(end_date).empty() && Text(MAIN_END_TIME) != kNoTime)) {
        now.seconds = Str2Sec(Text(MAIN_END_TIME).c_str());
        now.date = end_date;
    } else if (step == Step::kFrameStart) {
        now.seconds = Str2Sec(Text(MAIN_START_TIME).c_str());
        now.date = start_date;
    } else if (Rows() > rows_before) {
        now.seconds = Str2Sec(LastRecordTime().c_str());
        now.date = start_date;
    } else {
        now.seconds = Str2Sec(TimeStr());
        now.date = DateStr();
    }
    return now;
}

class SameFile : public ProgramTest {};

TEST_F(SameFile, TheLoggerWritesTheBytesTheWindowSaves)
{
    const Scenario scenarios[] = {
        {"manual",
         2,
         30000,
         {{Step::kFrame, kCapacitor},
          {Step::kManual, nullptr},
          {Step::kManual, nullptr},
          {Step::kFrame, kResistor},
          {Step::kManual, nullptr},
          {Step::kFrame, kCapacitorMoved},
          {Step::kManual, nullptr}},
         4},
        {"auto",
         1,
         30000,
         {{Step::kFrame, kResistor},
          {Step::kFrame, kCapacitor},
          {Step::kFrame, kCapacitor},
          {Step::kFrame, kCapacitor},
          {Step::kFrame, kCapacitor},
          {Step::kFrame, kCapacitorMoved},
          {Step::kFrame, kCapacitorMoved},
          {Step::kFrame, kCapacitorMoved}},
         2},
        {"interval stopped",
         0,
         30000,
         {{Step::kFrameStart, kCapacitor},
          {Step::kTick, nullptr},
          {Step::kFrame, kResistor},
          {Step::kTick, nullptr},
          {Step::kStop, nullptr}},
         2},
        {"interval filled",
         0,
         3,
         {{Step::kFrameStart, kCapacitor},
          {Step::kTick, nullptr},
          {Step::kFrame, kCapacitorMoved},
          {Step::kTick, nullptr},
          {Step::kTick, nullptr}},
         3},
    };
    testkit::TempDir folder;
    testkit::Operator op;  // answers the full buffer's popup
    OpenComLink(1);
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        // The window program: the mode chosen, a new recording, then the actions.
        ApplyRecordMode(s.mode);
        NewRecord();
        buffersize = s.buffer;
        std::vector<LogTime> moments;
        for (const Action &a : s.actions) {
            const int rows_before = Rows();
            switch (a.step) {
            case Step::kFrame:
                ASSERT_TRUE(SendFrameAndWait(a.body));
                break;
            case Step::kFrameStart:
                ASSERT_TRUE(SendFrameAndWait(a.body));
                StartRecord();
                break;
            case Step::kManual:
                ManualRecord();
                break;
            case Step::kTick:
                TimerCallBack(main_panel, MAIN_RECORD_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
                break;
            case Step::kStop:
                StopRecord();
                break;
            }
            moments.push_back(MomentOf(a.step, rows_before));
        }
        ASSERT_EQ(Rows(), s.records);
        const std::string saved = folder / (std::string(s.name) + "-window.csv");
        char why[300];
        ASSERT_EQ(WriteRecordFile(saved.c_str(), why, sizeof why), SaveResult::Saved) << why;

        // The logger, given the same frames at the same moments.
        const std::string logged = folder / (std::string(s.name) + "-logger.csv");
        BeginLog(s.mode, interval, s.buffer);
        for (size_t i = 0; i < s.actions.size(); ++i) {
            const Action &a = s.actions[i];
            switch (a.step) {
            case Step::kFrame:
            case Step::kFrameStart:
                LogFrameText(LinkText(a.body).c_str(), moments[i]);
                break;
            case Step::kManual:
                LogManual(moments[i]);
                break;
            case Step::kTick:
                LogTick(moments[i]);
                break;
            case Step::kStop:
                EndLog(moments[i]);
                break;
            }
        }
        EXPECT_EQ(log_session.records.rows(), s.records);
        ASSERT_EQ(SaveLog(logged.c_str(), why, sizeof why), SaveResult::Saved) << why;
        EXPECT_EQ(FileText(logged), FileText(saved));

        // Back to the window program's table for the next scenario.
        record_sink.append = AppendTableRecord;
    }
}

}  // namespace
