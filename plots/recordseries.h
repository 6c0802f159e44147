// The recorded primary values behind the charts, one entry per row of the record table in
// its order: the record's place on the trend's clock and its value read back from the
// value text. Kept per quantity, so that the histogram and the statistics of one quantity
// follow each record without reading the whole table again.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "values/values.h"

struct RecordPoint {
    double t = 0;  // seconds on the trend's clock
    double v = 0;  // SI value; meaningless when !present
    Quantity quantity = Quantity::None;
    bool present = false;  // false for an overload mark, "---" or any unreadable text
};

class RecordSeries {
public:
    // Appends the record of the next row.
    void Add(double t, std::string_view valueText);
    // Keeps the first rows records only (all when rows is larger).
    void Truncate(size_t rows);

    const std::vector<RecordPoint> &points() const { return points_; }
    // The values of quantity q, in row order, and their statistics.
    const std::vector<double> &ValuesOf(Quantity q) const { return values_[Index(q)]; }
    Statistics StatisticsOf(Quantity q) const { return stats_[Index(q)].result(); }
    // The quantity of the last record with a value; None when there is none.
    Quantity Latest() const;

private:
    static size_t Index(Quantity q) { return static_cast<size_t>(q); }
    void Count(const RecordPoint &p);

    std::vector<RecordPoint> points_;
    std::vector<double> values_[4];
    StatisticsAccumulator stats_[4];
};
