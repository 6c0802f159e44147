// The printed report through the program's Print command: pages of 50 records, the header,
// the title read from the title file, the title chooser, and a cancelled print dialog.
// Accepted print runs are written to PDF and read back with pdftotext and pdfinfo.
#include "report/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "recordfile/program_testing.h"
#include "recordfile/progress.h"
#include "settings/fifo_testing.h"
#include "window/dispatch.h"

namespace {

using namespace files_testing;

// getline yields no part for the empty text after a final separator, so the last check adds it:
// "a\n\n" gives "a", "" and "". Empty text gives no parts at all.
std::vector<std::string> Split(const std::string &text, char at)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, at);) parts.push_back(part);
    if (!text.empty() && text.back() == at) parts.emplace_back();
    return parts;
}

// The page a report of a table with records gains after its records' pages: the charts.
constexpr int kChartsPage = 1;

// Takes the number after "Pages:" in pdfinfo's output. Without such a line, as when the PDF cannot
// be read, the result is -1, which matches no expected count.
int PdfPages(const std::string &pdf)
{
    for (const std::string &line : Split(Command("pdfinfo '" + pdf + "' 2>/dev/null"), '\n'))
        if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
    return -1;
}

// Equal -f and -l limit the text to one page. -layout keeps the cells of a table row on one text
// line, which the row checks depend on.
std::string PdfPageText(const std::string &pdf, int page)
{
    const std::string p = std::to_string(page);
    return Command("pdftotext -layout -f " + p + " -l " + p + " '" + pdf + "' - 2>/dev/null");
}

// The page the report panel was last filled for.
int PageInHand()
{
    // atoi gives 0 for a text without a number, so a wait for a page number just goes on.
    return std::atoi(CtrlText(report_panel, REPORT_PAGE).c_str());
}

// Any failure of stat counts as not existing, and a symbolic link is judged by its target.
bool Exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Runs reports through the menu command while op plays the operator. Answers to choosers and print
// dialogs are queued in op.files and op.prints before the command; the requests and messages op
// collected are checked after it. op lives as long as the test, so loops over several runs clear
// what they count.
class Report : public testing::Test {
protected:
    void SetUp() override
    {
        // The title path is set after the reset, so it holds whatever the reset does. A path of
        // four characters or more also keeps ReadTitle from opening the chooser.
        ResetProgram();
        title = dir / "title.txt";
        WriteBytes(title, CrLf({"Bench 4 capacitor lot 17", "Operator Ada", "Second shift, final fit"}));
        UseTitle(title);
    }

    // A report that a failed test left printing ends before the next test begins.
    void TearDown() override
    {
        // The report's state outlives a test, and while it says running, PrintDataReport returns
        // at once. Cancel only raises a request, so the second wait is needed to let the event
        // loop reach the code that ends the run.
        if (!WaitForTheReport()) CancelProgressCallBack(progress_panel, PROGRESS_CANCEL, EVENT_COMMIT, nullptr, 0, 0);
        WaitForTheReport();
    }

    static void UseTitle(const std::string &path)
    {
        // The buffer takes 259 characters and the ending null; a longer path would be cut short.
        std::snprintf(title_pathname, sizeof title_pathname, "%s", path.c_str());
    }

    // The pages after the first print from the event loop; the main panel is back when the
    // report has ended.
    static bool WaitForTheReport()
    {
        // Pages after the first come from deferred calls, so they print only while the loop is
        // pumped. The result is false if the main panel is still hidden at the limit.
        return testkit::PumpUntil([] { return testkit::PanelShown(main_panel); }, 20000);
    }

    // The Print command, waited for to the end.
    static void PrintCommand()
    {
        MenuCallBack(menu_bar, MENU_PRINT, nullptr, main_panel);
        // A fatal failure here leaves only this function; the calling test carries on.
        ASSERT_TRUE(WaitForTheReport()) << "the report did not end";
    }

    // The Print command; the operator accepts the print dialog with pdf as the output.
    void Print(const std::string &pdf)
    {
        // The answer has to be queued before the command, because the print dialog comes with page
        // 1, inside the menu call.
        op.prints.push_back({true, pdf});
        PrintCommand();
        EXPECT_TRUE(NoPopupLeft()) << "the progress popup is still installed";
        EXPECT_TRUE(testkit::PanelShown(main_panel));
        EXPECT_FALSE(testkit::PanelShown(report_panel));
    }

