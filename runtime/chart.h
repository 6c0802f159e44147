// Charts: a control that draws against two value axes what the program gives it — lines of
// readings (with gaps), marks, a histogram's bars, horizontal levels, vertical markers and a
// shaded band — and saves itself as PNG or SVG. In the resource file a chart is a plain
// widget with the property ctrlKind "chart"; the layer puts a chart view in its place.
//
// The program numbers its series groups; a group keeps the kind its first call gave it.
// Colours are 0xRRGGBB. Nothing is redrawn until the event loop runs, so a program that
// sets every group at a readable rate costs one redraw per turn. Results: 0, or a negative
// error as the other operations give.
#pragma once

int SetChartAxes(int panel, int control, const char *xTitle, double xMin, double xMax, const char *yTitle,
                 double yMin, double yMax);
// Lines of points; lengths[i] points of x and y make line i, so a gap starts a new line.
int SetChartLines(int panel, int control, int group, const double *x, const double *y, const int *lengths,
                  int lines, int color);
int SetChartMarks(int panel, int control, int group, const double *x, const double *y, int count, int color);
// Bars of a histogram: counts[i] over [first + i * width, first + (i + 1) * width).
int SetChartBars(int panel, int control, int group, double first, double width, const int *counts, int count,
                 int color);
// Horizontal lines at the given values across the chart, dashed when asked.
int SetChartLevels(int panel, int control, int group, const double *y, int count, int color, int dashed);
// Vertical lines at the given values across the chart.
int SetChartMarkers(int panel, int control, int group, const double *x, int count, int color);
// A shaded band between two values across the chart; low > high hides it.
int SetChartBand(int panel, int control, int group, double low, double high, int color);
// Removes every group and leaves the axes as they are.
int ClearChart(int panel, int control);
// Saves the chart as drawn: SVG when the path ends in .svg, PNG otherwise.
int SaveChart(int panel, int control, const char *path);
