// Record files through the program's own Save and Open commands: the bytes written, the
// table and header that a load gives back, files that are not what the program writes,
// and saves that fail.
#include "recordfile/recordfile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "recordfile/program_testing.h"
#include "settings/fifo_testing.h"
#include "window/dispatch.h"

namespace {

using namespace files_testing;

// At 32 characters this line stays under the 49-character piece in which the loader reads long
// lines, so the version popup is expected to show it whole.
constexpr char kVersion[] = "LCR Meter Tessaro Software v1.01";
// Seven names for the seven cells of a Row. It is the last header line: the data starts right
// after it.
constexpr char kColumnLine[] = "Time,Mode,Freq.,Value,Q,DF,Theta";

// The nine header lines of a record file.
std::vector<std::string> Header(const std::string &count, const std::string &interval_text = "2",
                                const std::string &mode = "Interval")
{
    // Two of the nine lines are empty. Tests that index the split bytes of a saved file count them
    // (the count line is lines[5], the first record lines[9]), while the loader goes by the
    // non-empty lines, where the count is the fifth.
    return {kVersion,
            "",
            "Start time,2024-05-06,10:00:00",
            "End time,2024-05-06,10:20:00",
            "Records mode," + mode,
            "Records," + count,
            "Interval," + interval_text + ",sec",
            "",
            kColumnLine};
}

// Data line i (from 0): a record as the program writes it, with a time of its own.
std::string DataLine(int i)
{
    // A line comes to 41 characters for the indexes used here, which fits both this buffer and the
    // 49 characters the loader takes as one line.
    char line[64];
    std::snprintf(line, sizeof line, "%02d:%02d:%02d,Cp,1kHz,%d.0 nF,83.3,.012,-89.3", 10 + i / 3600, i / 60 % 60,
                  i % 60, 100 + i % 900);
    return line;
}

std::vector<std::string> DataLines(int n)
{
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back(DataLine(i));
    return lines;
}

// Takes the left list by value, so a header can be extended into a whole file's lines without
// changing the caller's copy.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The cells a data line stands for.
Row CellsOf(const std::string &line)
{
    // Splits independently of the program's loader, so that the expected cells do not come from
    // the code under test. Fields after the seventh are dropped.
    Row row;
    size_t start = 0;
    for (int c = 0; c < 7; ++c) {
        const size_t comma = line.find(',', start);
        row[c] = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Past the last comma, start moves to the end of the line, where substr gives an empty
        // string instead of throwing. "10:00:00,Cp" thus fills two cells and leaves five empty.
        start = comma == std::string::npos ? line.size() : comma + 1;
    }
    return row;
}

// Gives expected rows in the form TableRows returns, so that a whole table is compared in one
// check.
std::vector<Row> CellsOf(const std::vector<std::string> &lines)
{
    std::vector<Row> rows;
    for (const std::string &line : lines) rows.push_back(CellsOf(line));
    return rows;
}

std::vector<std::string> SplitCrLf(const std::string &bytes)
{
    // Empty lines are kept, since the tests find header lines by index. A lone CR or LF stays
    // inside its line.
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\r\nb\r\n" gives "a" with start moved to 3, then "b" with start at 6, the size, so the
    // final line end adds no empty line.
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    // Text after the last CR LF counts as a line too. The number of lines therefore does not prove
    // that the last one was ended; the tests that compare whole bytes do.
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

// What the record mode shows: the capture's mode, the dimming of the recording commands on the
// menu bar and toolbar, the status field and the setup popup's mode buttons.
struct ModeState {
    // 0 is Interval, 1 is Auto and 2 is Manual, as the header lines expected of a saved file show.
    int mode;
    std::vector<int> marks;  // menu and toolbar dimming, the mode buttons, the interval's dimming
    std::string status;
    int color;
    // Compares the four members, so one EXPECT_EQ checks the capture and the controls that display
    // its mode together.
    bool operator==(const ModeState &) const = default;
};

// Reads the mode back from the capture and from the controls rather than from one of them, so a
// load that updates one and forgets another gives a different ModeState. The marks have a fixed
// order, twelve in all: four menu items, four toolbar items, three mode buttons, then the
// interval's dimming.
ModeState ModeShown()
{
    ModeState s{Shown().RecordMode, {}, CtrlText(main_panel, MAIN_REC_STATUS), 0};
    for (int item : {MENU_START, MENU_STOP, MENU_RESUME, MENU_MANUAL}) {
        // Starting at -1 keeps an attribute that was not read apart from a real 0 or 1.
        int d = -1;
        GetMenuBarAttribute(menu_bar, item, ATTR_DIMMED, &d);
        s.marks.push_back(d);
    }
    for (int position : {TOOLBAR_INTERVAL, TOOLBAR_START, TOOLBAR_STOP, TOOLBAR_MANUAL})
        s.marks.push_back(testkit::ToolbarItemDimmed(toolbar_handle, position) ? 1 : 0);
    for (int control : {SETUP_INTERVAL_MODE, SETUP_AUTO_MODE, SETUP_MANUAL_MODE})
        s.marks.push_back(CtrlNumber(setup_panel, control));
    s.marks.push_back(CtrlDimmed(setup_panel, SETUP_INTERVAL));
    GetCtrlAttribute(main_panel, MAIN_REC_STATUS, ATTR_TEXT_COLOR, &s.color);
    return s;
}

// GoogleTest finds this through the namespace of ModeState, so it must stay beside that type;
// without it a failed comparison would print raw bytes. The stream is put back to decimal after
// the color because std::hex would otherwise stay in force for the marks.
void PrintTo(const ModeState &s, std::ostream *os)
{
    *os << "mode " << s.mode << " \"" << s.status << "\" color " << std::hex << s.color << std::dec << " marks";
    for (int d : s.marks) *os << ' ' << d;
}

// Sets the capture's mode and the setup popup's buttons before the main window is refreshed, which
// covers what ModeShown reads. Tests use it both to prepare a state and to build the expected one.
void ShowMode(int m)
{
    ApplyRecordMode(m);
    SelectSetupRecordMode(m);
    ShowCapture();
}

// Drives the real menu callbacks with a scripted operator. A test queues a file name, runs a
// command, then inspects the popups and dialogs recorded in op, the files in dir and the program's
// table and controls. The program's state is shared by the whole process, so it is reset before a
// test and a load still running is ended after it.
class RecordFile : public testing::Test {
protected:
    void SetUp() override
    {
        // The hook is a global, so a value left by another test would slow this one's loads.
        test_hook_records_per_slice = 0;
        ResetProgram();
    }

    // A load that a failed test left running ends before the next test begins.
    void TearDown() override
    {
        // A load lives on in the event loop after its test has returned. Cancel asks it to end and
        // the wait below runs the loop until it has; otherwise its remaining slices would run into
        // the next test's table.
        if (ProgressRunning()) CancelProgressCallBack(progress_panel, PROGRESS_CANCEL, EVENT_COMMIT, nullptr, 0, 0);
        WaitForTheProgress();
        test_hook_records_per_slice = 0;
    }

    // The Save command, with the operator choosing path ("" cancels). The operator's
    // record then holds what this command asked and showed.
    void Save(const std::string &path)
    {
        // Clearing first lets a test count the popups and dialogs of this one command, whatever
        // setup or an earlier save had shown.
        op.messages.clear();
        op.fileRequests.clear();
        // The answer has to be queued before the menu callback, which asks for the name while it
        // runs. A command that is refused before its dialog leaves the answer in the queue.
        op.files.push_back(path);
        // The save is finished when this returns, so callers read the file straight away without
        // running the event loop.
        MenuCallBack(menu_bar, MENU_SAVE, nullptr, main_panel);
    }

    // The Open command, with the operator choosing path ("" cancels), left to run on from
    // the event loop.
    void StartOpen(const std::string &path)
    {
        op.messages.clear();
        op.fileRequests.clear();
        op.files.push_back(path);
        // Returns once the load is started: a large file may have no record read yet, and the rest
        // comes as the event loop turns. Call Open instead when the test needs the result.
        MenuCallBack(menu_bar, MENU_OPEN, nullptr, main_panel);
    }

    // The Open command waited for to its end; then what must hold after any load, whatever
    // the file held.
    void Open(const std::string &path)
    {
        StartOpen(path);
        // A failed assertion here leaves this helper but not the test that called it, so the
        // caller's own checks still run. TearDown then ends a load that is stuck.
        ASSERT_TRUE(WaitForTheProgress()) << "the load did not end";
        ExpectConsistent();
    }

    // Writes bytes as the file to open, and opens it.
    void OpenText(const std::string &bytes)
    {
        // The same name is reused by later calls in one test, so an earlier input is overwritten.
        const std::string path = dir / "in.csv";
        WriteBytes(path, bytes);
        Open(path);
    }

    static void ExpectConsistent()
    {
        // The capture's count and the table's rows are kept in different places; a load that set
        // one without the other would make the next record or save go wrong.
        EXPECT_EQ(static_cast<int>(Shown().record_counter), Rows());
        EXPECT_TRUE(NoPopupLeft()) << "the progress popup is still installed";
        EXPECT_TRUE(testkit::PanelShown(main_panel));
        EXPECT_FALSE(testkit::PanelShown(progress_panel));
        EXPECT_EQ(CancelShown(), 0) << "Cancel shows only while Open or Print runs";
        // The mode must be one of the three known ones even if the file named something else.
        EXPECT_GE(Shown().RecordMode, 0);
        EXPECT_LE(Shown().RecordMode, 2);
        Rect selected{};
        GetTableSelection(main_panel, MAIN_TABLE, &selected);
        // The last row is selected across its seven columns, counted from 1: after five records
        // the selection is top 5, left 1, height 1, width 7. An empty table has no row to select,
        // so just the zero height is checked.
        if (Rows() > 0) {
            EXPECT_EQ(selected.top, Rows());
            EXPECT_EQ(selected.left, 1);
            EXPECT_EQ(selected.height, 1);
            EXPECT_EQ(selected.width, 7);
        } else {
            EXPECT_EQ(selected.height, 0);
        }
    }

    // The version popup and nothing else.
    void ExpectOnlyVersionShown(const std::string &version)
    {
        // The size is asserted first because the lines below index the message; a second popup,
        // such as one about skipped records, fails here too.
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "Record File Version");
        EXPECT_EQ(op.messages[0].text, version);
    }

    // What was loaded saves as lines the loader takes whole, and loads back the same.
    void ExpectSavedAndLoadedAlike()
    {
        // The rows and times are copied before anything else, since the reset below wipes them.
        // The mode, the interval and the dates are not compared here; callers that care about them
        // check them.
        const std::vector<Row> rows = TableRows();
        const std::string start_time = CtrlText(main_panel, MAIN_START_TIME);
        const std::string end_time = CtrlText(main_panel, MAIN_END_TIME);
        const std::string again = dir / "again.csv";
        Save(again);
        const std::vector<std::string> lines = SplitCrLf(ReadBytes(again));
        EXPECT_EQ(lines.size(), 9 + rows.size());
        // The loader breaks a line at 49 characters, so one that was saved longer would come back
        // as two lines and shift the records after it.
        for (const std::string &line : lines) EXPECT_LE(line.size(), 49u) << line;
        // With the program emptied, what is compared below can come from the saved file alone.
        ResetProgram();
        Open(again);
        EXPECT_EQ(TableRows(), rows);
        EXPECT_EQ(CtrlText(main_panel, MAIN_START_TIME), start_time);
        EXPECT_EQ(CtrlText(main_panel, MAIN_END_TIME), end_time);
    }

    // Being a member, the operator is in place before SetUp runs and until after TearDown, so a
    // popup or dialog in either is answered too.
    testkit::Operator op;
    TempDir dir;
};

// Runs New over a recording that has rows and times, then saves. The missing dates appear as an
// empty field and the times as dashes, while the mode and interval set after New are written as
// usual.
TEST_F(RecordFile, SavedAfterNewIsTheNineLineHeader)
{
    const struct {
        int mode;
        unsigned interval;
        const char *lines[9];
    } cases[] = {
        {0,
         2,
         {kVersion, "", "Start time,,--:--:--", "End time,,--:--:--", "Records mode,Interval", "Records,0",
          "Interval,2,sec", "", kColumnLine}},
        {1,
         999,
         {kVersion, "", "Start time,,--:--:--", "End time,,--:--:--", "Records mode,Auto", "Records,0",
          "Interval,999,sec", "", kColumnLine}},
        {2,
         37,
         {kVersion, "", "Start time,,--:--:--", "End time,,--:--:--", "Records mode,Manual", "Records,0",
          "Interval,37,sec", "", kColumnLine}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        // Without records and times to clear, this test would pass even if New did nothing.
        AddRecords(3);
        StampRecording("2024-05-06", "10:00:00", "2024-05-06", "10:20:00");
        MenuCallBack(menu_bar, MENU_NEW, nullptr, main_panel);
        ShowMode(cases[i].mode);
        ChangeInterval(cases[i].interval);
        const std::string path = dir / ("new" + std::to_string(i) + ".csv");
        Save(path);

        ASSERT_EQ(op.fileRequests.size(), 1u);
        ExpectFileRequest(op.fileRequests[0], {ProgramDir(), "Untitled.csv", "*.csv", "Save data", kFileSelectSave});
        EXPECT_TRUE(op.messages.empty());
        // Compares the whole file, so the empty lines, the CR LF ends and the absence of anything
        // after the column line are checked together.
        EXPECT_EQ(ReadBytes(path), CrLf({std::begin(cases[i].lines), std::end(cases[i].lines)}));
        EXPECT_EQ(pathname, path);
    }
    // Nothing but the saved files is left in the folder.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"new0.csv", "new1.csv", "new2.csv"}));
}

TEST_F(RecordFile, RecordsAreWrittenAsTheirCellTexts)
{
    AddRecords(3);
    const std::string path = dir / "three.csv";
    Save(path);
    const std::vector<std::string> lines = SplitCrLf(ReadBytes(path));
    // Nine header lines and three records. It must hold before the indexes below are used.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[5], "Records,3");
    // These two literal lines fix the text format on their own; the loop below would accept a
    // wrong format if the table held the same wrong text.
    EXPECT_EQ(lines[9], "10:00:00,Cp,1kHz,470.0 nF,83.3,.012,-89.3");
    EXPECT_EQ(lines[10], "10:00:01,Rp,1kHz,4.700 kohm,---,---,---");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(CellsOf(lines[9 + i]), TableRows()[i]) << "row " << i + 1;
}

// Saves a recording, loads it over a different one and saves it again. Equal bytes in both files
// mean that the round trip lost nothing the format can hold.
TEST_F(RecordFile, SaveAndLoadGiveBackTheRecordingAndTheSameBytes)
{
    const struct {
        const char *start_date, *end_date, *start_time, *end_time;
        int mode;
        unsigned interval;
        int records;
    } cases[] = {
        {"2024-05-06", "2024-05-07", "10:00:00", "10:05:00", 0, 7, 5},
        {"2024-05-06", "", "10:00:00", "--:--:--", 2, 2, 3},  // a Manual run, end not taken yet
        {"", "", "--:--:--", "--:--:--", 1, 2, 0},            // right after New
        {"2024-05-06", "2024-05-06", "23:59:59", "24:00:05", 0, 999, 120},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const auto &c = cases[i];
        ResetProgram();
        AddRecords(c.records);
        ShowMode(c.mode);
        ChangeInterval(c.interval);
        StampRecording(c.start_date, c.start_time, c.end_date, c.end_time);
        // What the load must restore is captured now, before the reset removes it.
        const ModeState mode_saved = ModeShown();
        const std::vector<Row> rows = TableRows();
        const std::string first = dir / "first.csv";
        Save(first);
        ASSERT_TRUE(op.messages.empty());

        // Another state, with rows of its own, which the load replaces.
        ResetProgram();
        // Picks a mode unlike the saved one (0 becomes 1, 2 becomes 0), so a load that left the
        // mode alone would fail. The two rows and the 1999 date serve the same purpose, above all
        // for the case with no records, whose load must leave an empty table.
        ShowMode((c.mode + 1) % 3);
        AddRecords(2);
        StampRecording("1999-01-01", "01:02:03", "", "--:--:--");
        Open(first);

        ASSERT_EQ(op.fileRequests.size(), 1u);
        ExpectFileRequest(op.fileRequests[0], {ProgramDir(), "Untitled.csv", "*.csv", "Open data", kFileSelectOpen});
        ExpectOnlyVersionShown(kVersion);
        EXPECT_STREQ(Shown().header.start_date, c.start_date);
        EXPECT_STREQ(Shown().header.end_date, c.end_date);
        EXPECT_EQ(CtrlText(main_panel, MAIN_START_TIME), c.start_time);
        EXPECT_EQ(CtrlText(main_panel, MAIN_END_TIME), c.end_time);
        // Covers the dimmed commands, the status text and its color as well as the mode number.
        EXPECT_EQ(ModeShown(), mode_saved);
        EXPECT_EQ(Shown().record_counter, static_cast<unsigned>(c.records));
        EXPECT_EQ(CtrlText(main_panel, MAIN_RECORDS), std::to_string(c.records));
        EXPECT_EQ(Shown().interval, c.interval);
        EXPECT_EQ(CtrlText(main_panel, MAIN_INTERVAL), std::to_string(c.interval));
        EXPECT_EQ(TableRows(), rows);
        EXPECT_EQ(pathname, first);

        const std::string second = dir / "second.csv";
        Save(second);
        // The second file is written from the loaded recording, so a field that was cut or
        // reformatted on the way in shows up here.
        EXPECT_EQ(ReadBytes(second), ReadBytes(first));
    }
}

TEST_F(RecordFile, CancelledDialogsChangeNothing)
{
    AddRecords(2);
    const std::vector<Row> rows = TableRows();
    Save("");
    EXPECT_EQ(op.fileRequests.size(), 1u);
    EXPECT_TRUE(op.messages.empty());
    EXPECT_TRUE(dir.Entries().empty());
    // A cancelled dialog must not store its empty name: pathname still holds the program's folder.
    EXPECT_EQ(pathname, ProgramDir());
    // No load starts here, so the wait inside Open has nothing to wait for, and its consistency
    // checks apply to the untouched table.
    Open("");
    EXPECT_EQ(op.fileRequests.size(), 1u);
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(TableRows(), rows);
    EXPECT_EQ(Shown().record_counter, 2u);
}

// Each refused path must give a popup with its own reason and leave the table, the count and
// pathname alone. The cases run one after another on the same recording, so a change made by one
// would also fail the next.
TEST_F(RecordFile, FileThatCannotBeLoadedIsRefusedAndChangesNothing)
{
    AddRecords(2);
    const std::vector<Row> rows = TableRows();
    const std::string folder = dir / "folder.csv";
    mkdir(folder.c_str(), 0755);
    // Opening a FIFO for reading can block until a writer appears, which would freeze the program.
    // The watcher counts readers, so an attempt is noticed even if it did not block.
    settings_testing::WatchedFifo fifo(dir / "fifo.csv");
    ASSERT_TRUE(fifo.made());
    std::filesystem::create_symlink(dir / "fifo.csv", dir / "link-to-fifo.csv");
    WriteBytes(dir / "empty.csv", "");
    // Empty lines do not count as lines, so three of them are refused just like a file of no
    // bytes.
    WriteBytes(dir / "blank.csv", "\r\n\r\n\r\n");
    // The / operator of dir joins the folder and the text into one string, which is why a whole
    // message such as "fifo.csv is a FIFO, not a regular file." can stand after it.
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {dir / "missing.csv", "Cannot read " + dir / "missing.csv" + ": No such file or directory"},
        {folder, folder + " is a folder, not a regular file."},
        {dir / "fifo.csv", dir / "fifo.csv is a FIFO, not a regular file."},
        {dir / "link-to-fifo.csv", dir / "link-to-fifo.csv is a FIFO, not a regular file."},
        {"/dev/null", "/dev/null is a character device, not a regular file."},
        {dir / "empty.csv", dir / "empty.csv is not a record file: it holds no line."},
        {dir / "blank.csv", dir / "blank.csv is not a record file: it holds no line."},
    };
    // A name that no case uses makes it visible if a refused file replaces pathname.
    std::snprintf(pathname, sizeof pathname, "%s", (dir / "named-before.csv").c_str());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Open(c.path);
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "File Open Error");
        EXPECT_EQ(op.messages[0].text, "Can't open file.\n\n" + c.why);
        EXPECT_EQ(TableRows(), rows);
        EXPECT_EQ(Shown().record_counter, 2u);
        EXPECT_EQ(pathname, dir / "named-before.csv");
    }
    EXPECT_EQ(fifo.readers(), 0) << "the FIFO was opened to be read";
}

