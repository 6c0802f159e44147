// The printed report: the record table on pages of 50 records, each page the report panel
// with the recording's header and a seven-line title read from a title file.
#pragma once

extern char title_pathname[260];  // the title file; empty until one is chosen

constexpr int kRecordsPerPage = 50;

// Prints the report; the print dialog comes with page 1 and cancelling it ends the run.
// Later pages follow a slice at a time from the event loop, under the progress popup,
// whose Cancel ends the report after the page in hand with the pages printed so far.
void PrintDataReport();

// Commit of the setup popup's title-file button: chooses the title file.
int SelectFileCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);

// Number of pages for n records: one page even for none.
int ReportPages(int records);

// Prints the page that ends a report after the records' pages (the sorting summary), in the
// same print job; set at start-up by the program above this folder. Returns what PrintPanel
// returns, or 0 when it printed nothing.
extern int (*report_last_page_hook)();
