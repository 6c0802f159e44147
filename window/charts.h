// The charts beside the live reading: the trend of the main value with a mark at each
// record and the sorting limits drawn, the histogram of the recorded values, and their
// statistics; the page they add to a printed report, and the View command that hides them.
//
// An accepted reading costs one append to the trend; the view turns what changed into
// chart calls twice a second. Records, the histogram and the statistics
// come from the record table, so a loaded record file shows the same pictures.
#pragma once

#include <string>
#include <vector>

#include "outlets/table.h"
#include "plots/chartview.h"
#include "settings/settings.h"

extern int chart_page_panel;  // 0 until a report first prints the charts page

// At start-up: the charts start empty and follow what they hear until StopCharts.
bool StartCharts();
void StopCharts();

// The readings the capture took since the last call, each an append to the trend at the
// time its frame was read (a gap breaks the line).
void ChartReadings(const std::vector<LivePoint> &points);
// The records from firstRow (from 1) on changed; runs from the record table's watch.
void ChartTableChanged(int firstRow);

// Title of the popups about the charts.
constexpr char kChartsTitle[] = "Charts";

// The view's choices kept between runs, as at a first start unless kept otherwise.
struct ViewChoices {
    bool shown = true;
    TrendWindow window = TrendWindow::OneMinute;
};

// The choices kept in view (charts=shown|hidden, trend_window=<a trend window's name>). A
// value that is none of these leaves its choice as at a first start, and is named in
// *problems, a line each; keys of no choice are left alone.
ViewChoices ReadViewChoices(const Settings &view, std::string *problems);

// Reads the view kept from the last run from view.txt in the user's config folder and shows
// it; choices made later are kept there. Returns what the operator must be told, for a popup
// titled kChartsTitle ("" for nothing): a file that cannot be read, or values that were not
// used, named with the file.
std::string ApplyKeptView();
// ApplyKeptView, telling at once what there is to tell.
void LoadViewSettings();

// Shows or hides the charts, as View > Charts does, and keeps the choice for the next run.
void ShowCharts(bool shown);
// The View > Charts command: flips the charts.
void ToggleCharts();

// Redraws what changed since the last call, as the view brings new readings and records:
// the trend (its readings move it at most once a second), its marks and limits, and the
// histogram and statistics (at most once a second).
void DrawChartChanges();

// Prints the charts page in the open print job when the table holds records; returns
// what PrintPanel returns, 0 when there is nothing to print, kUiBadResource when the page
// cannot be loaded.
int PrintChartPage();

int TrendWindowCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
// Commit of a chart's Save Chart As...: asks for a PNG or SVG file and saves the chart.
int ChartCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