TEST_F(RecordFile, CountDecidesHowManyRowsLoad)
{
    // The count is an upper limit: the rows loaded are the smaller of the count and the data
    // lines. A count of 3 over 5 lines loads 3, and 8 over 5 loads 5. "-1" acts as a huge limit,
    // and text without digits as 0. The records text keeps the file's own field, even " 3" or
    // "many", unless fewer rows were loaded than it asks for; then it shows the real number.
    const struct {
        const char *what;
        std::string count;
        int lines;
        int rows;
        std::string records_text;
    } cases[] = {
        {"count below the data lines", "3", 5, 3, "3"},
        {"count equal to the data lines", "5", 5, 5, "5"},
        {"count above the data lines", "8", 5, 5, "5"},
        {"count 4000000000", "4000000000", 5, 5, "5"},
        {"count -1", "-1", 4, 4, "4"},
        {"count 0", "0", 5, 0, "0"},
        {"count without digits", "many", 3, 0, "many"},
        {"count with blanks before it", " 3", 5, 3, " 3"},
        {"no data lines", "2", 0, 0, "0"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
        ResetProgram();
        AddRecords(4);  // rows of an earlier recording, which the load removes
        const std::vector<std::string> data = DataLines(cases[i].lines);
        OpenText(CrLf(Header(cases[i].count) + data));
        ExpectOnlyVersionShown(kVersion);
        EXPECT_EQ(Rows(), cases[i].rows);
        EXPECT_EQ(Shown().record_counter, static_cast<unsigned>(cases[i].rows));
        EXPECT_EQ(CtrlText(main_panel, MAIN_RECORDS), cases[i].records_text);
        // Rows are taken from the start of the data. The iterator stays in range because no case
        // expects more rows than it has lines.
        EXPECT_EQ(TableRows(), CellsOf(std::vector<std::string>(data.begin(), data.begin() + cases[i].rows)));
        // Even a count of 4000000000 leaves the buffer size alone when the rows loaded fit in it.
        EXPECT_EQ(Shown().buffersize, 30000u);
    }
}

// Loads the same lines twice, first as Save lays them out and then with empty lines strewn between
// them, and expects equal results.
TEST_F(RecordFile, EmptyLinesAnywhereChangeNothing)
{
    const std::vector<std::string> lines = Header("4", "9", "Manual") + DataLines(4);
    OpenText(CrLf(lines));
    const std::vector<Row> rows = TableRows();
    const ModeState mode_shown = ModeShown();
    ASSERT_EQ(rows.size(), 4u);

    ResetProgram();
    std::string spaced = "\r\n\r\n\r\n";
    // Adds two empty lines after each real one, on top of the three at the start, so a loader that
    // went by raw line numbers would read the wrong fields.
    for (const std::string &line : lines) spaced += line + "\r\n\r\n\r\n";
    OpenText(spaced);
    EXPECT_EQ(TableRows(), rows);
    EXPECT_EQ(ModeShown(), mode_shown);
    EXPECT_EQ(Shown().interval, 9u);
    EXPECT_STREQ(Shown().header.start_date, "2024-05-06");
    EXPECT_EQ(CtrlText(main_panel, MAIN_END_TIME), "10:20:00");
}

TEST_F(RecordFile, IntervalIsTakenWithoutTheSetupBounds)
{
    // The number goes to the capture and the text to the window unchanged. An empty field
    // therefore gives an interval of 0 with an empty text, not "0".
    const struct {
        std::string field;
        unsigned interval;
    } cases[] = {{"0", 0}, {"5000", 5000}, {"999", 999}, {"", 0}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "interval field \"" << cases[i].field << "\"");
        ResetProgram();
        OpenText(CrLf(Header("1", cases[i].field) + DataLines(1)));
        EXPECT_EQ(Shown().interval, cases[i].interval);
        EXPECT_EQ(CtrlText(main_panel, MAIN_INTERVAL), cases[i].field);
        EXPECT_EQ(Rows(), 1);
    }
}

