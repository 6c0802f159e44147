// What the record-file and report tests share: the running program (its real panels from
// the resource file), a state to start each test from, records put in the table the way
// recording does, scratch folders, and reading the widgets and files back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "record/record.h"
#include "recordfile/progress.h"
#include "recordfile/recordfile.h"
#include "report/report.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "table/run.h"
#include "table/table.h"
#include "window/ombrel.h"
#include "window/program_reset.h"
#include "window/setup.h"
#include "window/view.h"

namespace files_testing {

// Starts the program once for the whole test binary and shuts it down at the end.
class ProgramEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        static char name[] = "files_test";
        static char *argv[] = {name, nullptr};
        ASSERT_TRUE(StartUp(argv)) << "the panels of Ombrel.uir did not load";
    }
    void TearDown() override { ShutDown(); }
};

inline testing::Environment *const program = testing::AddGlobalTestEnvironment(new ProgramEnvironment);

inline std::string CtrlText(int panel, int control)
{
    char text[4096];
    GetCtrlVal(panel, control, text);
    return text;
}

inline int CtrlNumber(int panel, int control)
{
    int n = -1;
    GetCtrlVal(panel, control, &n);
    return n;
}

// Whether the progress popup's Cancel button shows.
inline int CancelShown()
{
    int shown = -1;
    GetCtrlAttribute(progress_panel, PROGRESS_CANCEL, ATTR_VISIBLE, &shown);
    return shown;
}

inline int CtrlDimmed(int panel, int control)
{
    int dimmed = -1;
    GetCtrlAttribute(panel, control, ATTR_DIMMED, &dimmed);
    return dimmed;
}

inline int Rows(int panel = main_panel, int control = MAIN_TABLE)
{
    int n = -1;
    GetNumTableRows(panel, control, &n);
    return n;
}

inline std::string Cell(int panel, int control, int column, int row)
{
    char text[4096];
    GetTableCellVal(panel, control, MakePoint(column, row), text);
    return text;
}

using Row = std::array<std::string, kRecordColumns>;

inline std::vector<Row> TableRows()
{
    std::vector<Row> rows(static_cast<size_t>(Rows()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int c = 1; c <= kRecordColumns; ++c)
            rows[r][c - 1] = Cell(main_panel, MAIN_TABLE, c, static_cast<int>(r) + 1);
    return rows;
}

// True when no popup is installed any more; removes one that is.
inline bool NoPopupLeft()
{
    return RemovePopup(0) != 0;
}

// The program as after start-up and New: Interval mode, interval 2, buffer 30000, an
// empty table, no popup installed.
inline void ResetProgram()
{
    ResetToNewRecording(0);
}

// Frame texts as one read of the meter's line returns them.
inline const char *const kFrameTexts[] = {
    " 20230470028330012:893 ",  // Cp 1kHz 470.0 nF with Q, DF, theta
    " 40230470028330012:893 ",  // Rp: no Q, DF, theta
    " 00130470021250043:893 ",  // Lp 120Hz
};

// Appends n records the way a recording takes them: the capture reads a frame and inserts
// it as the next record, and the table follows. Record i (from 0) is stamped 10:00:00 + i
// seconds, so every row's time is its own.
inline void AddRecords(int n)
{
    CaptureDo([n](CaptureCore &core) {
        for (int i = 0; i < n; ++i) {
            const int k = static_cast<int>(core.state().record_counter);
            Moment at = MomentNow();
            core.FrameText(kFrameTexts[k % 3], at);
            core.InsertRecord(36000 + k, at.date);
        }
    });
    ShowCapture();
}

// Gives the recording held these start and end stamps, as a loaded file gives them, and
// shows them; its records, count, mode and interval stay.
inline void StampRecording(const char *start_date, const char *start_time, const char *end_date, const char *end_time)
{
    ShowCapture();
    const auto rows = std::make_shared<const TableStore>(*GetTableStore(main_panel, MAIN_TABLE));
    CaptureDo([&](CaptureCore &core) {
        RecordHeader header;
        std::snprintf(header.start_date, sizeof header.start_date, "%s", start_date);
        std::snprintf(header.start_time, sizeof header.start_time, "%s", start_time);
        std::snprintf(header.end_date, sizeof header.end_date, "%s", end_date);
        std::snprintf(header.end_time, sizeof header.end_time, "%s", end_time);
        header.mode = -1;  // keeps the mode
        header.interval = core.state().interval;
        core.Adopt(header, core.state().record_counter, rows);
    });
    ShowCapture();
}

// Runs the event loop until Open or Print, which go on from it under the progress popup,
// has ended; false when that took longer than timeoutMs.
inline bool WaitForTheProgress(int timeoutMs = 20000)
{
    return testkit::PumpUntil([] { return !ProgressRunning(); }, timeoutMs);
}

using testkit::TempDir;

inline std::string ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The lines of a record file's text, each followed by CR LF.
inline std::string CrLf(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) text += line + "\r\n";
    return text;
}

inline std::string ProgramDir()
{
    char dir[260];
    GetProjectDir(dir);
    return dir;
}

// Standard output of a shell command.
inline std::string Command(const std::string &command)
{
    return testkit::CommandOutput(command);
}

// The file dialog the program asked for, field by field.
inline void ExpectFileRequest(const rt::FileRequest &got, const rt::FileRequest &want)
{
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.defaultName, want.defaultName);
    EXPECT_EQ(got.filter, want.filter);
    EXPECT_EQ(got.buttonLabel, want.buttonLabel);
    EXPECT_EQ(got.directory, want.directory);
}

}  // namespace files_testing
