// The rules of a capture, with no thread, no device and no clock of its own: frame texts as
// the line reads them, the passing of time and the operator's commands go in, each with its
// moment; readings, records and changes of the recording go out to the outlets, in order.
// The same inputs give the same records, whichever program drives it.
//
//   Interval  Start takes no record; the run then takes one every interval on the monotonic
//             clock, stamped one interval after the last (its hours go on past 24). Stop, a
//             full buffer or the meter's silence ends it.
//   Auto      a frame that differs from the baseline (another mode, frequency or range, 100
//             counts or more away, an overload, a capacitance below 50 counts) becomes the
//             new baseline; the second settled frame after it takes the record, stamped with
//             the time its own frame was read. It is not taken again until the reading changes.
//   Manual    each command takes the latest reading, stamped with the time of the command.
//
// The watchdog ticks once a second from the first opening of the line: the second tick
// without an accepted frame shows the time-out and ends an Interval run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/moment.h"
#include "capture/outlet.h"
#include "capture/state.h"
#include "record/layout.h"
#include "sorting/sorting.h"
#include "store/tablestore.h"

struct CaptureOptions {
    // ombrel-log's way: an Interval run starts when the meter is first heard, and after the
    // meter's silence (which ends it) resumes when it is heard again.
    bool run_when_heard = false;
};

class CaptureCore {
public:
    explicit CaptureCore(CaptureOptions options = {});

    // Outlets hear of everything from then on, in the order they were added.
    void AddOutlet(CaptureOutlet *outlet);
    void RemoveOutlet(CaptureOutlet *outlet);
    const CaptureState &state() const { return s_; }

    // The line.
    void LineOpened(const Moment &now);
    void LineClosed();  // closed, or it would not open
    void LineGone(const Moment &now, const std::string &why);
    void LineBack(const Moment &now);
    // total bytes lost so far by the line's input queue.
    void BytesLost(unsigned long total, const Moment &now);
    // One text as a read of the line returned it, read at read_at. False when the frame was
    // rejected; a text shorter than kFrameMinLength is counted and rejected.
    bool FrameText(const char *text, const Moment &read_at);

    // Runs what has come due by now: records of the Interval run, ticks of the watchdog.
    void Advance(const Moment &now);
    // The monotonic time (ms) when something next comes due; INT64_MAX for nothing.
    std::int64_t NextDue() const;

    // The operator's commands, as the window's menu and setup popup give them.
    void ApplyRecordMode(int m);
    void NewRecord();
    void StartRecord(const Moment &now);
    void StopRecord(const Moment &now);
    void ResumeRecord(const Moment &now);
    void ManualRecord(const Moment &now);
    // During an Interval run the next record comes one new interval after the last (at
    // once when that time has passed), and the run keeps the new period.
    void ChangeInterval(unsigned seconds, const Moment &now);
    void SetBufferSize(unsigned records);
    void SetLimits(const Limits &limits);
    // Appends the latest reading, stamped seconds on date, as the recording's next record
    // and counts it; the callers stamp the recording's start or end.
    void InsertRecord(int seconds, const char *date);
    // The reading and the Auto rule's baseline as a capture starts with them: no reading yet.
    void ForgetReading();
    // A recording loaded from a record file takes the place of the one held: its header,
    // its count (rows holds its records) and a buffer large enough for them. A header mode
    // below 0 keeps the mode.
    void Adopt(const RecordHeader &header, unsigned count, const std::shared_ptr<const TableStore> &rows);

    // Tells the outlets the state when a step changed it, and returns whether it did; the
    // driver calls it once a step.
    bool Settle();

private:
    // Stamps and counts one record of reading; the caller stamps the recording and emits it.
    Record Take(const Reading &reading, int seconds, const char *date);
    bool BufferFull() const;
    void AutoCapture(const Moment &at);
    bool Settled(const Reading &reading) const;
    void StampFirstRecord(const Moment &now);
    void EndFullRecording(const Moment &now);
    void RunFrom(const Moment &now);
    void EndRunOnTimeout(const Moment &now);
    void WatchdogTick(const Moment &now);
    void IntervalTick(const Moment &now);
    // What the outlets hear: a record, a new recording, a changed header, an event.
    void Emit(const Record &record);
    void Restarted(const std::shared_ptr<const TableStore> &rows);
    void TellHeader();
    void Tell(CaptureEvent::Kind kind, const Moment &at, std::string text = "", unsigned long count = 0);

    CaptureOptions options_;
    CaptureState s_;
    RecordHeader told_;  // the header as the outlets last heard it
    std::vector<CaptureOutlet *> outlets_;
    bool changed_ = true;
    bool heard_ = false;              // a frame was accepted since the line opened
    bool silent_ = false;             // the meter fell silent (or the line went) since
    std::int64_t tick_next_ = 0;      // the Interval run's next record, while it runs
    std::int64_t tick_last_ = 0;      // the run's start or last record
    char run_date_[kDateRoom] = "";   // the day an Interval run's stamps count from
    std::int64_t watchdog_next_ = 0;  // the watchdog's next tick; 0 before the line opened
};
