// The no-window side of the charts: time windows and axes, value axes, records on the
// trend's clock, the statistics text and the recorded values kept per quantity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plots/chartview.h"
#include "plots/recordseries.h"

TEST(ChartView, TimeAxisOfEachWindow)
{
    const struct {
        TrendWindow w;
        double first, last;
        double from, to, unit;
        const char *title;
    } cases[] = {
        // Once the data is longer than a fixed window, the window moves on a quarter of its
        // length at a time: it ends at the first step at or after the newest time.
        {TrendWindow::OneMinute, 1000, 1200, 1150, 1210, 1, "Time (s)"},
        {TrendWindow::OneMinute, 1000, 1195, 1135, 1195, 1, "Time (s)"},
        {TrendWindow::OneMinute, 1000, 1060.5, 1015, 1075, 1, "Time (s)"},
        // Shorter data fills the window from its start.
        {TrendWindow::OneMinute, 1000, 1010, 1000, 1060, 1, "Time (s)"},
        {TrendWindow::OneMinute, 1000, 1060, 1000, 1060, 1, "Time (s)"},
        {TrendWindow::TenMinutes, 0, 5000, 4500, 5100, 60, "Time (min)"},
        {TrendWindow::OneHour, 0, 100, 0, 3600, 60, "Time (min)"},
        {TrendWindow::All, 50, 150, 50, 150, 1, "Time (s)"},
        {TrendWindow::All, 0, 7200, 0, 7200, 60, "Time (min)"},
        {TrendWindow::All, 0, 7201, 0, 7201, 3600, "Time (h)"},
        // One point still gives an axis of some length.
        {TrendWindow::All, 30, 30, 30, 31, 1, "Time (s)"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto &c = cases[i];
        const TimeAxis a = TimeAxisFor(c.w, c.first, c.last);
        EXPECT_DOUBLE_EQ(a.from, c.from);
        EXPECT_DOUBLE_EQ(a.to, c.to);
        EXPECT_DOUBLE_EQ(a.origin, c.first);
        EXPECT_DOUBLE_EQ(a.unit, c.unit);
        EXPECT_EQ(a.title, c.title);
    }
    EXPECT_STREQ(TrendWindowName(TrendWindow::TenMinutes), "10 min");
}

TEST(ChartView, ValueAxisPrefixRangeAndTitle)
{
    const struct {
        Quantity q;
        double low, high;
        double scale, axisLow, axisHigh;
        const char *title;
    } cases[] = {
        {Quantity::Capacitance, 460e-9, 480e-9, 1e-9, 459, 481, "Capacitance (nF)"},
        {Quantity::Inductance, 9.5e-6, 10.5e-6, 1e-6, 9.45, 10.55, "Inductance (uH)"},
        {Quantity::Resistance, 4600, 4800, 1e3, 4.59, 4.81, "Resistance (kohm)"},
        {Quantity::Resistance, 100, 200, 1, 95, 205, "Resistance (ohm)"},
        // Equal ends: a margin of 0.1 % of the value.
        {Quantity::Capacitance, 1e-6, 1e-6, 1e-6, 0.999, 1.001, "Capacitance (uF)"},
        // Ends given high first are put in order.
        {Quantity::Capacitance, 2.2e-12, 1.2e-12, 1e-12, 1.15, 2.25, "Capacitance (pF)"},
        {Quantity::None, 0, 0, 1, -1, 1, "Value"},
        // A spread of 0.5 mH around 1.057 H: millihenry, not labels of six digits.
        {Quantity::Inductance, 1.0565, 1.0570, 1e-3, 1056.475, 1057.025, "Inductance (mH)"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto &c = cases[i];
        const ValueAxis a = ValueAxisFor(c.q, c.low, c.high);
        EXPECT_DOUBLE_EQ(a.scale, c.scale);
        EXPECT_NEAR(a.low, c.axisLow, 1e-9);
        EXPECT_NEAR(a.high, c.axisHigh, 1e-9);
        EXPECT_EQ(a.title, c.title);
    }
}

TEST(ChartView, ValueAxisHeldWhileTheValuesFitIt)
{
    const Quantity q = Quantity::Capacitance;
    const ValueAxis shown = ValueAxisFor(q, 460e-9, 480e-9);  // 459 to 481 nF
    const struct {
        double low, high;  // the values to draw now
        bool held;
    } cases[] = {
        {460e-9, 480e-9, true},   // the same values
        {464e-9, 476e-9, true},   // inside, over half the span
        {470e-9, 472e-9, false},  // inside, but a tenth of it: the labels would say little
        {455e-9, 475e-9, false},  // below it
        {465e-9, 485e-9, false},  // above it
        {4.6e-6, 4.7e-6, false},  // another unit
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const ValueAxis wanted = ValueAxisFor(q, cases[i].low, cases[i].high);
        const ValueAxis drawn = HeldValueAxis(shown, wanted);
        if (cases[i].held) {
            EXPECT_EQ(drawn.low, shown.low);
            EXPECT_EQ(drawn.high, shown.high);
            continue;
        }
        // A new axis in the values' own unit, with room to spare on either side, which the
        // same values then keep.
        EXPECT_EQ(drawn.scale, wanted.scale);
        EXPECT_EQ(drawn.title, wanted.title);
        const double room = (wanted.high - wanted.low) / 20;
        EXPECT_LT(drawn.low, wanted.low - room);
        EXPECT_GT(drawn.high, wanted.high + room);
        const ValueAxis again = HeldValueAxis(drawn, wanted);
        EXPECT_EQ(again.low, drawn.low);
        EXPECT_EQ(again.high, drawn.high);
    }
    // Nothing shown yet: a new axis.
    EXPECT_EQ(HeldValueAxis(ValueAxis{}, shown).title, shown.title);
    // Another quantity never keeps the axis, whatever its numbers.
    const ValueAxis other = ValueAxisFor(Quantity::Inductance, 460e-9, 480e-9);
    EXPECT_EQ(HeldValueAxis(shown, other).title, other.title);
}

TEST(ChartView, ValueAxisFollowsADriftInAFewSteps)
{
    // From 460 nF up by 1 nF a redraw to 700 nF, and back down to 460 nF.
    const Quantity q = Quantity::Capacitance;
    ValueAxis drawn;
    int moves = 0;
    double high = 460;
    for (int step = 0; step <= 480; ++step) {
        high += step <= 240 ? 1 : -1;
        const ValueAxis wanted = ValueAxisFor(q, 460e-9, high * 1e-9);
        const ValueAxis next = HeldValueAxis(drawn, wanted);
        if (next.low != drawn.low || next.high != drawn.high) moves += 1;
        drawn = next;
        EXPECT_LE(drawn.low, wanted.low);
        EXPECT_GE(drawn.high, wanted.high);
    }
    // Each move up gives half the span to spare, and the span grows from 10 to 250 nF: a
    // dozen moves there, and about as many on the way down, where an axis more than twice
    // the span shrinks. A tenth to spare would have moved it twice as often.
    EXPECT_LE(moves, 24);
}

TEST(ChartView, CountAxisHeldWhileTheTallestBarFitsIt)
{
    const struct {
        double shown;
        int most;
        double top;
    } cases[] = {
        {0, 0, 1},     // nothing shown, no records
        {0, 4, 6},     // nothing shown: half as much again
        {6, 5, 6},     // 5 and a tenth fit under 6
        {6, 6, 9},     // 6 and a tenth do not
        {15, 5, 15},   // three times 5.5 is 16.5: held
        {30, 5, 7.5},  // far too tall for 5
        {1, 0, 1},     // no records, as before
    };
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(HeldCountTop(c.shown, c.most), c.top) << c.shown << ", " << c.most;
}

TEST(ChartView, StampsFollowTheTrendAcrossMidnight)
{
    const struct {
        int stamp;
        double near, expected;
    } cases[] = {
        {43210, 43200.5, 43210},               // ten seconds after noon, same day
        {43190, 43200.5, 43190},               // before it
        {5, 86398, 86405},                     // after midnight: the next day
        {86395, 86405, 86395},                 // before midnight, seen from just after it
        {10, 2 * 86400 + 20, 2 * 86400 + 10},  // the third day
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(StampOnTrend(cases[i].stamp, cases[i].near), cases[i].expected);
    }
}

// An earlier recording's start, from its header, on the clock of a trend started on
// 2027-01-04; headers that do not say it give none.
TEST(ChartView, ARecordingStartsOnItsOwnDay)
{
    const struct {
        const char *date, *time;
        bool known;
        double start;
    } cases[] = {
        {"2027-01-04", "06:00:00", true, 21600},
        {"2027-01-03", "23:59:59", true, -1},
        {"2026-12-31", "00:00:00", true, -4 * 86400.0},             // across the year's end
        {"2024-02-28", "12:00:00", true, -1041 * 86400.0 + 43200},  // across a leap day
        {"2027-01-05", "00:00:10", true, 86410},
        {"", "--:--:--", false, 0},  // a file whose header has no start
        {"2027-01-04", "--:--:--", false, 0},
        {"01-04-2027", "06:00:00", false, 0},  // another way of writing a date
        {"2027-02-30", "06:00:00", false, 0},
        {"2027-01-04", "24:00:00", false, 0},
        {"2027-01-04", "6:00:00", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        double start = -999;
        EXPECT_EQ(RecordingStartOnTrend(c.date, c.time, "2027-01-04", &start), c.known);
        if (c.known) {
            EXPECT_DOUBLE_EQ(start, c.start);
        }
    }
}

// The first record of a table that was not taken just now, on a trend whose clock reads
// 72600 (20:10:00 of its first day).
TEST(ChartView, AnEarlierRecordingsFirstRecordIsNeverInTheFuture)
{
    constexpr double kNow = 72600, kDay = 86400;
    const double started[] = {21600, -kDay + 79200, -2 * kDay + 82800};  // 06:00, yesterday 22:00, 23:00 the day before
    const struct {
        const char *what;
        int stamp;
        const double *start;
        double expected;
    } cases[] = {
        {"this morning, no start known", 6 * 3600, nullptr, 21600},
        {"an hour ago, no start known", 19 * 3600 + 600, nullptr, kNow - 3600},
        {"late yesterday, no start known", 22 * 3600, nullptr, 79200 - kDay},
        {"at its start this morning", 6 * 3600, &started[0], 21600},
        {"taken hours after its start", 19 * 3600, &started[0], 68400},
        {"started yesterday evening", 22 * 3600 + 5, &started[1], 79205 - kDay},
        {"started yesterday, first record after midnight", 10, &started[1], 10},
        {"two days ago", 23 * 3600 + 30, &started[2], 82830 - 2 * kDay},
        {"stamped before its start this morning", 5 * 3600, &started[0], 18000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(FirstStampOnTrend(c.stamp, kNow, c.start), c.expected);
    }
}

TEST(ChartView, StatisticsText)
{
    const std::vector<double> set = {468e-9, 470e-9, 472e-9};
    const struct {
        const char *what;
        std::vector<double> values;
        Quantity q;
        const char *expected;
    } cases[] = {
        {"three capacitors", set, Quantity::Capacitance,
         "n  3\nMean  470 nF\nStd. dev.  2 nF\nMin  468 nF\nMax  472 nF\nSpread  0.851 % of mean"},
        {"one record",
         {4.7e3},
         Quantity::Resistance,
         "n  1\nMean  4.7 kohm\nStd. dev.  - (needs two)\nMin  4.7 kohm\nMax  4.7 kohm\nSpread  0 % of mean"},
        {"none", {}, Quantity::Capacitance, "n  0\nNo recorded values of this quantity."},
        // A mean of 0 has no spread in percent.
        {"around zero",
         {-1, 1},
         Quantity::Resistance,
         "n  2\nMean  0 ohm\nStd. dev.  1.4142 ohm\nMin  -1 ohm\nMax  1 ohm\nSpread  - of mean"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StatisticsText(Describe(c.values.data(), c.values.size()), c.q), c.expected);
    }
}

TEST(RecordSeries, ValuesPerQuantityFromTheTexts)
{
    const struct {
        const char *what;
        std::vector<const char *> texts;
        size_t capacitors, resistors;
        Quantity latest;
    } cases[] = {
        {"capacitors", {"470.0 nF", "471.0 nF", "469.0 nF"}, 3, 0, Quantity::Capacitance},
        {"all overloads", {".OL nF", ".OL nF"}, 0, 0, Quantity::None},
        {"a mode change", {"470.0 nF", "4.700 kohm", ".OL kohm"}, 1, 1, Quantity::Resistance},
        {"a single record", {"1.000 uF"}, 1, 0, Quantity::Capacitance},
        {"timeouts and gaps", {"Timeout", "---", "470.0 nF"}, 1, 0, Quantity::Capacitance},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordSeries s;
        for (size_t i = 0; i < c.texts.size(); ++i) s.Add(static_cast<double>(i), c.texts[i]);
        EXPECT_EQ(s.points().size(), c.texts.size());
        EXPECT_EQ(s.ValuesOf(Quantity::Capacitance).size(), c.capacitors);
        EXPECT_EQ(s.StatisticsOf(Quantity::Capacitance).n, c.capacitors);
        EXPECT_EQ(s.ValuesOf(Quantity::Resistance).size(), c.resistors);
        EXPECT_EQ(s.Latest(), c.latest);
    }
}

TEST(RecordSeries, TruncatingCountsTheKeptRowsAgain)
{
    RecordSeries s;
    for (const char *text : {"468.0 nF", "470.0 nF", "472.0 nF", "900.0 nF"}) s.Add(0, text);
    s.Truncate(3);
    const Statistics st = s.StatisticsOf(Quantity::Capacitance);
    EXPECT_EQ(st.n, 3u);
    EXPECT_NEAR(st.max, 472e-9, 1e-15);
    EXPECT_NEAR(st.mean, 470e-9, 1e-15);
    s.Add(1, "480.0 nF");
    EXPECT_EQ(s.ValuesOf(Quantity::Capacitance).back(), 480e-9);
    EXPECT_EQ(s.StatisticsOf(Quantity::Capacitance).n, 4u);
    s.Truncate(0);
    EXPECT_TRUE(s.points().empty());
    EXPECT_EQ(s.StatisticsOf(Quantity::Capacitance).n, 0u);
}

TEST(ChartView, LinesOfTheSortingLimits)
{
    const auto limits = [](bool on, double nominal, std::vector<Band> bands) {
        Limits l;
        l.on = on;
        l.nominal = nominal;
        l.bins = static_cast<int>(bands.size());
        for (size_t i = 0; i < bands.size(); ++i) l.band[i] = bands[i];
        return l;
    };
    const struct {
        const char *what;
        Limits limits;
        bool on;
        double outer_low, outer_high, tight_low, tight_high;
        std::vector<double> edges;
    } cases[] = {
        {"three nested bands",
         limits(true, 100, {{-1, 1}, {-5, 5}, {-10, 10}}),
         true,
         90,
         110,
         99,
         101,
         {90, 95, 99, 101, 105, 110}},
        // Equal widths: the lowest bin's band is the one shaded.
        {"side by side", limits(true, 100, {{-4, 0}, {0, 4}}), true, 96, 104, 96, 100, {96, 100, 104}},
        {"the tightest band later",
         limits(true, 1000, {{-20, 20}, {-2, 3}}),
         true,
         800,
         1200,
         980,
         1030,
         {800, 980, 1030, 1200}},
        {"sorting off", limits(false, 100, {{-1, 1}}), false, 0, 0, 0, 0, {}},
        {"no bins", limits(true, 100, {}), false, 0, 0, 0, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LimitLines l = LimitLinesOf(c.limits);
        EXPECT_EQ(l.on, c.on);
        if (!c.on) continue;
        EXPECT_DOUBLE_EQ(l.nominal, c.limits.nominal);
        EXPECT_DOUBLE_EQ(l.outer_low, c.outer_low);
        EXPECT_DOUBLE_EQ(l.outer_high, c.outer_high);
        EXPECT_DOUBLE_EQ(l.tight_low, c.tight_low);
        EXPECT_DOUBLE_EQ(l.tight_high, c.tight_high);
        ASSERT_EQ(l.edges.size(), c.edges.size());
        for (size_t i = 0; i < c.edges.size(); ++i) EXPECT_NEAR(l.edges[i], c.edges[i], 1e-9);
    }
}
