// The charts beside the live reading: the trend of the main value with a mark at each
// record and the sorting limits drawn, the histogram of the recorded values, and their
// statistics; the page they add to a printed report, and the View command that hides them.
//
// An accepted reading costs one append to the trend; the chart timer turns what changed
// into chart calls at most ten times a second. Records, the histogram and the statistics
// come from the record table, so a loaded record file shows the same pictures.
#pragma once

#include <vector>

#include "outlets/table.h"

extern int chart_page_panel;  // 0 until a report first prints the charts page

// At start-up: the charts start empty and follow what they hear until StopCharts.
bool StartCharts();
void StopCharts();

// The readings the capture took since the last call, each an append to the trend at the
// time its frame was read (a gap breaks the line).
void ChartReadings(const std::vector<LivePoint> &points);
// The records from firstRow (from 1) on changed; runs from the record table's watch.
void ChartTableChanged(int firstRow);

// Reads the view kept from the last run (charts shown or hidden, the trend's window) from
// view.txt in the user's config folder; a file that cannot be read is named in a popup.
// Choices made later are kept there.
void LoadViewSettings();

// Shows or hides the charts, as View > Charts does, and keeps the choice for the next run.
void ShowCharts(bool shown);
// The View > Charts command: flips the charts.
void ToggleCharts();

// Prints the charts page in the open print job when the table holds records; returns
// what PrintPanel returns, 0 when there is nothing to print, kUiBadResource when the page
// cannot be loaded.
int PrintChartPage();

int ChartTimerCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int TrendWindowCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
// Commit of a chart's Save Chart As...: asks for a PNG or SVG file and saves the chart.
int ChartCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
