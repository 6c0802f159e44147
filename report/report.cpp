#include "report/report.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "record/layout.h"
#include "record/record.h"
#include "recordfile/linereader.h"
#include "recordfile/progress.h"
#include "recordfile/recordfile.h"
#include "runtime/userint.h"
#include "table/table.h"

char title_pathname[260];
int (*report_last_page_hook)() = nullptr;

namespace {

constexpr int kTitleLines = 7;
constexpr int kReportColumns = 8;

int OpenTitleChooser()
{
    return FileSelectPopup(title_pathname, "Title.txt", "*.txt", "Open Title file", kFileSelectOpen, 0, 0, 1, 1,
                           title_pathname);
}

void SetNumber(int control, unsigned number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", number);
    SetCtrlVal(report_panel, control, text);
}

// "<date> <time>" of a recording's start or end.
void SetStamp(int control, const char *date, const char *time)
{
    char text[kLineMax + kHeaderDateRoom + 2];
    std::snprintf(text, sizeof text, "%s %s", date, time);
    SetCtrlVal(report_panel, control, text);
}

void FillHeader(int pages)
{
    const CaptureState &state = Shown();
    SetStamp(REPORT_START_TIME, state.header.start_date, state.header.start_time);
    SetStamp(REPORT_END_TIME, state.header.end_date, state.header.end_time);
    SetCtrlVal(report_panel, REPORT_REC_MODE, recmode_string[state.RecordMode]);
    SetNumber(REPORT_RECORDS, state.record_counter);
    SetNumber(REPORT_INTERVAL, state.interval);
    SetCtrlVal(report_panel, REPORT_FILE, pathname);
    SetCtrlVal(report_panel, REPORT_PRINT_DATE, DateStr());
    SetNumber(REPORT_PAGES, static_cast<unsigned>(pages));
}

void ReadTitle()
{
    const int chosen = std::strlen(title_pathname) < 4 ? OpenTitleChooser() : 1;
    if (chosen <= 0) return;
    std::string why;
    FILE *f = OpenLineFile(title_pathname, &why);
    if (!f) {
        MessagePopup("File Open Error", ("Can't open title file.\n\n" + why).c_str());
        return;
    }
    ResetTextBox(report_panel, REPORT_TITLE, "");
    char line[kLineMax + 1];
    for (int i = 0; i < kTitleLines; ++i) {
        TokenBreak(kLineMax, line, f);
        InsertTextBoxLine(report_panel, REPORT_TITLE, -1, line);
    }
    std::fclose(f);
}

// Empties the page table and copies the records of page into it, moving the progress bar.
void FillPage(int page, int rows)
{
    FillTableCellRange(report_panel, REPORT_TABLE, MakeRect(1, 1, kRecordsPerPage, kReportColumns), "");
    char cell[kLineMax + 1];
    for (int r = 1; r <= kRecordsPerPage; ++r) {
        const int k = (page - 1) * kRecordsPerPage + r;
        if (k > rows) break;
        std::snprintf(cell, sizeof cell, "%d", k);
        SetTableCellVal(report_panel, REPORT_TABLE, MakePoint(1, r), cell);
        for (int column = 1; column <= kRecordColumns; ++column) {
            GetTableCellVal(main_panel, MAIN_TABLE, MakePoint(column, k), cell);
            SetTableCellVal(report_panel, REPORT_TABLE, MakePoint(column + 1, r), cell);
        }
        ShowProgress(100.0 * k / rows);
    }
}

// A report prints a slice of pages per turn of the event loop, so the progress popup's
// Cancel gets through between slices; a slice this long keeps the answer to Cancel well
// within 0.2 s.
constexpr std::chrono::milliseconds kPrintSlice{50};

// The report being printed, from the Print command to its last page.
struct PrintRun {
    bool running = false;
    int rows = 0;  // records in the table when the report began
    int pages = 0;
    int page = 0;  // the next page to print
};

PrintRun run;

// Ends the report: the job with the pages it has, the progress popup, and what the operator
// should know (nothing when text is null).
void EndPrintRun(const char *title, const char *text)
{
    EndPrintJob();
    run.running = false;
    EndProgress();
    if (text) MessagePopup(title, text);
}

// Prints the next page, page 1 with the print dialog. False when the report ended there,
// cancelled in the dialog or failed.
bool PrintNextPage()
{
    SetNumber(REPORT_PAGE, static_cast<unsigned>(run.page));
    // An empty recording prints an empty table, not what an earlier report left there.
    FillPage(run.page, run.rows);
    const int result = PrintPanel(report_panel, "", 1, 0, run.page == 1 ? 1 : 0);
    if (result == kPrintCancelled) {
        EndPrintRun(nullptr, nullptr);
        return false;
    }
    if (result < 0) {
        // The job ended with the failed page; later pages would have nowhere to go.
        char text[1024];
        if (run.page == 1)
            std::snprintf(text, sizeof text, "The report was not printed.\n\n%s", GetPrintErrorString());
        else
            std::snprintf(text, sizeof text, "The report was printed only up to page %d of %d.\n\n%s", run.page - 1,
                          run.pages, GetPrintErrorString());
        EndPrintRun("Print Error", text);
        return false;
    }
    ++run.page;
    return true;
}

void PrintMorePages(void *);

// After a slice: the end of the report, or the next slice once the event loop has had a turn.
void GoOnPrinting()
{
    if (ProgressCancelled()) {
        char text[200];
        std::snprintf(text, sizeof text, "Printing was cancelled after page %d of %d.", run.page - 1, run.pages);
        EndPrintRun("Print Cancelled", text);
    } else if (run.page > run.pages) {
        if (report_last_page_hook && report_last_page_hook() < 0) {
            char text[1024];
            std::snprintf(text, sizeof text, "The report was printed without its last page.\n\n%s",
                          GetPrintErrorString());
            EndPrintRun("Print Error", text);
            return;
        }
        EndPrintRun(nullptr, nullptr);
    } else if (PostDeferredCall(PrintMorePages, nullptr) < 0) {
        char text[200];
        std::snprintf(text, sizeof text, "The report was printed only up to page %d of %d.", run.page - 1, run.pages);
        EndPrintRun("Print Error", text);
    }
}

// One slice: pages until the slice's time is used, at least one.
void PrintMorePages(void *)
{
    const auto end = std::chrono::steady_clock::now() + kPrintSlice;
    while (!ProgressCancelled() && run.page <= run.pages) {
        if (!PrintNextPage()) return;
        if (std::chrono::steady_clock::now() >= end) break;
    }
    GoOnPrinting();
}

}  // namespace

int ReportPages(int records)
{
    return records <= 0 ? 1 : (records + kRecordsPerPage - 1) / kRecordsPerPage;
}

void PrintDataReport()
{
    if (run.running || ProgressRunning()) return;
    run = PrintRun{};
    run.running = true;
    BeginProgress("Printing.....");

    // Every record taken so far is in the report; those taken while it prints are not.
    FollowCapture(nullptr, nullptr);
    GetNumTableRows(main_panel, MAIN_TABLE, &run.rows);
    run.pages = ReportPages(run.rows);
    run.page = 1;
    FillHeader(run.pages);
    ReadTitle();

    SetPrintAttributeEx(ATTR_PRINT_FIT_PAGE, 1);
    ConfigurePrinter("", 1, -1, -1, 1);
    if (PrintNextPage()) GoOnPrinting();
}

int SelectFileCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    GetProjectDir(title_pathname);
    if (OpenTitleChooser() > 0) SetCtrlVal(setup_panel, SETUP_TITLE_FILE, title_pathname);
    return 0;
}
