/*
 * Gathers what the capture reports until the window takes it. Readings and gaps go straight into
 * waiting_ under the lock, while records and restarts collect in step_ without it, until OnState
 * moves them over together with the state. Since step_ has no lock, the callbacks that touch it
 * must come from one thread.
 */
#include "outlets/table.h"

#include <cstddef>
#include <utility>

TableOutlet::TableOutlet(size_t most_points) : most_points_(most_points) {}

void TableOutlet::OnReading(const Reading &reading, const Judgement &, const Moment &at)
{
    LivePoint point;
    point.ms = at.ms;
    point.quantity = static_cast<int>(reading.si.quantity);
    point.si = reading.si.si;
    point.gap = !reading.si.present;
    const std::lock_guard<std::mutex> hold(lock_);
    // With 4096 points waiting, the next reading erases the oldest 2048, counts them as dropped
    // and leaves 2049.
    if (waiting_.points.size() >= most_points_) {
        // The older half goes at once, so that a window away for long costs no more a frame.
        const size_t half = waiting_.points.size() / 2;
        waiting_.points.erase(waiting_.points.begin(), waiting_.points.begin() + static_cast<std::ptrdiff_t>(half));
        waiting_.points_dropped += half;
    }
    waiting_.points.push_back(point);
}

void TableOutlet::OnRecord(const Record &record, const RecordHeader &, unsigned)
{
    TableChange change;
    change.record = record;
    step_.push_back(std::move(change));
}

void TableOutlet::OnRestart(const RecordHeader &, const std::shared_ptr<const TableStore> &rows)
{
    TableChange change;
    change.kind = TableChange::kRestart;
    change.rows = rows;
    step_.push_back(std::move(change));
}

void TableOutlet::OnEvent(const CaptureEvent &event)
{
    if (event.kind != CaptureEvent::kSilent && event.kind != CaptureEvent::kLineGone) return;
    LivePoint gap;
    gap.ms = event.at.ms;
    gap.gap = true;
    const std::lock_guard<std::mutex> hold(lock_);
    waiting_.points.push_back(gap);
}

void TableOutlet::OnState(const CaptureState &state)
{
    const std::lock_guard<std::mutex> hold(lock_);
    // Changes and state move under one lock, so a take sees both or neither.
    for (TableChange &change : step_) waiting_.changes.push_back(std::move(change));
    step_.clear();
    waiting_.state = state;
    waiting_.has_state = true;
}

void TableOutlet::Take(TableTake *take)
{
    // Emptied before the lock is held; the swap then gives these vectors to waiting_ to fill next.
    take->changes.clear();
    take->points.clear();
    const std::lock_guard<std::mutex> hold(lock_);
    std::swap(take->changes, waiting_.changes);
    std::swap(take->points, waiting_.points);
    // A running total: a take does not reset it.
    take->points_dropped = waiting_.points_dropped;
    take->has_state = waiting_.has_state;
    if (waiting_.has_state) take->state = waiting_.state;
}
