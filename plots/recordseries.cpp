/*
 * Reads each record's text into a point and files present values by quantity; Add and Truncate
 * both go through Count, so values and statistics stay in step with the rows.
 */
#include "plots/recordseries.h"

void RecordSeries::Count(const RecordPoint &p)
{
    if (!p.present) return;
    values_[Index(p.quantity)].push_back(p.v);
    stats_[Index(p.quantity)].add(p.v);
}

void RecordSeries::Add(double t, std::string_view valueText)
{
    const ValueNumber n = ReadValueText(valueText);
    RecordPoint p;
    p.t = t;
    p.present = n.present;
    p.v = n.si;
    p.quantity = n.quantity;
    // Stored even when no value was read, because Truncate counts rows, not values.
    points_.push_back(p);
    Count(p);
}

void RecordSeries::Truncate(size_t rows)
{
    // Without this, resize would append empty points when rows is larger.
    if (rows >= points_.size()) return;
    points_.resize(rows);
    // A running sum cannot take a value back: the counts start again from the rows kept.
    for (auto &v : values_) v.clear();
    for (auto &s : stats_) s = StatisticsAccumulator{};
    for (const RecordPoint &p : points_) Count(p);
}

Quantity RecordSeries::Latest() const
{
    for (auto it = points_.rbegin(); it != points_.rend(); ++it)
        if (it->present) return it->quantity;
    return Quantity::None;
}