TEST_F(RecordFile, RecordModeIsShownAsTheSetupWouldShowIt)
{
    // Mode names are matched exactly: "auto", "Burst", an empty field and "Interval " with its
    // blank are not known names and leave the earlier mode in force, so after equals before in
    // those cases.
    const struct {
        int before;
        const char *field;
        int after;
    } cases[] = {
        {0, "Auto", 1}, {0, "Manual", 2}, {2, "Interval", 0}, {1, "Auto", 1},
        {2, "auto", 2}, {1, "Burst", 1},  {0, "", 0},         {2, "Interval ", 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": \"" << cases[i].field << "\"");
        ResetProgram();
        // The expected state is made by the setup's own route and recorded; the starting mode is
        // then applied last, so that the load begins from it.
        ShowMode(cases[i].after);
        const ModeState expected = ModeShown();
        ShowMode(cases[i].before);
        OpenText(CrLf(Header("2", "2", cases[i].field) + DataLines(2)));
        EXPECT_EQ(ModeShown(), expected);
        EXPECT_EQ(Rows(), 2);
    }
}

// Spells out the Auto display in literal values. The test above compares two results of the
// program's own display code, so an error common to both would pass there and fail here.
TEST_F(RecordFile, AutoModeFileDimsTheRecordingCommands)
{
    OpenText(CrLf(Header("2", "2", "Auto") + DataLines(2)));
    EXPECT_EQ(Shown().RecordMode, 1);
    for (int item : {MENU_START, MENU_STOP, MENU_RESUME, MENU_MANUAL}) {
        // Starts at 0 so that an attribute that could not be read fails the check instead of
        // passing by chance.
        int dimmed = 0;
        GetMenuBarAttribute(menu_bar, item, ATTR_DIMMED, &dimmed);
        EXPECT_EQ(dimmed, 1) << "menu item " << item;
    }
    for (int position : {TOOLBAR_INTERVAL, TOOLBAR_START, TOOLBAR_STOP, TOOLBAR_MANUAL})
        EXPECT_TRUE(testkit::ToolbarItemDimmed(toolbar_handle, position)) << "toolbar item " << position;
    EXPECT_EQ(CtrlText(main_panel, MAIN_REC_STATUS), "Auto");
    int color = 0;
    GetCtrlAttribute(main_panel, MAIN_REC_STATUS, ATTR_TEXT_COLOR, &color);
    EXPECT_EQ(color, COLOR_BLUE);
    EXPECT_EQ(CtrlNumber(setup_panel, SETUP_AUTO_MODE), 1);
    EXPECT_EQ(CtrlNumber(setup_panel, SETUP_INTERVAL_MODE), 0);
    EXPECT_EQ(CtrlNumber(setup_panel, SETUP_MANUAL_MODE), 0);
    EXPECT_EQ(CtrlDimmed(setup_panel, SETUP_INTERVAL), 1);
}

