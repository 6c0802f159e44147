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

#include <cstddef>

int SetChartAxes(int panel, int control, const char *xTitle, double xMin, double xMax, const char *yTitle, double yMin,
                 double yMax);
// Lines of points; lengths[i] points of x and y make line i, so a gap starts a new line.
int SetChartLines(int panel, int control, int group, const double *x, const double *y, const int *lengths, int lines,
                  int color);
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

// Read-back of what a chart holds. The number of series of a group: its lines, its levels
// or markers, 1 for marks, bars and a shown band, 0 for a group never set.
int GetChartSeriesCount(int panel, int control, int group, int *count);
// The points of series index of a group (a level is a line of two points, bars and a band
// give their upper edge); stores at most size of them and returns how many it has, or a
// negative error.
int GetChartPoints(int panel, int control, int group, int index, double *x, double *y, int size);
// The title and range of the horizontal (vertical 0) or vertical axis.
int GetChartAxis(int panel, int control, int vertical, char *title, size_t size, double *min, double *max);