    static std::vector<std::string> TitleLines()
    {
        // A title of one line and six empty ones counts as seven entries because Split keeps the
        // empty part after the last line feed.
        const std::string text = CtrlText(report_panel, REPORT_TITLE);
        return text.empty() ? std::vector<std::string>{} : Split(text, '\n');
    }

    testkit::Operator op;
    TempDir dir;
    std::string title;
};

TEST(ReportPages, FiftyRecordsAPage)
{
    // The counts lie on both sides of full pages: 50 gives (50 + 49) / 50 = 1 and 51 gives 100 /
    // 50 = 2. Zero has its own branch, since the division would give 0 pages.
    const struct {
        int records, pages;
    } cases[] = {{0, 1}, {1, 1}, {49, 1}, {50, 1}, {51, 2}, {100, 2}, {101, 3}, {30000, 600}, {30001, 601}};
    for (const auto &c : cases) EXPECT_EQ(ReportPages(c.records), c.pages) << c.records << " records";
}

TEST_F(Report, PagesHoldTheirRecordsUnderTheHeaderAndTitle)
{
    const struct {
        int records, pages;
    } cases[] = {{0, 1}, {1, 1}, {50, 1}, {51, 2}, {100, 2}, {101, 3}};
    // Each count is checked twice: in the report panel, which still shows the last page after the
    // run, and in the text of the printed PDF.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << " records");
        ResetProgram();
        UseTitle(title);
        AddRecords(c.records);
        // Mode 2 is Manual, while a fresh recording shows Interval, so the mode check below cannot
        // pass on the default.
        ApplyRecordMode(2);
        ChangeInterval(7);
        StampRecording("2024-05-06", "09:59:59", "2024-05-07", "11:00:00");
        std::snprintf(pathname, sizeof pathname, "/data/files/bench.csv");
        // op is shared by all the cases, so the count starts again here to make the check for one
        // dialog hold per run.
        op.printDialogs = 0;
        const std::string pdf = dir / ("report" + std::to_string(c.records) + ".pdf");
        Print(pdf);

        EXPECT_TRUE(op.messages.empty());
        // PrintNextPage asks for the dialog with page 1 alone, so three pages still mean one
        // dialog.
        EXPECT_EQ(op.printDialogs, 1);
        EXPECT_TRUE(op.fileRequests.empty());
        EXPECT_EQ(CtrlText(report_panel, REPORT_PAGES), std::to_string(c.pages));
        EXPECT_EQ(CtrlText(report_panel, REPORT_PAGE), std::to_string(c.pages));
        EXPECT_EQ(CtrlText(report_panel, REPORT_START_TIME), "2024-05-06 09:59:59");
        EXPECT_EQ(CtrlText(report_panel, REPORT_END_TIME), "2024-05-07 11:00:00");
        EXPECT_EQ(CtrlText(report_panel, REPORT_REC_MODE), "Manual");
        EXPECT_EQ(CtrlText(report_panel, REPORT_RECORDS), std::to_string(c.records));
        EXPECT_EQ(CtrlText(report_panel, REPORT_INTERVAL), "7");
        EXPECT_EQ(CtrlText(report_panel, REPORT_FILE), "/data/files/bench.csv");
        EXPECT_EQ(CtrlText(report_panel, REPORT_PRINT_DATE), DateStr());
        EXPECT_EQ(TitleLines(), (std::vector<std::string>{"Bench 4 capacitor lot 17", "Operator Ada",
                                                          "Second shift, final fit", "", "", "", ""}));
        // Without records FillPage stops before its first ShowProgress, so the bar says nothing
        // about this run.
        if (c.records > 0) {
            // The page table shows the last page: its records, then empty rows.
            for (int r = 1; r <= kRecordsPerPage; ++r) {
                // With 101 records the last page is 3: its row 1 is record 2 * 50 + 1 = 101, and
                // rows 2 to 50 must be empty.
                const int k = (c.pages - 1) * kRecordsPerPage + r;
                SCOPED_TRACE(testing::Message() << "page row " << r);
                // Column 1 of the page table is the record's number, which moves the seven record
                // columns one to the right.
                EXPECT_EQ(Cell(report_panel, REPORT_TABLE, 1, r), k <= c.records ? std::to_string(k) : "");
                for (int column = 1; column <= 7; ++column)
                    EXPECT_EQ(Cell(report_panel, REPORT_TABLE, column + 1, r),
                              k <= c.records ? Cell(main_panel, MAIN_TABLE, column, k) : "");
            }
            // The bar is set to 100 * k / rows, which comes to exactly 100 at the last record.
            EXPECT_EQ(CtrlNumber(progress_panel, PROGRESS_BAR), 100);
        }

        // Each printed page holds the header, the title and exactly its own records.
        ASSERT_EQ(PdfPages(pdf), c.pages + (c.records > 0 ? kChartsPage : 0));
        for (int p = 1; p <= c.pages; ++p) {
            SCOPED_TRACE(testing::Message() << "printed page " << p);
            const std::string text = PdfPageText(pdf, p);
            // "fi" printed as one glyph would hide "final fit" and "files" from a search.
            for (const char *expected :
                 {"Bench 4 capacitor lot 17", "Operator Ada", "Second shift, final fit", "2024-05-06 09:59:59",
                  "2024-05-07 11:00:00", "Manual", "/data/files/bench.csv", "Record file:"})
                EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing in\n" << text;
            // Every record is looked for on every page, so one that is left out and one printed on
            // a wrong page both fail.
            for (int k = 1; k <= c.records; ++k) {
                const std::string time = Cell(main_panel, MAIN_TABLE, 1, k);
                // Record 50 gives 49 / 50 + 1 = page 1, and record 51 gives 50 / 50 + 1 = page 2.
                const bool on_page = (k - 1) / kRecordsPerPage + 1 == p;
                // The time serves as the record's key. This needs times that differ between
                // records and do not occur in the header, or a time would be found on pages where
                // its record is not.
                EXPECT_EQ(text.find(time) != std::string::npos, on_page) << "record " << k << " at " << time;
                if (!on_page) continue;
                // Its row: the record's number, then its seven cells in order.
                const size_t at = text.find(time);
                // On the first line of the text rfind finds no line feed and returns npos; adding
                // 1 wraps it to 0, the start of the text.
                const size_t line_start = text.rfind('\n', at) + 1;
                const std::string line = text.substr(line_start, text.find('\n', at) - line_start);
                std::istringstream row(line);
                std::string number;
                row >> number;
                EXPECT_EQ(number, std::to_string(k)) << line;
                size_t from = 0;
                // Each search begins where the previous cell ended, so the cells must come in
                // column order, and a value that stands in two columns must be printed twice.
                for (int column = 1; column <= 7; ++column) {
                    const std::string cell = Cell(main_panel, MAIN_TABLE, column, k);
                    from = line.find(cell, from);
                    // The test must stop here: adding the cell's size to npos would wrap to a
                    // small position and make the next searches meaningless.
                    ASSERT_NE(from, std::string::npos) << cell << " missing in " << line;
                    from += cell.size();
                }
            }
        }
    }
}

