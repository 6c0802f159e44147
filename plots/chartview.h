// What the charts beside the live reading show, decided without a window: the trend's time
// window and time axis, a value axis in SI units titled with its quantity and unit
// ("Capacitance (nF)"), where a record stamped with a time of day falls on the trend's
// clock, and the statistics text of the recorded values.
#pragma once

#include <string>
#include <vector>

#include "sorting/sorting.h"
#include "values/values.h"

// The time windows the operator chooses from, in the order the ring lists them.
enum class TrendWindow { OneMinute, TenMinutes, OneHour, All };
constexpr int kTrendWindows = 4;
// "1 min", "10 min", "1 h", "All".
const char *TrendWindowName(TrendWindow w);

// The time axis of a trend window over data from first to last (seconds on the trend's
// clock). A chart plots a time t at (t - origin) / unit.
struct TimeAxis {
    double from = 0, to = 0;  // seconds on the trend's clock, from < to
    double origin = 0;        // the time shown as 0: first
    double unit = 1;          // seconds per axis unit: 1, 60 or 3600
    std::string title;        // "Time (s)", "Time (min)", "Time (h)"
};
// A window of fixed length begins at first while the data is shorter; after that it moves
// on a quarter of its length at a time, so that its end is the first such step at or after
// last: the axis and its labels stay put between steps while the line grows into the room.
// "All" spans first to last. The unit follows the span: seconds up to 2 min, minutes up
// to 2 h, hours beyond.
TimeAxis TimeAxisFor(TrendWindow w, double first, double last);

// A value axis: SI values divided by scale, the scale a power of 1000 chosen from the
// larger magnitude of its ends, or smaller while the span would be under 0.1 units.
struct ValueAxis {
    double scale = 1;
    double low = 0, high = 1;  // in axis units, low < high
    std::string title;         // "Capacitance (nF)"; "Value" for no quantity
};
// The axis that shows every SI value from low to high with a margin of 5 % of the span on
// either side (or of 0.1 % of the value when the span is 0, or 1 unit for 0 itself).
// Non-finite ends give the range 0 to 1.
ValueAxis ValueAxisFor(Quantity q, double low, double high);
// The axis of a live chart whose values change: shown (the axis on screen) while it has
// wanted's unit, holds wanted's range and spans at most twice as much; otherwise wanted
// with a tenth of its span more on either side, or half of it on the one side the values
// left shown by, so that values that drift keep it for a while and a steady drift moves it
// ever more seldom. Labels that moved at every redraw would cost more to draw than the
// line, and would be hard to read.
ValueAxis HeldValueAxis(const ValueAxis &shown, const ValueAxis &wanted);
// The top of a live histogram's count axis: shown while it holds the tallest bar (most) with
// a tenth to spare and is at most three times that; otherwise half as much again as most
// (1 for no records).
double HeldCountTop(double shown, int most);

// What a chart draws for the sorting limits, in SI: the nominal and the outermost band as
// lines, the tightest band shaded, and every band edge (for the histogram), lowest first.
struct LimitLines {
    bool on = false;  // limits in force; nothing else is set when not
    Quantity quantity = Quantity::None;
    double nominal = 0, outer_low = 0, outer_high = 0, tight_low = 0, tight_high = 0;
    std::vector<double> edges;
    bool operator==(const LimitLines &) const = default;
};
// The tightest band is the narrowest; of equal ones, the lowest bin's.
LimitLines LimitLinesOf(const Limits &limits);

// A record stamped at a time of day (seconds after midnight) put on the trend's clock,
// whose times are seconds after the midnight of its first day: within half a day of near,
// so that a recording that runs past midnight goes on rather than jumping back.
double StampOnTrend(int stamp, double near);

// When a recording began on the trend's clock, from its header's start, a date yyyy-mm-dd
// and a time hh:mm:ss as the program writes them, and the date of the trend's first day;
// false when the header does not say it so.
bool RecordingStartOnTrend(const char *startDate, const char *startTime, const char *trendDate, double *start);

// The first record of the table put on the trend's clock when it was not taken just now (a
// record file opened, a recording recovered): with its recording's start (null when not
// known), at the first time at or after it that reads the stamp; without, or when that
// would be after now, at the latest time not after now that does. A record is never taken
// in the future: half a day either side of now would put this morning's records into the
// coming night.
double FirstStampOnTrend(int stamp, double now, const double *start);

// The statistics beside the charts, one per line: n, mean, standard deviation, minimum,
// maximum, and the spread (maximum - minimum) in % of the mean; values in q's unit.
std::string StatisticsText(const Statistics &s, Quantity q);
