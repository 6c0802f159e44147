#include "plots/trend.h"

#include <algorithm>
#include <cmath>
#include <iterator>

TrendTrace &Trend::TraceFor(int quantity)
{
    if (traces_.empty() || traces_.back().quantity != quantity) {
        traces_.push_back(TrendTrace{quantity, {}, {}});
        broken_ = true;
    }
    return traces_.back();
}

void Trend::AddReading(double t, int quantity, double v)
{
    TrendTrace &trace = TraceFor(quantity);
    if (broken_ || trace.segments.empty()) {
        trace.segments.emplace_back();
        broken_ = false;
    }
    trace.segments.back().push_back({t, v});
    ++readings_;
    changed = true;
    if (readings_ > keep_) ThinOlderHalf();
}

void Trend::AddRecord(double t, int quantity, double v)
{
    TraceFor(quantity).records.push_back({t, v});
    changed = true;
}

void Trend::Clear()
{
    traces_.clear();
    readings_ = 0;
    broken_ = false;
    changed = true;
}

std::vector<TrendPoint> ThinPoints(const std::vector<TrendPoint> &points, double from, double to, int buckets)
{
    const auto begin =
        std::lower_bound(points.begin(), points.end(), from, [](const TrendPoint &p, double t) { return p.t < t; });
    const auto end = std::upper_bound(begin, points.end(), to, [](double t, const TrendPoint &p) { return t < p.t; });
    if (buckets < 1 || end - begin <= 2 || to <= from) return {begin, end};
    std::vector<TrendPoint> thin;
    thin.reserve(std::min(2 * static_cast<size_t>(buckets), static_cast<size_t>(end - begin)) + 1);
    const double slice = (to - from) / buckets;
    for (auto it = begin; it != end;) {
        const double bucketEnd = from + (std::floor((it->t - from) / slice) + 1) * slice;
        auto low = it, high = it;
        // The point that opened the slice always belongs to it, however the division rounds.
        for (++it; it != end && it->t < bucketEnd; ++it) {
            if (it->v < low->v) low = it;
            if (it->v > high->v) high = it;
        }
        if (low == high) {
            thin.push_back(*low);
        } else {
            thin.push_back(low->t < high->t ? *low : *high);
            thin.push_back(low->t < high->t ? *high : *low);
        }
    }
    // The line ends at the newest reading, where the live display's value is.
    if (thin.back().t < std::prev(end)->t) thin.push_back(*std::prev(end));
    return thin;
}

// Halves the detail of the older half of the readings: a pair of the lowest and highest
// value stands for every four readings there.
void Trend::ThinOlderHalf()
{
    size_t toThin = readings_ / 2;
    readings_ = 0;
    for (TrendTrace &trace : traces_) {
        for (auto &segment : trace.segments) {
            if (toThin > 0 && segment.size() > 4) {
                const size_t count = std::min(toThin, segment.size());
                toThin -= count;
                std::vector<TrendPoint> older(segment.begin(), segment.begin() + static_cast<long>(count));
                const int buckets = static_cast<int>(std::max<size_t>(1, count / 4));
                std::vector<TrendPoint> thin = ThinPoints(older, older.front().t, older.back().t, buckets);
                thin.insert(thin.end(), segment.begin() + static_cast<long>(count), segment.end());
                segment = std::move(thin);
            }
            readings_ += segment.size();
        }
    }
    // Segments too short to thin (a meter that falls silent every few readings) go, oldest
    // first, so that no reading costs a pass over them all.
    for (TrendTrace &trace : traces_) {
        while (readings_ > keep_ * 3 / 4 && !trace.segments.empty()) {
            readings_ -= trace.segments.front().size();
            trace.segments.erase(trace.segments.begin());
        }
    }
}