TEST_F(Report, EmptyRecordingPrintsAnEmptyTableNotTheLastReportsRecords)
{
    AddRecords(3);
    // Taken now because the reset below empties the main table.
    const std::string earlier = Cell(main_panel, MAIN_TABLE, 1, 3);
    Print(dir / "three.pdf");
    // Makes sure the page table really holds old rows; otherwise finding it empty later would
    // prove nothing.
    ASSERT_EQ(Cell(report_panel, REPORT_TABLE, 1, 3), "3");
    ResetProgram();
    UseTitle(title);
    const std::string pdf = dir / "empty.pdf";
    Print(pdf);
    // Rows 1 to 3 are the ones the earlier report filled, with the number and seven cells in each.
    for (int r = 1; r <= 3; ++r)
        for (int column = 1; column <= 8; ++column) EXPECT_EQ(Cell(report_panel, REPORT_TABLE, column, r), "") << r;
    EXPECT_EQ(PdfPageText(pdf, 1).find(earlier), std::string::npos);
}

TEST_F(Report, EmptyDatesPrintAsASpaceBeforeTheTime)
{
    Print(dir / "new.pdf");
    // SetStamp joins date and time with "%s %s", so an empty date leaves the space in front.
    EXPECT_EQ(CtrlText(report_panel, REPORT_START_TIME), " --:--:--");
    EXPECT_EQ(CtrlText(report_panel, REPORT_END_TIME), " --:--:--");
    EXPECT_EQ(CtrlText(report_panel, REPORT_RECORDS), "0");
    EXPECT_EQ(CtrlText(report_panel, REPORT_REC_MODE), "Interval");
    // A recording without records prints its one page and gains no charts page.
    EXPECT_EQ(PdfPages(dir / "new.pdf"), 1);
}