TEST_F(RecordFile, CountAboveTheBufferSizeRaisesIt)
{
    // The buffer size grows to the rows loaded, not to the count written in the file: with a
    // buffer of 3, a count of 4000000000 and 6 lines give 6. It is not lowered either, so 2 rows
    // leave it at 3, and a count of 0 leaves it at 1.
    const struct {
        unsigned before;
        std::string count;
        int lines;
        unsigned after;
    } cases[] = {
        {3, "5", 5, 5}, {3, "3", 3, 3}, {3, "2", 2, 3}, {3, "4000000000", 6, 6}, {1, "0", 4, 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        ResetProgram();
        ChangeBufferSize(cases[i].before);
        // The control is set along with the capture so that both start from the same number and
        // both can be checked after the load.
        SetCtrlVal(main_panel, MAIN_BUFFER_SIZE, std::to_string(cases[i].before).c_str());
        OpenText(CrLf(Header(cases[i].count) + DataLines(cases[i].lines)));
        EXPECT_EQ(Shown().buffersize, cases[i].after);
        EXPECT_EQ(CtrlText(main_panel, MAIN_BUFFER_SIZE), std::to_string(cases[i].after));
    }
}

TEST_F(RecordFile, FieldsLongerThanTheirStoreAreCut)
{
    const std::string date40 = "2024-05-06-and-thirty-more-characters-xx";
    // The start line below is 2 + 40 + 6 = 48 characters, just short of the 49 at which it would
    // be split. A longer date would test the splitting of lines instead of the cut of the field.
    ASSERT_EQ(date40.size(), 40u);
    OpenText(CrLf({kVersion, "S," + date40 + ",10:00", "E," + date40 + ",10:20", "Records mode,Manual", "Records,2",
                   "Interval,2,sec", kColumnLine, DataLine(0), DataLine(1)}));
    // The two dates have different limits: the start date keeps 11 characters, "2024-05-06-", and
    // the end date 10, "2024-05-06".
    EXPECT_EQ(std::string(Shown().header.start_date), date40.substr(0, 11));
    EXPECT_EQ(std::string(Shown().header.end_date), date40.substr(0, 10));
    EXPECT_EQ(CtrlText(main_panel, MAIN_START_TIME), "10:00");
    EXPECT_EQ(CtrlText(main_panel, MAIN_END_TIME), "10:20");
    EXPECT_EQ(Shown().RecordMode, 2);
    EXPECT_EQ(Rows(), 2);
}

TEST_F(RecordFile, LongLinesAreReadIn49CharacterPieces)
{
    // 200 characters are read as four pieces of 49 and one of 4, and each piece counts as a line.
    std::string long_line;
    for (int i = 0; i < 200; ++i) long_line += static_cast<char>('a' + i % 26);
    // The count of 3 is used up by the first data line and two pieces of the long one, so the
    // other pieces and DataLine(2) are not loaded.
    OpenText(CrLf(Header("3") + std::vector<std::string>{DataLine(0), long_line, DataLine(2)}));
    ASSERT_EQ(Rows(), 3);
    // A piece without commas saves with six of them, so its one cell keeps 43 characters.
    EXPECT_EQ(TableRows()[0], CellsOf(DataLine(0)));
    // A saved row always has six commas, and 43 + 6 = 49. If the cell kept its full 49 characters,
    // the saved line would be split on the next load.
    EXPECT_EQ(TableRows()[1], (Row{long_line.substr(0, 43), "", "", "", "", "", ""}));
    EXPECT_EQ(TableRows()[2], (Row{long_line.substr(49, 43), "", "", "", "", "", ""}));
    ExpectSavedAndLoadedAlike();

    // A long version line: the popup shows its first 49 characters, the rest moves the
    // lines after it, and the load still ends with a consistent table.
    ResetProgram();
    // The long line's first piece is taken as the version. Its other four stand where the start,
    // end, mode and count lines are looked for, so no record count is found.
    OpenText(CrLf(std::vector<std::string>{long_line} + Header("3") + DataLines(3)));
    ExpectOnlyVersionShown(long_line.substr(0, 49));
}

// A line that ends before its field is read as if the field were empty: the interval becomes 0,
// the mode stays as it was, and missing cells are blank.
TEST_F(RecordFile, ShortLinesGiveEmptyFields)
{
    OpenText(CrLf({kVersion, "Start time", "End time,2024-05-06", "Records mode", "Records,2", "Interval", kColumnLine,
                   "10:00:00,Cp", "10:00:01"}));
    EXPECT_STREQ(Shown().header.start_date, "");
    EXPECT_EQ(CtrlText(main_panel, MAIN_START_TIME), "");
    EXPECT_STREQ(Shown().header.end_date, "2024-05-06");
    EXPECT_EQ(CtrlText(main_panel, MAIN_END_TIME), "");
    EXPECT_EQ(Shown().RecordMode, 0);
    EXPECT_EQ(Shown().interval, 0u);
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(TableRows()[0], (Row{"10:00:00", "Cp", "", "", "", "", ""}));
    EXPECT_EQ(TableRows()[1], (Row{"10:00:01", "", "", "", "", "", ""}));
    ExpectSavedAndLoadedAlike();
}

// Feeds the loader text of the wrong shape. The contents matter less than the outcome: the table,
// count and selection agree, the popups stay short and printable, and the result can be saved and
// opened again.
TEST_F(RecordFile, FilesThatAreNotRecordFilesLoadConsistently)
{
    std::string noise;
    // A fixed start value makes the noise the same in each run, so a failure can be repeated.
    // Unsigned arithmetic wraps by definition, so the multiplication may overflow.
    unsigned x = 2024;
    for (int i = 0; i < 6000; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of a generator of this kind repeat after short
        // periods.
        noise += static_cast<char>(x >> 24);
    }
    std::string lf_only = CrLf(Header("3") + DataLines(3));
    // Drops the CR of each pair and leaves the LF. The loop ends when no pair is left, since an LF
    // alone does not match the search.
    for (size_t at; (at = lf_only.find("\r\n")) != std::string::npos;) lf_only.erase(at, 1);
    // The text with NUL bytes needs its length of 15 given, because a plain C string would end at
    // the first NUL. It holds two lines ended by CR LF, the second made of three NULs, and both
    // count as records.
    const struct {
        const char *what;
        std::string bytes;
        const char *version;  // what the version popup shows, or null to skip the check
        int rows;             // rows that must load, or -1 to skip the check
        bool reloads_alike;   // false where a CR inside a field is read differently once saved
    } cases[] = {
        {"only a version line", CrLf({kVersion}), kVersion, 0, true},
        {"header without data lines", CrLf(Header("5")), kVersion, 0, true},
        {"LF line ends only", lf_only, nullptr, -1, true},
        {"binary noise", noise, nullptr, -1, false},
        {"header then binary noise", CrLf(Header("4000")) + noise, kVersion, -1, false},
        {"NUL bytes in fields", CrLf(Header("2")) + std::string("a\0b,c\0,d\r\n\0\0\0\r\n", 15), kVersion, 2, true},
        {"commas only", CrLf(Header("2")) + ",,,,,,,,,,\r\n,\r\n", kVersion, 2, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
        ResetProgram();
        AddRecords(3);
        OpenText(cases[i].bytes);
        ASSERT_FALSE(op.messages.empty());
        EXPECT_EQ(op.messages[0].title, "Record File Version");
        if (cases[i].version) ExpectOnlyVersionShown(cases[i].version);
        // Whatever the file holds, a popup shows text of one line.
        for (const testkit::Message &m : op.messages) {
            EXPECT_LE(m.text.size(), 49u) << m.text;
            for (const char c : m.text) EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << m.text;
        }
        if (cases[i].rows >= 0) {
            EXPECT_EQ(Rows(), cases[i].rows);
        }
        // Where a cell may hold a CR, saving puts it next to other characters and it can be read
        // in another way, so such cases are checked for consistency and short lines but not for
        // equal cells.
        if (cases[i].reloads_alike) {
            ExpectSavedAndLoadedAlike();
        } else {
            // Saved again, it is still a file of short lines that loads consistently.
            const std::string again = dir / "again.csv";
            Save(again);
            for (const std::string &line : SplitCrLf(ReadBytes(again))) EXPECT_LE(line.size(), 49u);
            // Open makes the consistency checks itself, so nothing more is compared.
            Open(again);
        }
    }
}

TEST_F(RecordFile, LongTimeTextsStillSaveAsShortLines)
{
    // A time field may be as long as its line allows; it is kept as long as the saved
    // line, with the program's label and the date, stays within 49 characters.
    const std::string long_time(47, '9');
    // Both lines are exactly 49 characters: 2 + 47 for the start, 13 + 36 for the end. They are
    // thus read whole, and any cut comes from the field's own limit.
    OpenText(CrLf({kVersion, ",," + long_time, "E,2024-05-06," + long_time.substr(0, 36), "Records mode,Manual",
                   "Records,2", "Interval,5,sec", kColumnLine, DataLine(0), DataLine(1)}));
    ASSERT_EQ(Rows(), 2);
    // "Start time,," takes 12 characters when the date is empty, which leaves 37 for the time.
    EXPECT_EQ(CtrlText(main_panel, MAIN_START_TIME), std::string(49 - 12, '9'));
    // "End time,2024-05-06," takes 20, which leaves 29. The program's label is longer than the "E"
    // in the file, so the time has to be cut although the line that held it was short enough.
    EXPECT_EQ(CtrlText(main_panel, MAIN_END_TIME), std::string(49 - 20, '9'));
    ExpectSavedAndLoadedAlike();
    EXPECT_EQ(Shown().RecordMode, 2);
    EXPECT_EQ(Shown().interval, 5u);
    EXPECT_EQ(Shown().record_counter, 2u);
}

TEST_F(RecordFile, SavingAgainReplacesTheFileAndKeepsItsPermissions)
{
    // A new file gets the usual permissions, not those of a private temporary file.
    const std::string fresh = dir / "fresh.csv";
    Save(fresh);
    // The mask can be read just by setting it, so it is put back at once, before any file is made
    // under the wrong one.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // With a mask of 022, for example, this expects 0644.
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    // Removed so that the folder listing at the end shows the second file alone.
    std::remove(fresh.c_str());

    const std::string path = dir / "data.csv";
    // If a save wrote over the old file in place without cutting it, the tail of this longer text
    // would remain and spoil the line count below.
    WriteBytes(path, "an older file, longer than the new one will be" + std::string(5000, '.'));
    // Differs from the mode a new file gets under the common mask 022, so a replaced file that
    // took the default permissions is noticed.
    chmod(path.c_str(), 0640);
    AddRecords(2);
    Save(path);
    EXPECT_TRUE(op.messages.empty());
    // Saving a second time with one more record checks the replacement of a file that the program
    // itself wrote.
    AddRecords(1);
    Save(path);
    EXPECT_TRUE(op.messages.empty());
    const std::vector<std::string> lines = SplitCrLf(ReadBytes(path));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[5], "Records,3");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.csv"});
}

TEST_F(RecordFile, SaveIntoAMissingFolderReportsItCannotOpen)
{
    Save(dir / "no-such-folder/data.csv");
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "File Open Error");
    EXPECT_EQ(op.messages[0].text, "Can't open file.");
    // The missing folder is not created to make room for the file.
    EXPECT_TRUE(dir.Entries().empty());
}

