/*
 * Works out what a chart draws from plain numbers: axis ranges, units and titles, limit lines,
 * record times and the statistics text. Nothing is kept between calls, so what is on screen comes
 * back in as an argument: ValueAxisFor makes the axis the values ask for, and HeldValueAxis weighs
 * it against the one shown. For times, RecordingStartOnTrend turns a header's start into trend
 * seconds, FirstStampOnTrend places the first record from it, and StampOnTrend is its fallback
 * when that start is missing or not believed.
 */
#include "plots/chartview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "values/civil.h"

namespace {

constexpr double kDay = 86400;
// Both arrays are indexed by the value of a TrendWindow, so their order must match the enum's.
constexpr double kWindowSeconds[kTrendWindows] = {60, 600, 3600, 0};  // 0: all the data
const char *const kWindowNames[kTrendWindows] = {"1 min", "10 min", "1 h", "All"};

// Units of the time axis, by the longest span each is used for.
const struct {
    // Rows run from short to long because TimeAxisFor takes the first that fits; the infinite last
    // row catches every longer span.
    double most;  // span in seconds
    double unit;
    const char *title;
} kTimeUnits[] = {
    {120, 1, "Time (s)"},
    {7200, 60, "Time (min)"},
    {INFINITY, 3600, "Time (h)"},
};

// Engineering prefixes of an axis, from 10^-15 to 10^9.
const struct {
    // Every multiple of 3 that ValueAxisFor can reach needs a row: without one the values would
    // still be scaled but the title would show no prefix.
    int exponent;
    const char *prefix;
} kAxisPrefixes[] = {{-15, "f"}, {-12, "p"}, {-9, "n"}, {-6, "u"}, {-3, "m"}, {0, ""}, {3, "k"}, {6, "M"}, {9, "G"}};

std::string Capitalised(const char *name)
{
    std::string text = name;
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

const char *TrendWindowName(TrendWindow w)
{
    const int i = static_cast<int>(w);
    return i >= 0 && i < kTrendWindows ? kWindowNames[i] : "";
}

TimeAxis TimeAxisFor(TrendWindow w, double first, double last)
{
    TimeAxis axis;
    const int i = std::clamp(static_cast<int>(w), 0, kTrendWindows - 1);
    if (!std::isfinite(first) || !std::isfinite(last)) first = last = 0;
    if (last < first) std::swap(first, last);
    const double length = kWindowSeconds[i];
    if (length > 0) {
        const double step = length / 4;
        // With a 60 s window over 1000 to 1200, the step is 15 and the end starts at 1060; the 140
        // s beyond it round up to 10 steps, giving 1150 to 1210.
        axis.to = first + length;
        if (last > axis.to) axis.to += std::ceil((last - axis.to) / step) * step;
        axis.from = axis.to - length;
    } else {
        axis.from = first;
        axis.to = last > first ? last : first + 1;
    }
    axis.origin = first;
    for (const auto &u : kTimeUnits) {
        // The span of the window decides, not that of the data: a 1 h window over 100 s of data is
        // still labelled in minutes.
        if (axis.to - axis.from <= u.most) {
            axis.unit = u.unit;
            axis.title = u.title;
            break;
        }
    }
    return axis;
}

ValueAxis ValueAxisFor(Quantity q, double low, double high)
{
    ValueAxis axis;
    if (!std::isfinite(low) || !std::isfinite(high)) low = high = 0;
    if (high < low) std::swap(low, high);
    const double span = high - low;
    const double largest = std::max(std::fabs(low), std::fabs(high));
    double margin = span * 0.05;
    if (!(margin > 0)) margin = largest > 0 ? largest * 1e-3 : 1;
    const int decade = largest > 0 ? static_cast<int>(std::floor(std::log10(largest))) : 0;
    // Integer division rounds towards zero, so negative decades need their own form to round down.
    // 4800 has decade 4 and gives 3 (k); 480e-9 has decade -7 and gives -(9 / 3 * 3) = -9 (n).
    int exponent = std::clamp(decade >= 0 ? decade / 3 * 3 : -((2 - decade) / 3 * 3), -15, 9);
    // A narrow span far from zero is shown in a smaller unit, so the labels need few digits.
    while (exponent > -15 && span > 0 && span / std::pow(10.0, exponent) < 0.1) exponent -= 3;
    const char *prefix = "";
    for (const auto &p : kAxisPrefixes)
        if (p.exponent == exponent) prefix = p.prefix;
    axis.scale = std::pow(10.0, exponent);
    axis.low = (low - margin) / axis.scale;
    axis.high = (high + margin) / axis.scale;
    axis.title =
        q == Quantity::None ? std::string("Value") : Capitalised(QuantityName(q)) + " (" + prefix + BaseUnit(q) + ")";
    return axis;
}

LimitLines LimitLinesOf(const Limits &limits)
{
    LimitLines lines;
    if (!limits.on || limits.bins < 1 || !(limits.nominal > 0)) return lines;
    if (!OuterEdges(limits, &lines.outer_low, &lines.outer_high)) return lines;
    lines.on = true;
    lines.quantity = limits.quantity;
    lines.nominal = limits.nominal;
    // Band edges are percentages off the nominal: -2 and 3 around 1000 give 980 and 1030.
    const auto edge = [&](double percent) { return limits.nominal * (1 + percent / 100); };
    int tightest = 0;
    for (int i = 0; i < limits.bins && i < kMaxBins; ++i) {
        const Band &b = limits.band[i];
        if (b.high - b.low < limits.band[tightest].high - limits.band[tightest].low) tightest = i;
        lines.edges.push_back(edge(b.low));
        lines.edges.push_back(edge(b.high));
    }
    lines.tight_low = edge(limits.band[tightest].low);
    lines.tight_high = edge(limits.band[tightest].high);
    // Sorting comes first because unique drops only neighbouring duplicates. Bands -4 to 0 and 0
    // to 4 around 100 share an edge, leaving 96, 100 and 104.
    std::sort(lines.edges.begin(), lines.edges.end());
    lines.edges.erase(std::unique(lines.edges.begin(), lines.edges.end()), lines.edges.end());
    return lines;
}

double StampOnTrend(int stamp, double near)
{
    // fmod keeps the sign of its first argument, so the difference can be nearly a day either way
    // and both corrections are needed. Stamp 5 near 86398 gives -86393, then 7 after adding a day,
    // so the result is 86405.
    double since = std::fmod(stamp - std::fmod(near, kDay), kDay);
    if (since > kDay / 2) since -= kDay;
    if (since <= -kDay / 2) since += kDay;
    return near + since;
}

bool RecordingStartOnTrend(const char *startDate, const char *startTime, const char *trendDate, double *start)
{
    // The result is negative for a recording begun before the trend's first day: 23:59:59 on the
    // day before gives -1. *start is written only when both texts are understood.
    std::int64_t at = 0, first = 0;
    if (!RunSeconds(std::string(startDate) + "T" + startTime, &at) ||
        !RunSeconds(std::string(trendDate) + "T00:00:00", &first))
        return false;
    *start = static_cast<double>(at - first);
    return true;
}

double FirstStampOnTrend(int stamp, double now, const double *start)
{
    if (start) {
        // A start on an earlier day is negative, and so is its remainder. Start -7200 becomes
        // 79200, that is 22:00; stamp 10 then lies 7210 s after it, at 10 on the trend's clock.
        double time = std::fmod(*start, kDay);
        if (time < 0) time += kDay;
        double since = stamp - time;
        if (since < 0) since += kDay;
        // A header whose start comes after its records (a file put together by hand) would
        // put them in the future: it is not believed.
        if (*start + since <= now) return *start + since;
    }
    // The nearest match may be up to half a day ahead, and one day less is then the latest one not
    // after now: with now at 72600, stamp 79200 becomes -7200.
    const double t = StampOnTrend(stamp, now);
    return t > now ? t - kDay : t;
}

std::string StatisticsText(const Statistics &s, Quantity q)
{
    if (s.n == 0) return "n  0\nNo recorded values of this quantity.";
    const auto si = [q](double x) { return FormatSi(x, q, 5); };
    std::string text = "n  " + std::to_string(s.n);
    text += "\nMean  " + si(s.mean);
    text += "\nStd. dev.  " + (s.has_sd ? si(s.sd) : std::string("- (needs two)"));
    text += "\nMin  " + si(s.min);
    text += "\nMax  " + si(s.max);
    char spread[48] = "-";
    // A mean of 0 keeps the dash, since no percentage of it exists; the absolute value keeps the
    // spread positive for a negative mean.
    if (s.mean != 0) std::snprintf(spread, sizeof spread, "%.3g %%", (s.max - s.min) / std::fabs(s.mean) * 100);
    text += std::string("\nSpread  ") + spread + " of mean";
    return text;
}

ValueAxis HeldValueAxis(const ValueAxis &shown, const ValueAxis &wanted)
{
    const double span = wanted.high - wanted.low;
    // A default ValueAxis has an empty title, which no axis from ValueAxisFor has, so it is never
    // held.
    const bool same = shown.scale == wanted.scale && shown.title == wanted.title;
    if (same && shown.low <= wanted.low && wanted.high <= shown.high && shown.high - shown.low <= 2 * span)
        return shown;
    // Values that left on one side are drifting that way: that side gets half the span.
    const bool rose = same && wanted.high > shown.high, fell = same && wanted.low < shown.low;
    ValueAxis wider = wanted;
    // With 459 to 481 shown and 454 to 476 wanted, the span is 22 and the values fell: the new
    // axis runs from 443 to 478.2. Values that left on both sides, or changed unit, get a tenth on
    // each.
    wider.low -= span * (fell && !rose ? 0.5 : 0.1);
    wider.high += span * (rose && !fell ? 0.5 : 0.1);
    return wider;
}

double HeldCountTop(double shown, int most)
{
    const double wanted = most > 0 ? most * 1.1 : 1;
    // A new top of 1.5 times most lies between 1.1 and 3.3 times it, so the next call with the
    // same count holds it.
    if (shown >= wanted && shown <= 3 * wanted) return shown;
    return most > 0 ? most * 1.5 : 1;
}