TEST_F(Report, TitleIsTheFirstSevenLinesOfTheTitleFile)
{
    const std::string s60 = "Sixty characters of title text, far more than one line holds";
    // The expected split of this line into 49 and 11 characters holds only for this length.
    ASSERT_EQ(s60.size(), 60u);
    std::vector<std::string> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back("Line " + std::to_string(i));
    // These cases fix how the title is cut into lines. Empty lines are passed over, so "A", "",
    // "", "B" gives "A", "B". A 60-character line breaks after kLineMax, 49, characters and the
    // other 11 take the next title line. Once the file has ended, empty lines fill the box up to
    // seven.
    const struct {
        const char *what;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"three lines", CrLf({"A", "B", "C"}), {"A", "B", "C", "", "", "", ""}},
        {"first line empty",
         "\r\n" + CrLf(ten),
         {"Line 1", "Line 2", "Line 3", "Line 4", "Line 5", "Line 6", "Line 7"}},
        {"empty lines between", CrLf({"A", "", "", "B"}), {"A", "B", "", "", "", "", ""}},
        {"60-character line", CrLf({s60, "next"}), {s60.substr(0, 49), s60.substr(49), "next", "", "", "", ""}},
        {"ten lines", CrLf(ten), {"Line 1", "Line 2", "Line 3", "Line 4", "Line 5", "Line 6", "Line 7"}},
        {"last line without CR LF", "A\r\nB", {"A", "B", "", "", "", "", ""}},
    };
    AddRecords(2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
        const std::string path = dir / ("title" + std::to_string(i) + ".txt");
        WriteBytes(path, cases[i].bytes);
        UseTitle(path);
        const std::string pdf = dir / ("title" + std::to_string(i) + ".pdf");
        Print(pdf);
        EXPECT_EQ(TitleLines(), cases[i].lines);
        EXPECT_TRUE(op.messages.empty());
        const std::string text = PdfPageText(pdf, 1);
        // An empty string is found in any text, so only the non-empty lines are really tested on
        // paper; the comparison of the title box covers the empty ones.
        for (const std::string &line : cases[i].lines)
            EXPECT_NE(text.find(line), std::string::npos) << line << " missing in\n" << text;
    }
}

TEST_F(Report, ATitleFileThatCannotBeReadIsReportedAndPrintingGoesOn)
{
    AddRecords(2);
    Print(dir / "first.pdf");
    // ReadTitle returns before it resets the title box when the file cannot be opened, so the
    // lines of this first report must still be there after each failure.
    const std::vector<std::string> title_lines = TitleLines();
    ASSERT_EQ(title_lines.size(), 7u);

    // Opening a FIFO to read normally waits for a writer, which would hang the program. It has to
    // be refused by its type, before any open.
    settings_testing::WatchedFifo fifo(dir / "fifo.txt");
    ASSERT_TRUE(fifo.made());
    // The link must be judged by what it leads to, while the message names the path that was
    // chosen.
    std::filesystem::create_symlink(dir / "fifo.txt", dir / "link-to-fifo.txt");
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {dir / "missing.txt", "Cannot read " + dir / "missing.txt" + ": No such file or directory"},
        {dir / "fifo.txt", dir / "fifo.txt is a FIFO, not a regular file."},
        {dir / "link-to-fifo.txt", dir / "link-to-fifo.txt is a FIFO, not a regular file."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        UseTitle(c.path);
        // The second run shows that a failure leaves nothing behind that changes the next attempt.
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(testing::Message() << "print run " << run);
            const std::string pdf = dir / ("run" + std::to_string(run) + ".pdf");
            Print(pdf);
            ASSERT_EQ(op.messages.size(), 1u);
            EXPECT_EQ(op.messages[0].title, "File Open Error");
            EXPECT_EQ(op.messages[0].text, "Can't open title file.\n\n" + c.why);
            // Each run must add exactly one message, read as messages[0], so the list is emptied
            // between runs.
            op.messages.clear();
            // The same path is tried again next time, without asking.
            EXPECT_EQ(title_pathname, c.path);
            EXPECT_TRUE(op.fileRequests.empty());
            EXPECT_EQ(TitleLines(), title_lines);
            // The failed title costs no page: the records' page and the charts page are both
            // printed.
            EXPECT_EQ(PdfPages(pdf), 1 + kChartsPage);
            EXPECT_NE(PdfPageText(pdf, 1).find(Cell(main_panel, MAIN_TABLE, 1, 2)), std::string::npos);
        }
    }
    EXPECT_EQ(fifo.readers(), 0) << "the FIFO was opened to be read";
}