// Makes a write fail part way, which is the case the separate temporary file exists for: the old
// recording must survive and the partial file must be gone.
TEST_F(RecordFile, FailedWriteLeavesTheOldFileIntact)
{
    const std::string old_bytes = CrLf(Header("1") + DataLines(1));
    const std::string path = dir / "data.csv";
    WriteBytes(path, old_bytes);
    AddRecords(3000);  // far more than the file size limit below allows

    // The write fails with EFBIG under a file size limit; SIGXFSZ would end the test.
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // Lowers just the soft limit. The hard limit stays, so a process without privileges can raise
    // the soft one again afterwards.
    small.rlim_cur = 16384;
    // With the signal ignored, the write returns an error that the program can report. This must
    // come before the limit is lowered.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Save(path);
    // The limit is lifted before any result is checked, so a failed check cannot leave later
    // tests, or their own output files, under it.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "File Write Error");
    // The popup has to tell the operator that nothing was saved, which file it concerns and the
    // system's reason.
    EXPECT_NE(op.messages[0].text.find("not saved"), std::string::npos) << op.messages[0].text;
    EXPECT_NE(op.messages[0].text.find(path), std::string::npos) << op.messages[0].text;
    EXPECT_NE(op.messages[0].text.find(std::strerror(EFBIG)), std::string::npos) << op.messages[0].text;
    EXPECT_EQ(ReadBytes(path), old_bytes);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.csv"});
}

