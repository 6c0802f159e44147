/*
 * Tests the histogram's bins and the trend's storage and thinning, without drawing anything. The
 * table-driven cases give exact results where these can be worked out by hand, and the loops below
 * them check rules that hold for every case, such as no finite value lost and times strictly
 * rising. The Trend tests feed readings in time order and then look at the traces, segments and
 * counts that come out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plots/histogram.h"
#include "plots/trend.h"

namespace {

// Both ends are included, so Range(1, 100) holds 100 values.
std::vector<double> Range(int from, int to)
{
    std::vector<double> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

}  // namespace

TEST(Histogram, RoundWidths)
{
    const struct {
        double w, atLeast, expected;
    } cases[] = {
        {21.3, 1, 20},  {0.7, 0.1, 0.5}, {0.8, 0.1, 1},       {3.1, 1, 2}, {3.2, 1, 5}, {4.7e-10, 4.7e-10, 5e-10},
        {21.3, 30, 50}, {1, 1.5, 2},     {7e-9, 1e-12, 5e-9},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(RoundWidth(cases[i].w, cases[i].atLeast), cases[i].expected);
    }
}

TEST(Histogram, BinsFromTheData)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A thousand values between 1 and 1.006 and one at 1000: the quartiles alone would ask for a
    // tiny width. The range of 999 over 59 bins needs at least 16.9, which rounds to the expected
    // 20.
    std::vector<double> outlier(1000, 1.0);
    for (size_t i = 0; i < outlier.size(); ++i) outlier[i] += 1e-3 * static_cast<double>(i % 7);
    outlier.push_back(1000);
    // For 1, 2, 2, 3 the quartiles are 1.75 and 2.25, so the rule gives 1 / cbrt(4) = 0.63,
    // rounded to 0.5.
    const struct {
        std::vector<double> values;
        double first, width;
        std::vector<int> counts;  // empty: only the invariants are checked
    } cases[] = {
        {{}, 0, 0, {}},
        {{nan, inf, -inf}, 0, 0, {}},
        {{470e-9}, 469.75e-9, 5e-10, {1}},  // one bin around a single value
        {{0, 0, 0}, -0.5, 1, {3}},
        // 1..100: 2 IQR / cbrt(100) = 21.3, so bins of 20 from 0.
        {Range(1, 100), 0, 20, {19, 20, 20, 20, 20, 1}},
        {{1, 2, nan, 2, 3}, 1, 0.5, {1, 0, 2, 0, 1}},
        // One far value: the range still fits in the largest number of bins.
        {outlier, 0, 20, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Histogram h = MakeHistogram(cases[i].values);
        // The absolute part of the tolerance is for an expected edge of 0, where the relative part
        // vanishes.
        EXPECT_NEAR(h.first, cases[i].first, 1e-9 * std::fabs(cases[i].first) + 1e-15);
        EXPECT_DOUBLE_EQ(h.width, cases[i].width);
        if (!cases[i].counts.empty()) {
            EXPECT_EQ(h.counts, cases[i].counts);
        }
        EXPECT_LE(h.counts.size(), static_cast<size_t>(kMaxHistogramBins));
        int finite = 0, counted = 0;
        for (double v : cases[i].values) {
            if (!std::isfinite(v)) continue;
            ++finite;
            // MakeHistogram clamps bin numbers, so a value outside the bins would still be
            // counted; these two checks notice it where the sum below would not.
            EXPECT_GE(v, h.first);
            EXPECT_LT(v, h.first + h.width * static_cast<double>(h.counts.size())) << v;
        }
        for (int c : h.counts) counted += c;
        EXPECT_EQ(counted, finite);
    }
}

TEST(Trend, TracesSegmentsAndRecords)
{
    Trend trend;
    trend.AddReading(0.0, 1, 470e-9);
    trend.AddReading(0.1, 1, 471e-9);
    trend.AddRecord(0.1, 1, 471e-9);
    // A break ends the segment but not the trace: the reading at 3.0 has the same quantity and
    // opens the second segment of the first trace.
    trend.Break();  // the meter fell silent
    trend.AddReading(3.0, 1, 472e-9);
    trend.AddReading(3.1, 2, 10e-3);  // another quantity: a new trace, not mixed units
    trend.AddRecord(3.1, 2, 10e-3);
    trend.AddReading(3.2, 1, 473e-9);  // and back: a third trace, in time order
    ASSERT_EQ(trend.traces().size(), 3u);
    const TrendTrace &first = trend.traces()[0];
    EXPECT_EQ(first.quantity, 1);
    ASSERT_EQ(first.segments.size(), 2u);
    EXPECT_EQ(first.segments[0].size(), 2u);
    EXPECT_EQ(first.segments[1].size(), 1u);
    ASSERT_EQ(first.records.size(), 1u);
    EXPECT_DOUBLE_EQ(first.records[0].t, 0.1);
    EXPECT_EQ(trend.traces()[1].quantity, 2);
    EXPECT_EQ(trend.traces()[1].records.size(), 1u);
    EXPECT_EQ(trend.traces()[2].segments.size(), 1u);
    // Only the five AddReading calls count here; the two records do not.
    EXPECT_EQ(trend.readings(), 5u);
    EXPECT_TRUE(trend.changed);
    trend.Clear();
    EXPECT_TRUE(trend.traces().empty());
    EXPECT_EQ(trend.readings(), 0u);
}

TEST(Trend, OldReadingsAreThinnedKeepingTheirExtremes)
{
    Trend trend(1000);
    // Both spikes come early, among the readings that thinning has to reduce, and each lasts a
    // single reading, so keeping every other point or averaging could lose them.
    for (int i = 0; i < 5000; ++i) trend.AddReading(i * 0.02, 1, i == 100 ? 5.0 : (i == 200 ? -5.0 : 1.0));
    EXPECT_LE(trend.readings(), 1000u);
    const auto &points = trend.traces()[0].segments[0];
    EXPECT_DOUBLE_EQ(points.front().t, 0.0);
    EXPECT_DOUBLE_EQ(points.back().t, 4999 * 0.02) << "the newest reading is kept as it is";
    // Starting from 0 is harmless, as only the spikes themselves can bring these to 5 and -5.
    double high = 0, low = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        high = std::max(high, points[i].v);
        low = std::min(low, points[i].v);
        if (i > 0) {
            EXPECT_LT(points[i - 1].t, points[i].t);
        }
    }
    EXPECT_EQ(high, 5.0) << "a spike survives thinning";
    EXPECT_EQ(low, -5.0);

    Trend gappy(100);  // segments too short to thin still keep memory bounded
    // A break after every third reading makes over 600 segments of at most three points, so the
    // limit of 100 cannot be met by thinning inside segments.
    for (int i = 0; i < 2000; ++i) {
        gappy.AddReading(i, 1, 1.0);
        if (i % 3 == 2) gappy.Break();
    }
    EXPECT_LE(gappy.readings(), 100u);
}

TEST(Trend, ThinningAWindowForDrawing)
{
    std::vector<TrendPoint> points;
    // One point a second, all 0 except for a spike at 42, which the window from 10 to 19 leaves
    // out.
    for (int i = 0; i < 100; ++i) points.push_back({static_cast<double>(i), i == 42 ? 9.0 : 0.0});
    const struct {
        double from, to;
        int buckets;
        size_t most;
        bool keepsSpike;
    } cases[] = {
        {0, 99, 100, 100, true},   // few enough points: all of them
        {10, 19, 100, 10, false},  // a window: only its points
        {0, 99, 10, 22, true},     // thinned: at most two a slice, the spike kept
        {0, 999, 100, 22, true},   // a window ten times longer than its points: its slices
        {200, 300, 10, 0, false},  // nothing in the window
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto thin = ThinPoints(points, cases[i].from, cases[i].to, cases[i].buckets);
        EXPECT_LE(thin.size(), cases[i].most);
        bool spike = false;
        for (size_t k = 0; k < thin.size(); ++k) {
            EXPECT_GE(thin[k].t, cases[i].from);
            EXPECT_LE(thin[k].t, cases[i].to);
            if (k > 0) {
                EXPECT_LT(thin[k - 1].t, thin[k].t);
            }
            // The exact comparison holds only if thinning passes on original points rather than
            // averages.
            spike |= thin[k].v == 9.0;
        }
        EXPECT_EQ(spike, cases[i].keepsSpike);
        // The window past the data yields no points, and back() must not be called on an empty
        // vector. Elsewhere the last point is at 99 or at the window's end, whichever comes first:
        // 19 for the window from 10 to 19.
        if (!thin.empty()) {
            EXPECT_EQ(thin.back().t, std::min(99.0, cases[i].to)) << "the line ends at the newest point";
        }
    }
}