TEST_F(Report, TitleChooserOpensWhileNoTitleFileIsChosen)
{
    AddRecords(1);
    Print(dir / "first.pdf");
    const std::vector<std::string> first_title = TitleLines();

    // Cancelled: the report is printed with the title box as it was.
    UseTitle("");
    // An empty answer stands for a cancelled chooser. ReadTitle asks because the path has fewer
    // than four characters, and then leaves before touching the title box.
    op.files.push_back("");
    Print(dir / "cancelled.pdf");
    ASSERT_EQ(op.fileRequests.size(), 1u);
    ExpectFileRequest(op.fileRequests[0], {"", "Title.txt", "*.txt", "Open Title file", kFileSelectOpen});
    EXPECT_EQ(TitleLines(), first_title);
    EXPECT_EQ(PdfPages(dir / "cancelled.pdf"), 1 + kChartsPage);
    EXPECT_TRUE(op.messages.empty());

    // Chosen: its title is printed, and the next run reads the same file without asking.
    const std::string other = dir / "other.txt";
    WriteBytes(other, CrLf({"Other title"}));
    op.files.push_back(other);
    Print(dir / "chosen.pdf");
    // Two requests in all: the cancelled one and this one.
    EXPECT_EQ(op.fileRequests.size(), 2u);
    EXPECT_EQ(TitleLines().front(), "Other title");
    // Changing the file between two runs shows that the title is read anew for each report.
    WriteBytes(other, CrLf({"Edited title"}));
    Print(dir / "again.pdf");
    EXPECT_EQ(op.fileRequests.size(), 2u);
    EXPECT_EQ(TitleLines().front(), "Edited title");
    EXPECT_EQ(title_pathname, other);
}

TEST_F(Report, SetupTitleButtonChoosesTheTitleFile)
{
    const std::string chosen = dir / "setup-title.txt";
    WriteBytes(chosen, CrLf({"Chosen in setup"}));
    // Emptied first, so that the path found here later can only come from the callback.
    SetCtrlVal(setup_panel, SETUP_TITLE_FILE, "");

    // Only the commit event acts.
    op.files.push_back(chosen);
    // The queued answer stays unused by this event and serves the commit that follows.
    EXPECT_EQ(SelectFileCallBack(setup_panel, SETUP_TITLE_BUTTON, EVENT_CLOSE, nullptr, 0, 0), 0);
    EXPECT_TRUE(op.fileRequests.empty());
    EXPECT_EQ(SelectFileCallBack(setup_panel, SETUP_TITLE_BUTTON, EVENT_COMMIT, nullptr, 0, 0), 0);
    ASSERT_EQ(op.fileRequests.size(), 1u);
    // The callback puts the program's folder into title_pathname before the chooser opens, so that
    // is the folder the request carries.
    ExpectFileRequest(op.fileRequests[0], {ProgramDir(), "Title.txt", "*.txt", "Open Title file", kFileSelectOpen});
    EXPECT_EQ(CtrlText(setup_panel, SETUP_TITLE_FILE), chosen);
    EXPECT_EQ(title_pathname, chosen);

    Print(dir / "report.pdf");
    // The chosen path is long enough for ReadTitle to use it without asking again.
    EXPECT_EQ(op.fileRequests.size(), 1u);
    EXPECT_EQ(TitleLines().front(), "Chosen in setup");
    EXPECT_TRUE(op.messages.empty());
}