// Here the writing itself can succeed and the last step, putting the new file under the chosen
// name, fails. The folder and its contents must stay, and the finished temporary file must be
// removed.
TEST_F(RecordFile, FailedReplaceLeavesWhatWasThere)
{
    // A folder of that name cannot be replaced by the written file.
    const std::string path = dir / "taken.csv";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    WriteBytes(path + "/inside.txt", "kept");
    AddRecords(2);
    Save(path);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "File Write Error");
    EXPECT_EQ(ReadBytes(path + "/inside.txt"), "kept");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"taken.csv"});
}

// Exactly 30000 records, the most the table takes, so no popup about skipped records is due and
// the saved copy must match byte for byte.
TEST_F(RecordFile, FullBufferLoadsAndSavesWhole)
{
    const std::vector<std::string> lines = Header("30000") + DataLines(30000);
    const std::string path = dir / "full.csv";
    WriteBytes(path, CrLf(lines));
    Open(path);
    ASSERT_EQ(Rows(), 30000);
    EXPECT_EQ(Shown().record_counter, 30000u);
    EXPECT_EQ(TableRows().back(), CellsOf(lines.back()));
    const std::string again = dir / "again.csv";
    Save(again);
    EXPECT_EQ(ReadBytes(again), ReadBytes(path));
}

TEST_F(RecordFile, NoMoreRowsLoadThanTheLargestBufferAndTheOperatorIsTold)
{
    // The operator is told when the count asks for more than 30000 records and the file really
    // holds more. A count of 40000 over 30000 lines skips nothing, and a count of 30000 over 30005
    // lines ends where the file itself says, so neither gives a popup.
    const struct {
        const char *what;
        std::string count;
        std::vector<std::string> data;
        bool told;  // whether the operator hears that the rest was skipped
    } cases[] = {
        {"count -1 and 300000 one-character lines", "-1", std::vector<std::string>(300000, "x"), true},
        {"count and lines one above the table", "30001", DataLines(30001), true},
        {"count above, lines at the table's size", "40000", DataLines(30000), false},
        {"count at the table's size, more lines", "30000", DataLines(30005), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
        ResetProgram();
        const std::string path = dir / "big.csv";
        WriteBytes(path, CrLf(Header(cases[i].count) + cases[i].data));
        Open(path);
        ASSERT_EQ(Rows(), 30000);
        EXPECT_EQ(Shown().record_counter, 30000u);
        EXPECT_EQ(Shown().buffersize, 30000u);
        // Index 29999 is the last record that fits, which shows that the rows come from the front
        // of the file.
        EXPECT_EQ(TableRows().back(), CellsOf(cases[i].data[29999]));
        ASSERT_EQ(op.messages.size(), cases[i].told ? 2u : 1u);
        EXPECT_EQ(op.messages[0].title, "Record File Version");
        if (cases[i].told) {
            EXPECT_EQ(op.messages[1].title, "Record File Too Long");
            const std::string &text = op.messages[1].text;
            for (const std::string &part : {path, std::string("first 30000 records were loaded"),
                                            std::string("the rest of the file was skipped")})
                EXPECT_NE(text.find(part), std::string::npos) << text;
        }
    }
}

// What Open may change, as the program holds and shows it.
struct Recording {
    // Holds both the capture's numbers and the texts in the window, since a cancelled load could
    // restore one and not the other. A field that Open learns to change belongs here, in
    // RecordingNow and in ExpectRecording.
    std::vector<Row> rows;
    unsigned count, buffer, interval;
    std::string start_date, end_date, start_time, end_time, records_text, interval_text, buffer_text, path;
    ModeState mode;
    int selected_top, selected_height;
};

Recording RecordingNow()
{
    Rect selected{};
    GetTableSelection(main_panel, MAIN_TABLE, &selected);
    const CaptureState &state = Shown();
    // The values must follow the order in which Recording declares its fields; several neighbours
    // have the same type, so a swap would compile. The header texts are copied into strings, so
    // later changes to the capture do not reach the snapshot.
    return {TableRows(),
            state.record_counter,
            state.buffersize,
            state.interval,
            state.header.start_date,
            state.header.end_date,
            CtrlText(main_panel, MAIN_START_TIME),
            CtrlText(main_panel, MAIN_END_TIME),
            CtrlText(main_panel, MAIN_RECORDS),
            CtrlText(main_panel, MAIN_INTERVAL),
            CtrlText(main_panel, MAIN_BUFFER_SIZE),
            pathname,
            ModeShown(),
            selected.top,
            selected.height};
}

void ExpectRecording(const Recording &want)
{
    // Compares field by field so that a failure names the one that changed.
    const Recording got = RecordingNow();
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.buffer, want.buffer);
    EXPECT_EQ(got.interval, want.interval);
    EXPECT_EQ(got.start_date, want.start_date);
    EXPECT_EQ(got.end_date, want.end_date);
    EXPECT_EQ(got.start_time, want.start_time);
    EXPECT_EQ(got.end_time, want.end_time);
    EXPECT_EQ(got.records_text, want.records_text);
    EXPECT_EQ(got.interval_text, want.interval_text);
    EXPECT_EQ(got.buffer_text, want.buffer_text);
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.selected_top, want.selected_top);
    EXPECT_EQ(got.selected_height, want.selected_height);
}

