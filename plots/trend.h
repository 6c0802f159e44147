// The live trend: the main value of each accepted reading over time, and a mark at each
// record taken. A change of quantity (a capacitance after an inductance) starts a new trace
// rather than mixing units; a meter gone silent leaves a gap, so a trace is cut into
// segments there. Old readings are thinned (the lowest and highest of every few kept), so
// "all" still shows the whole run while memory stays bounded.
#pragma once

#include <cstddef>
#include <vector>

struct TrendPoint {
    double t;  // seconds from the start of the trend
    double v;  // the value in SI units
};

struct TrendTrace {
    int quantity = 0;                               // what the values measure, as the caller numbers it
    std::vector<std::vector<TrendPoint>> segments;  // lines, each without a gap
    std::vector<TrendPoint> records;                // the records taken while this trace ran
};

class Trend {
public:
    // keep: how many readings are kept at full detail before the older half is thinned.
    explicit Trend(size_t keep = 200000) : keep_(keep < 16 ? 16 : keep) {}

    void AddReading(double t, int quantity, double v);
    void AddRecord(double t, int quantity, double v);
    // The meter went silent: the next reading starts a new segment.
    void Break() { broken_ = true; }
    void Clear();

    const std::vector<TrendTrace> &traces() const { return traces_; }
    size_t readings() const { return readings_; }
    // Set by every change; the chart clears it when it has drawn them.
    bool changed = false;

private:
    TrendTrace &TraceFor(int quantity);
    void ThinOlderHalf();

    std::vector<TrendTrace> traces_;
    size_t keep_;
    size_t readings_ = 0;  // points in all segments
    bool broken_ = false;
};

// The points of a line that fall in [from, to], thinned to the lowest and the highest of
// each of `buckets` equal time slices, in time order: what a line `buckets` pixels wide can
// show, and the newest point, so that the line ends where the readings do. Points outside
// the window are left out; a slice holding two points or fewer keeps them as they are. The
// slices divide the whole window, so the first seconds of a long window are drawn with no
// more points than the pixels they cover.
std::vector<TrendPoint> ThinPoints(const std::vector<TrendPoint> &points, double from, double to, int buckets);