TEST_F(Report, CancelledSetupChooserLeavesTheFolderAsTitleFile)
{
    Print(dir / "first.pdf");
    const std::vector<std::string> title_lines = TitleLines();
    SetCtrlVal(setup_panel, SETUP_TITLE_FILE, title.c_str());
    op.files.push_back("");
    SelectFileCallBack(setup_panel, SETUP_TITLE_BUTTON, EVENT_COMMIT, nullptr, 0, 0);
    EXPECT_EQ(CtrlText(setup_panel, SETUP_TITLE_FILE), title);
    // The folder was written to title_pathname before the chooser opened and stays there after a
    // cancel; the setup control changes only when a file is chosen.
    EXPECT_EQ(title_pathname, ProgramDir());

    // The folder is no title file: the run says so and keeps the title it had.
    Print(dir / "report.pdf");
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "File Open Error");
    EXPECT_EQ(op.messages[0].text, "Can't open title file.\n\n" + ProgramDir() + " is a folder, not a regular file.");
    EXPECT_EQ(TitleLines(), title_lines);
    // Only one page, as the table has no records and so no charts page follows.
    EXPECT_EQ(PdfPages(dir / "report.pdf"), 1);
}

TEST_F(Report, CancelledPrintDialogPrintsNothing)
{
    // 101 records make three pages, so a run that went on after the cancel would show a page
    // number above 1.
    AddRecords(101);
    const std::string pdf = dir / "cancelled.pdf";
    op.prints.push_back({false, pdf});
    PrintCommand();
    EXPECT_EQ(op.printDialogs, 1);
    EXPECT_FALSE(Exists(pdf));
    EXPECT_TRUE(op.messages.empty());
    EXPECT_TRUE(NoPopupLeft()) << "the progress popup is still installed";
    EXPECT_TRUE(testkit::PanelShown(main_panel));
    // The run ended with page 1: no later page was filled.
    EXPECT_EQ(CtrlText(report_panel, REPORT_PAGES), "3");
    EXPECT_EQ(CtrlText(report_panel, REPORT_PAGE), "1");
    // FillPage runs before PrintPanel shows the dialog, so all 50 rows of page 1 are in the panel
    // although nothing was printed.
    EXPECT_EQ(Cell(report_panel, REPORT_TABLE, 1, 50), "50");
    EXPECT_EQ(Cell(report_panel, REPORT_TABLE, 2, 50), Cell(main_panel, MAIN_TABLE, 1, 50));
}