// A recording unlike the big file in every field that a load sets.
void MakeEarlierRecording()
{
    // The big file has mode 1, interval 9, 30000 records and 2024 dates; this recording has 0, 7,
    // 5 and 2023, with a buffer of 100 that the load must raise. Any field that a cancelled load
    // had already replaced is therefore visible.
    ShowMode(0);
    AddRecords(5);
    ChangeInterval(7);
    SetCtrlVal(main_panel, MAIN_INTERVAL, "7");
    ChangeBufferSize(100);
    SetCtrlVal(main_panel, MAIN_BUFFER_SIZE, "100");
    StampRecording("2023-01-02", "08:00:00", "2023-01-03", "09:00:00");
    std::snprintf(pathname, sizeof pathname, "/data/earlier.csv");
}

// One record of an Interval run: the run resumes after the table's last record, its clock
// reaches the next interval, and the run stops there; the window shows the record.
void TakeIntervalRecord()
{
    // Moves the capture's clock by hand instead of waiting. Its time stands still between the
    // calls, so exactly one record is taken.
    CaptureDo([](CaptureCore &core) {
        Moment now = MomentNow();
        core.ResumeRecord(now);
        const unsigned interval = core.state().interval;
        // An interval of 7 adds 7000 ms here and 7 seconds below; the two clocks must move
        // together. The widening comes before the multiplication so that a large interval does not
        // overflow.
        now.ms += static_cast<std::int64_t>(interval) * 1000;
        now.seconds += static_cast<int>(interval);
        core.Advance(now);
        // Stopped at the same moment, so the run adds nothing more while the test goes on with the
        // load.
        core.StopRecord(now);
    });
    ShowCapture();
}

// Equal to the most the table holds, so the load is as long as it can be and still takes the file
// whole.
constexpr int kBigFile = 30000;

// Loads of the big file below read one record a slice: a load of it then lasts tens of
// thousands of turns of the event loop, and a test stops it part way on any machine.
class SlowLoad : public RecordFile {
protected:
    void SetUp() override
    {
        // The base must come first: it resets the program and sets the hook to 0, which would undo
        // the lines below.
        RecordFile::SetUp();
        WriteBytes(big, CrLf(Header(std::to_string(kBigFile), "9", "Auto") + DataLines(kBigFile)));
        MakeEarlierRecording();
        test_hook_records_per_slice = 1;
    }

    // Opens the big file and runs the event loop until some of it is read.
    void OpenPartWay()
    {
        StartOpen(big);
        // A bar at 2 or more shows that slices have been read, and the check after it that the
        // load still goes on. With one record a slice there are thousands of turns left at that
        // point.
        ASSERT_TRUE(testkit::PumpUntil([] { return CtrlNumber(progress_panel, PROGRESS_BAR) >= 2; }, 20000));
        ASSERT_TRUE(ProgressRunning()) << "the load ended too soon";
    }

    // What the whole big file loads as.
    void ExpectTheBigFile()
    {
        ASSERT_EQ(Rows(), kBigFile);
        EXPECT_EQ(Shown().record_counter, static_cast<unsigned>(kBigFile));
        EXPECT_EQ(TableRows().front(), CellsOf(DataLine(0)));
        EXPECT_EQ(TableRows().back(), CellsOf(DataLine(kBigFile - 1)));
        EXPECT_EQ(Shown().RecordMode, 1);
        EXPECT_EQ(Shown().interval, 9u);
        // Raised from the earlier recording's 100.
        EXPECT_EQ(Shown().buffersize, static_cast<unsigned>(kBigFile));
        EXPECT_STREQ(Shown().header.start_date, "2024-05-06");
        EXPECT_EQ(CtrlText(main_panel, MAIN_END_TIME), "10:20:00");
        EXPECT_EQ(pathname, big);
    }

    // Built from dir, a member of the base class, which exists before this one is initialised.
    const std::string big = dir / "big.csv";
};

// Cancel ends the load with the recording as it was before Open: the rows and cells, the
// count, the header, the buffer size and the file named on reports. Only the version popup
// was shown; Cancel shows only while the load runs.
TEST_F(SlowLoad, CancelLeavesTheRecordingAsItWas)
{
    const struct {
        const char *what;
        bool part_way;  // let the event loop read some records first
    } cases[] = {{"before the first record", false}, {"part way", true}};
    // Taken once for both cases, so the second also shows that the first cancelled load left no
    // trace.
    const Recording before = RecordingNow();
    ASSERT_EQ(before.rows.size(), 5u);
    EXPECT_EQ(CancelShown(), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        if (cases[i].part_way) {
            OpenPartWay();
        } else {
            // No turn of the event loop has passed since the command, so Cancel arrives before any
            // slice.
            StartOpen(big);
        }
        ASSERT_TRUE(ProgressRunning());
        EXPECT_TRUE(testkit::PanelShown(progress_panel));
        EXPECT_FALSE(testkit::PanelShown(main_panel));
        EXPECT_EQ(CancelShown(), 1);
        // Cancel is a request; the load ends during the wait below.
        testkit::Commit(progress_panel, PROGRESS_CANCEL);
        ASSERT_TRUE(WaitForTheProgress());
        ExpectOnlyVersionShown(kVersion);
        ExpectRecording(before);
        ExpectConsistent();
    }
    // A cancelled load leaves nothing behind: the same file then loads whole.
    test_hook_records_per_slice = 0;
    Open(big);
    ExpectTheBigFile();
}

// What runs while a load goes on leaves a table that its count describes: a record taken
// goes to the table shown, and the load, once whole, replaces the table as Open does. The
// commands are refused until the load ends.
TEST_F(SlowLoad, WhatRunsDuringALoadLeavesTheTableWhole)
{
    const struct {
        const char *what;
        bool record;    // the Interval run takes a record part way
        bool commands;  // New, Open, Save and Print are chosen part way
        bool cancel;
    } cases[] = {
        {"a record taken, then the load ends", true, false, false},
        {"a record taken, then Cancel", true, false, true},
        {"the commands chosen, then the load ends", false, true, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // A load that ends replaces the earlier recording, so it is rebuilt for each case, and the
        // slice hook, cleared near the end of the case before, is set again.
        ResetProgram();
        MakeEarlierRecording();
        test_hook_records_per_slice = 1;
        OpenPartWay();
        if (cases[i].record) {
            TakeIntervalRecord();
            // The five earlier records and the new one: it went to the table on show, not to the
            // records being loaded.
            ASSERT_EQ(Rows(), 6);
            EXPECT_EQ(Shown().record_counter, 6u);
        }
        // Taken after the new record, so that Cancel is expected to keep it.
        const std::vector<Row> rows = TableRows();
        if (cases[i].commands) {
            for (int item : {MENU_NEW, MENU_OPEN, MENU_SAVE, MENU_PRINT}) {
                // Answers are ready for each command, so one that was not refused would run to its
                // end and leave a request or a file to be found.
                op.files.push_back(dir / "other.csv");
                op.prints.push_back({true, dir / "other.pdf"});
                MenuCallBack(menu_bar, item, nullptr, main_panel);
            }
            EXPECT_EQ(op.fileRequests.size(), 1u) << "only the load's own file dialog";
            EXPECT_EQ(op.printDialogs, 0);
            EXPECT_EQ(TableRows(), rows);
            // Refused commands do not use up their answers. Left in the queue, they would be given
            // to the next case's file dialog in place of the big file.
            op.files.clear();
            op.prints.clear();
        }
        ASSERT_TRUE(ProgressRunning()) << "the load ended too soon";
        // Asked for before the slices are freed; in the other order a single slice could finish
        // the load first.
        if (cases[i].cancel) testkit::Commit(progress_panel, PROGRESS_CANCEL);
        test_hook_records_per_slice = 0;  // the rest in one slice
        ASSERT_TRUE(WaitForTheProgress());
        ExpectOnlyVersionShown(kVersion);
        ExpectConsistent();
        if (cases[i].cancel) {
            EXPECT_EQ(TableRows(), rows);
        } else {
            ExpectTheBigFile();
        }
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"big.csv"}) << "something was saved or printed";
    }
}

