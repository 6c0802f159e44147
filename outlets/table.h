// The record table's outlet: what the window shows, handed over from the capture's thread
// to the window's. Records and new recordings wait in the order they came, the readings as
// points for the trend, and the state as the capture last left it; the window takes them
// all at once, a few times a second. Only copying happens under the lock, so the capture
// never waits for the window, and the window never holds the capture.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/outlet.h"

// A change of the record table.
struct TableChange {
    enum Kind { kRecord, kRestart } kind = kRecord;
    Record record;                           // kRecord: the record to append
    std::shared_ptr<const TableStore> rows;  // kRestart: the records of a loaded file; null for none
};

// A reading on the trend: its monotonic time and SI value, or a gap (the meter fell silent,
// an overload) where the line breaks.
struct LivePoint {
    std::int64_t ms = 0;
    int quantity = 0;  // Quantity of the value
    double si = 0.0;
    bool gap = false;
};

// Everything handed over since the last take.
struct TableTake {
    std::vector<TableChange> changes;
    std::vector<LivePoint> points;
    unsigned long points_dropped = 0;  // readings that found the points full since the start
    bool has_state = false;
    CaptureState state;  // as it stood after the last change taken
};

class TableOutlet : public CaptureOutlet {
public:
    // At most most_points readings wait; the older half makes room (the trend shows fewer).
    explicit TableOutlet(size_t most_points = 4096);

    void OnReading(const Reading &reading, const Judgement &judgement, const Moment &at) override;
    void OnRecord(const Record &record, const RecordHeader &header, unsigned count) override;
    void OnRestart(const RecordHeader &header, const std::shared_ptr<const TableStore> &rows) override;
    void OnEvent(const CaptureEvent &event) override;
    void OnState(const CaptureState &state) override;

    // The window's side: moves what waits into *take (its vectors are reused).
    void Take(TableTake *take);

private:
    const size_t most_points_;
    std::mutex lock_;
    // Changes wait here until the step that made them ends with its state, so that a take
    // finds the table's changes and the state always in step.
    std::vector<TableChange> step_;
    TableTake waiting_;
};