// A print that cannot start stops at page 1 and says why: no later page opens a job of
// its own, on this printer or any other.
TEST_F(Report, UnwritableTargetStopsTheRunAndSaysWhy)
{
    // Three pages leave room for the run to go on wrongly after page 1 has failed.
    AddRecords(101);
    const struct {
        const char *what;
        std::string path;
        const char *reason;
    } cases[] = {
        {"folder missing", dir / "missing/report.pdf", "No such file or directory"},
        {"path is a folder", dir.path(), "directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        op.messages.clear();
        op.printDialogs = 0;
        // The dialog is accepted here, so the failure comes from the output path and must end in a
        // message, unlike a cancel.
        op.prints.push_back({true, c.path});
        PrintCommand();
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "Print Error");
        const std::string &text = op.messages[0].text;
        // rfind from position 0 tests for a prefix. A failure on a later page would begin with
        // "The report was printed only up to page" instead.
        EXPECT_EQ(text.rfind("The report was not printed.", 0), 0u) << text;
        EXPECT_NE(text.find(c.path), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(op.printDialogs, 1);
        EXPECT_EQ(CtrlText(report_panel, REPORT_PAGE), "1");
        EXPECT_TRUE(NoPopupLeft()) << "the progress popup is still installed";
        EXPECT_TRUE(testkit::PanelShown(main_panel));
    }
    // Neither case may leave an output file or a new folder behind.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"title.txt"}));
}

// While the pages print, the commands are refused: the table the report reads stays as it
// was, and no second report or load begins. Once the report has ended they work again.
TEST_F(Report, CommandsAreRefusedWhileItPrints)
{
    // The menu call prints page 1 and defers the rest, so with more than one page it returns while
    // the report is still running.
    constexpr int kPages = 3;
    AddRecords(kPages * kRecordsPerPage);
    const std::vector<Row> rows = TableRows();
    const std::string pdf = dir / "report.pdf";
    op.prints.push_back({true, pdf});
    MenuCallBack(menu_bar, MENU_PRINT, nullptr, main_panel);
    ASSERT_TRUE(ProgressRunning()) << "the report ended with page 1";
    // Answers are queued for every command, so that one wrongly accepted would run to its end and
    // show up as a file request, a second dialog or an extra file.
    for (int item : {MENU_NEW, MENU_OPEN, MENU_SAVE, MENU_PRINT}) {
        op.files.push_back(dir / "other.csv");
        op.prints.push_back({true, dir / "other.pdf"});
        MenuCallBack(menu_bar, item, nullptr, main_panel);
    }
    EXPECT_TRUE(op.fileRequests.empty());
    EXPECT_EQ(op.printDialogs, 1);
    EXPECT_EQ(TableRows(), rows);
    ASSERT_TRUE(WaitForTheReport());
    EXPECT_TRUE(op.messages.empty());
    EXPECT_EQ(PdfPages(pdf), kPages + kChartsPage);
    // No other.csv and no other.pdf: the refused commands wrote nothing.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"report.pdf", "title.txt"}));

    // The refused commands left their answers in the queue, and this Save would otherwise take one
    // of them as its file.
    op.files.clear();
    MenuCallBack(menu_bar, MENU_SAVE, nullptr, main_panel);
    EXPECT_EQ(op.fileRequests.size(), 1u);
}

// Cancel in the progress popup ends the report after the page in hand: the job keeps the
// pages printed so far and the operator is told how far it got. The next report is whole.
TEST_F(Report, CancelEndsTheReportWithThePagesPrinted)
{
    // 101 pages of 50 records keep the report busy long enough for Cancel to arrive before the
    // last page.
    constexpr int kPages = 101;
    AddRecords(kPages * kRecordsPerPage);
    EXPECT_EQ(CancelShown(), 0) << "Cancel shows only while a report prints";
    const struct {
        const char *what;
        bool someSlices;  // let the event loop print some pages first
    } cases[] = {{"right after page 1", false}, {"after some pages", true}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        op.messages.clear();
        const std::string pdf = dir / ("cancelled" + std::to_string(i) + ".pdf");
        op.prints.push_back({true, pdf});
        // Returns after page 1 with the next slice deferred. Nothing more prints until the loop is
        // pumped, so the first case cancels at exactly page 1.
        MenuCallBack(menu_bar, MENU_PRINT, nullptr, main_panel);
        ASSERT_TRUE(testkit::PanelShown(progress_panel));
        ASSERT_EQ(CancelShown(), 1);
        if (cases[i].someSlices) {
            ASSERT_TRUE(testkit::PumpUntil([] { return PageInHand() >= 2; }, 20000));
        }
        ASSERT_FALSE(testkit::PanelShown(main_panel)) << "the report ended before Cancel";
        // The request is looked at between pages, never within one. If it is already there when a
        // slice starts, the slice prints no page and the run ends.
        testkit::Commit(progress_panel, PROGRESS_CANCEL);
        ASSERT_TRUE(WaitForTheReport());

        // The panel's page number is set as a page is filled, and a filled page is printed before
        // Cancel is looked at, so after the run it is the number of pages printed.
        const int printed = PageInHand();
        if (cases[i].someSlices)
            EXPECT_GE(printed, 2);
        else
            EXPECT_EQ(printed, 1);
        EXPECT_LT(printed, kPages);
        // No charts page is added: the last-page hook runs only when all the records' pages are
        // done.
        EXPECT_EQ(PdfPages(pdf), printed);
        ASSERT_EQ(op.messages.size(), 1u);
        EXPECT_EQ(op.messages[0].title, "Print Cancelled");
        EXPECT_EQ(op.messages[0].text, "Printing was cancelled after page " + std::to_string(printed) + " of " +
                                           std::to_string(kPages) + ".");
        EXPECT_EQ(CancelShown(), 0) << "Cancel stays on the progress popup";
        EXPECT_TRUE(NoPopupLeft()) << "the progress popup is still installed";
    }
    op.messages.clear();
    const std::string pdf = dir / "whole.pdf";
    Print(pdf);
    EXPECT_TRUE(op.messages.empty());
    // A cancel request left over from the runs above would cut this report short.
    EXPECT_EQ(PdfPages(pdf), kPages + kChartsPage);
    // The last record, 101 * 50 = 5050, must stand on page 101, just before the charts.
    EXPECT_NE(PdfPageText(pdf, kPages).find(Cell(main_panel, MAIN_TABLE, 1, kPages * kRecordsPerPage)),
              std::string::npos);
}

}  // namespace
