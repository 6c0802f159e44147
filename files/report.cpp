/*
 * Prints the recording as a report by refilling a single report panel for each page and sending it
 * to the printer. PrintDataReport fills the header and title once, then gives each page its number
 * and its rows from the main panel's table before printing it. The row count of that table decides
 * the pages, while record_counter supplies the header's record count and the scale of the progress
 * bar. title_pathname is shared with the setup panel's callback, so a title file chosen there is
 * used without asking again.
 */
#include "files/report.h"

#include <cstdio>
#include <cstring>

#include "app/handles.h"
#include "app/ids.h"
#include "files/linereader.h"
#include "files/recordfile.h"
#include "meter/reading.h"
#include "recording/run.h"
#include "runtime/userint.h"

char title_pathname[260];

namespace {

constexpr int kTitleLines = 7;
constexpr int kReportColumns = 8;

// title_pathname serves both as the folder the dialog starts in and as the buffer that receives
// the choice.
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
void SetStamp(int control, const char *date, int time_control)
{
    char time[kLineMax + 1];
    GetCtrlVal(main_panel, time_control, time);
    char text[sizeof time + 16];
    std::snprintf(text, sizeof text, "%s %s", date, time);
    SetCtrlVal(report_panel, control, text);
}

void FillHeader(int pages)
{
    SetStamp(REPORT_START_TIME, start_date, MAIN_START_TIME);
    SetStamp(REPORT_END_TIME, end_date, MAIN_END_TIME);
    SetCtrlVal(report_panel, REPORT_REC_MODE, recmode_string[RecordMode]);
    SetNumber(REPORT_RECORDS, record_counter);
    SetNumber(REPORT_INTERVAL, interval);
    SetCtrlVal(report_panel, REPORT_FILE, pathname);
    SetCtrlVal(report_panel, REPORT_PRINT_DATE, DateStr());
    SetNumber(REPORT_PAGES, static_cast<unsigned>(pages));
}

void ReadTitle()
{
    // A path under four characters counts as no file chosen and brings up the dialog; a longer one
    // is taken as it stands.
    const int chosen = std::strlen(title_pathname) < 4 ? OpenTitleChooser() : 1;
    if (chosen <= 0) return;
    FILE *f = OpenLineFile(title_pathname);
    if (!f) {
        MessagePopup("File Open Error", "Can't open title file.");
        return;
    }
    // Cleared only once the file is open, so a cancelled dialog or a failed open leaves the title
    // box as it was.
    ResetTextBox(report_panel, REPORT_TITLE, "");
    for (int i = 0; i < kTitleLines; ++i) {
        TokenBreak(kLineMax, str, f);
        InsertTextBoxLine(report_panel, REPORT_TITLE, -1, str);
    }
    std::fclose(f);
}

// Empties the page table and copies the records of page into it, moving the progress bar.
void FillPage(int page, int rows, int *shown)
{
    FillTableCellRange(report_panel, REPORT_TABLE, MakeRect(1, 1, kRecordsPerPage, kReportColumns), "");
    char cell[kLineMax + 1];
    for (int r = 1; r <= kRecordsPerPage; ++r) {
        // Record numbers run on across pages: row 1 of page 2 is record kRecordsPerPage + 1.
        const int k = (page - 1) * kRecordsPerPage + r;
        if (k > rows) break;
        std::snprintf(cell, sizeof cell, "%d", k);
        SetTableCellVal(report_panel, REPORT_TABLE, MakePoint(1, r), cell);
        for (int column = 1; column <= 7; ++column) {
            GetTableCellVal(main_panel, MAIN_TABLE, MakePoint(column, k), cell);
            // Shifted one column right, because column 1 of the report holds the record number.
            SetTableCellVal(report_panel, REPORT_TABLE, MakePoint(column + 1, r), cell);
        }
        const double percent = 100.0 * k / (record_counter ? record_counter : static_cast<unsigned>(rows));
        // The bar is redrawn only when the whole percent changes: with 200 records, record 1 gives
        // 0.5 and is skipped, record 2 gives 1 and is drawn.
        if (static_cast<int>(percent) != *shown) {
            *shown = static_cast<int>(percent);
            SetCtrlVal(progress_panel, PROGRESS_BAR, percent);
        }
    }
}

// What the operator reads when page of pages could not be printed.
void DescribePrintFailure(int page, int pages, char *text, size_t size)
{
    if (page == 1)
        std::snprintf(text, size, "The report was not printed.\n\n%s", GetPrintErrorString());
    else
        std::snprintf(text, size, "The report was printed only up to page %d of %d.\n\n%s", page - 1, pages,
                      GetPrintErrorString());
}

}  // namespace

int ReportPages(int records)
{
    // Rounds up, so one record more than a full page adds a page; an empty recording still gets
    // one.
    return records <= 0 ? 1 : (records + kRecordsPerPage - 1) / kRecordsPerPage;
}

void PrintDataReport()
{
    HidePanel(main_panel);
    SetCtrlAttribute(progress_panel, PROGRESS_BAR, ATTR_LABEL_TEXT, "Printing.....");
    InstallPopup(progress_panel);
    SetCtrlVal(progress_panel, PROGRESS_BAR, 0.0);
    int shown = 0;

    int rows = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &rows);
    const int pages = ReportPages(rows);
    FillHeader(pages);
    ReadTitle();

    char failure[1024] = "";
    for (int page = 1; page <= pages; ++page) {
        SetNumber(REPORT_PAGE, static_cast<unsigned>(page));
        // An empty recording prints an empty table, not what an earlier report left there.
        FillPage(page, rows, &shown);
        if (page == 1) {
            SetPrintAttributeEx(ATTR_PRINT_FIT_PAGE, 1);
            ConfigurePrinter("", 1, -1, -1, 1);
        }
        // The last argument shows the print dialog for the first page only, so the operator
        // confirms once per report.
        const int result = PrintPanel(report_panel, "", 1, 0, page == 1 ? 1 : 0);
        // Cancelling leaves failure empty, so no error message follows.
        if (result == kPrintCancelled) break;
        if (result < 0) {
            // The job ended with the failed page; later pages would have nowhere to go.
            DescribePrintFailure(page, pages, failure, sizeof failure);
            break;
        }
    }
    // Every way out of the loop comes through here, so the main panel is back before an error is
    // shown.
    RemovePopup(0);
    DisplayPanel(main_panel);
    if (failure[0]) MessagePopup("Print Error", failure);
}

int SelectFileCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    GetProjectDir(title_pathname);
    if (OpenTitleChooser() > 0) SetCtrlVal(setup_panel, SETUP_TITLE_FILE, title_pathname);
    return 0;
}