// The symbolic links of a save case: name and target, created in order.
struct Link {
    const char *name, *target;
};

TEST_F(RecordFile, SaveThroughALinkReplacesTheFileItEndsAt)
{
    // A leading @ in a target stands for the case's own folder, whose path is not known until it
    // is made. A null file marks links that lead to no usable place, where the save must be
    // refused.
    const struct {
        const char *what;
        std::vector<Link> links;
        const char *chosen;  // the name the operator saves as
        const char *file;    // the file that must hold the recording, or null when none may
    } cases[] = {
        {"link to a file beside it", {{"link.csv", "data.csv"}}, "link.csv", "data.csv"},
        {"link into a subfolder", {{"link.csv", "sub/data.csv"}}, "link.csv", "sub/data.csv"},
        {"link in a subfolder, relative to it", {{"sub/link.csv", "../data.csv"}}, "sub/link.csv", "data.csv"},
        {"chain of two links, one absolute",
         {{"sub/second.csv", "@/data.csv"}, {"first.csv", "sub/second.csv"}},
         "first.csv",
         "data.csv"},
        {"dangling link into an existing folder", {{"link.csv", "sub/new.csv"}}, "link.csv", "sub/new.csv"},
        {"dangling link into a missing folder", {{"link.csv", "gone/new.csv"}}, "link.csv", nullptr},
        {"links that point at each other", {{"a.csv", "b.csv"}, {"b.csv", "a.csv"}}, "a.csv", nullptr},
    };
    AddRecords(3);
    const std::string reference = dir / "reference.csv";
    Save(reference);
    // The recording does not change between cases, so these bytes are what each successful save
    // must produce.
    const std::string saved_bytes = ReadBytes(reference);
    std::remove(reference.c_str());
    const std::string old_bytes = CrLf(Header("1") + DataLines(1));

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
        const TempDir here;
        ASSERT_EQ(mkdir((here / "sub").c_str(), 0755), 0);
        // Both possible targets start with the old bytes, so a save that resolves a link against
        // the wrong folder is seen in the file it hit.
        WriteBytes(here / "data.csv", old_bytes);
        WriteBytes(here / "sub/data.csv", old_bytes);
        for (const Link &link : cases[i].links) {
            std::string target = link.target;
            // "@/data.csv" becomes the folder's path followed by "/data.csv".
            if (target[0] == '@') target = here.path() + target.substr(1);
            ASSERT_EQ(symlink(target.c_str(), (here / link.name).c_str()), 0) << link.name;
        }
        Save(here / cases[i].chosen);

        for (const Link &link : cases[i].links) {
            struct stat st {};
            // lstat looks at the link itself, where stat would follow it and could not tell
            // whether the save had put a regular file in its place.
            ASSERT_EQ(lstat((here / link.name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << link.name << " is no longer a link";
        }
        if (cases[i].file) {
            EXPECT_TRUE(op.messages.empty());
            EXPECT_EQ(ReadBytes(here / cases[i].file), saved_bytes);
        } else {
            ASSERT_EQ(op.messages.size(), 1u);
            EXPECT_EQ(op.messages[0].title, "File Open Error");
        }
        // Files the save was not aimed at must keep their bytes; when the save is refused, that
        // means both.
        for (const char *other : {"data.csv", "sub/data.csv"}) {
            if (cases[i].file && std::string(other) == cases[i].file) continue;
            EXPECT_EQ(ReadBytes(here / other), old_bytes) << other;
        }
        // No temporary file is left anywhere.
        for (const auto &e : std::filesystem::recursive_directory_iterator(here.path()))
            EXPECT_EQ(e.path().filename().string().rfind(".ombrel-", 0), std::string::npos) << e.path();
    }
}

TEST_F(RecordFile, FileWithoutWritePermissionIsRefusedAndKept)
{
    // Tests run as root, whom no permission check stops: the write bits decide.
    const struct {
        mode_t mode;
        bool through_link;
        bool saved;
    } cases[] = {
        {0444, false, false}, {0400, false, false}, {0555, false, false}, {0444, true, false},
        {0200, false, true},  {0640, false, true},  {0640, true, true},
    };
    AddRecords(2);
    const std::string old_bytes = CrLf(Header("1") + DataLines(1));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": mode " << std::oct << cases[i].mode
                                        << (cases[i].through_link ? " through a link" : ""));
        const TempDir here;
        const std::string file = here / "data.csv";
        WriteBytes(file, old_bytes);
        ASSERT_EQ(chmod(file.c_str(), cases[i].mode), 0);
        std::string chosen = file;
        if (cases[i].through_link) {
            chosen = here / "link.csv";
            // A relative target is resolved from the link's own folder, so the bare name is
            // enough.
            ASSERT_EQ(symlink("data.csv", chosen.c_str()), 0);
        }
        Save(chosen);

        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        // Holds for both outcomes: a refusal does not touch the bits, and a successful save gives
        // them to the new file.
        EXPECT_EQ(st.st_mode & 07777, cases[i].mode);
        if (cases[i].saved) {
            EXPECT_TRUE(op.messages.empty());
            EXPECT_NE(ReadBytes(file), old_bytes);
            continue;
        }
        EXPECT_EQ(ReadBytes(file), old_bytes);
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "File Write Error");
        const std::string &text = op.messages[0].text;
        // The popup names the path the operator chose and the file found to be protected, which
        // differ when a link lies between them.
        for (const std::string &part : {chosen, file + " is write-protected", std::string("unchanged")})
            EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_EQ(here.Entries().size(), cases[i].through_link ? 2u : 1u);
    }
}

TEST_F(RecordFile, NamesAsLongAsTheSystemAllowsAreSaved)
{
    // 255 characters is the usual limit for one name. A temporary name made by lengthening the
    // chosen one would already be too long at 250 or 255, so these two cases show that the save
    // does not depend on such room.
    const struct {
        size_t length;
        bool saved;
    } cases[] = {{250, true}, {255, true}, {256, false}};
    AddRecords(2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "name of " << cases[i].length << " characters");
        const TempDir here;
        // The 4 taken off are those of ".csv", so the whole name has the length under test.
        const std::string name = std::string(cases[i].length - 4, 'n') + ".csv";
        Save(here / name);
        if (cases[i].saved) {
            EXPECT_TRUE(op.messages.empty());
            EXPECT_EQ(here.Entries(), std::vector<std::string>{name});
            // Nine header lines and the two records.
            EXPECT_EQ(SplitCrLf(ReadBytes(here / name)).size(), 11u);
        } else {
            ASSERT_EQ(op.messages.size(), 1u);
            EXPECT_EQ(op.messages[0].title, "File Open Error");
            EXPECT_TRUE(here.Entries().empty());
        }
    }
}

}  // namespace
