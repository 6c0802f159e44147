/*
 * Turns frames, passing time and commands into changes of one shared state, s_, and tells the
 * outlets of them within the same call. Two deadlines, tick_next_ for the Interval run and
 * watchdog_next_ for the watchdog, are worked off by Advance in the order they fall due. Records
 * of every mode pass through Take, which stamps and counts, and then Emit. An interval record
 * takes whatever reading is held when its tick runs, so a driver has to call Advance up to a
 * moment before it passes in that moment's frame or command. Settle then reports the state once
 * for the whole step.
 */
#include "capture/core.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "reading/frame.h"

namespace {

constexpr double kSettleTolerance = 100.0;  // counts; 99 still settles
constexpr double kSmallCapacitance = 50.0;  // counts; capacitance below this never settles

constexpr std::int64_t kWatchdogPeriod = 1000;  // ms between the watchdog's ticks
constexpr std::int64_t kNever = INT64_MAX;
// How soon an overdue record is taken after a change of interval.
constexpr std::int64_t kSoon = 10;  // ms

constexpr int kDay = 86400;

// Seconds from the time of day stamp to the time of day now, across midnight either way:
// from -43199 to 43200.
int SecondsSince(int stamp, int now)
{
    // The remainder of a negative difference is negative, so a day is added and the remainder
    // taken again. Stamp 86395 and now 3 give -86392, then 8. A stamp past 24 hours works too.
    const int since = ((now - stamp) % kDay + kDay) % kDay;
    return since > kDay / 2 ? since - kDay : since;
}

// The array's size comes from its type, so a text too long for the field is cut and still ends in
// a null.
template <size_t N>
void Put(char (&field)[N], const char *text)
{
    std::snprintf(field, N, "%s", text);
}

// The moment of something due at ms and run at now, a little later: what is due is dated
// when it was due, whatever kept the capture from it.
Moment DueAt(const Moment &now, std::int64_t ms)
{
    // Advance at 9000 ms for a tick due at 3000 ms takes 6 s off the time of day, so a run that
    // ended in a long wait shows the right end.
    Moment at = now;
    if (ms < now.ms) {
        at.ms = ms;
        at.seconds = now.seconds - static_cast<int>((now.ms - ms) / 1000);
    }
    return at;
}

Judgement JudgeReading(const Limits &limits, const Reading &r)
{
    return JudgeValue(limits, r.si, r.q_text, r.df_text);
}

}  // namespace

CaptureCore::CaptureCore(CaptureOptions options) : options_(options)
{
    s_.header.mode = s_.RecordMode;
    s_.header.interval = s_.interval;
    told_ = s_.header;
}

void CaptureCore::AddOutlet(CaptureOutlet *outlet)
{
    // The pointer is not owned: the outlet must live until it is removed. It must not add or
    // remove outlets while it is being told something, as the callers are looping over this
    // vector.
    outlets_.push_back(outlet);
}

void CaptureCore::RemoveOutlet(CaptureOutlet *outlet)
{
    std::erase(outlets_, outlet);
}

void CaptureCore::Tell(CaptureEvent::Kind kind, const Moment &at, std::string text, unsigned long count)
{
    const CaptureEvent event{kind, at, std::move(text), count};
    for (CaptureOutlet *o : outlets_) o->OnEvent(event);
}

void CaptureCore::TellHeader()
{
    // Mode and interval live in s_ and are copied into the header first, so a change of either
    // shows in the comparison with told_.
    s_.header.mode = s_.RecordMode;
    s_.header.interval = s_.interval;
    if (s_.header == told_) return;
    told_ = s_.header;
    for (CaptureOutlet *o : outlets_) o->OnHeader(s_.header, s_.record_counter);
}

// Callers fill in the header, count and interval before this call, since the outlets get them
// here. rows is null for a recording that starts empty.
void CaptureCore::Restarted(const std::shared_ptr<const TableStore> &rows)
{
    s_.generation += 1;
    s_.header.mode = s_.RecordMode;
    s_.header.interval = s_.interval;
    told_ = s_.header;
    for (CaptureOutlet *o : outlets_) o->OnRestart(s_.header, rows);
}

void CaptureCore::Emit(const Record &record)
{
    s_.header.mode = s_.RecordMode;
    s_.header.interval = s_.interval;
    // The record carries the header with it, so told_ is brought up to date and a TellHeader that
    // follows stays quiet unless something changes again.
    told_ = s_.header;
    for (CaptureOutlet *o : outlets_) o->OnRecord(record, s_.header, s_.record_counter);
}

bool CaptureCore::Settle()
{
    if (!changed_) return false;
    changed_ = false;
    for (CaptureOutlet *o : outlets_) o->OnState(s_);
    return true;
}

// The line.

void CaptureCore::LineOpened(const Moment &now)
{
    changed_ = true;
    // The watchdog starts with the first line and then never stops.
    if (watchdog_next_ == 0) watchdog_next_ = now.ms + kWatchdogPeriod;
    s_.link = LinkState::kOpen;
    // A newly opened line starts afresh: its first accepted frame is told as kHeard, not as
    // kHeardAgain.
    heard_ = false;
    silent_ = false;
}

// A run is not ended here; it goes on until the watchdog has counted two ticks without a frame.
void CaptureCore::LineClosed()
{
    changed_ = true;
    s_.link = LinkState::kNotOpen;
}

void CaptureCore::LineGone(const Moment &now, const std::string &why)
{
    changed_ = true;
    s_.link = LinkState::kGone;
    // Once the meter was heard, the loss counts as its silence: the watchdog does not tell kSilent
    // on top, and the next accepted frame is told as kHeardAgain.
    silent_ = heard_;
    if (s_.recording) EndRunOnTimeout(now);
    Tell(CaptureEvent::kLineGone, now, why);
    TellHeader();
}

void CaptureCore::LineBack(const Moment &now)
{
    changed_ = true;
    s_.link = LinkState::kOpen;
    Tell(CaptureEvent::kLineBack, now);
}

void CaptureCore::BytesLost(unsigned long total, const Moment &now)
{
    // total is a running sum, not an increase, so the same number again is no news.
    if (total == s_.lost_bytes) return;
    changed_ = true;
    s_.lost_bytes = total;
    Tell(CaptureEvent::kBytesLost, now, "", total);
}

bool CaptureCore::FrameText(const char *text, const Moment &read_at)
{
    changed_ = true;
    s_.texts += 1;
    Reading r;
    // The text is already counted at this point. A rejected one leaves the reading and the
    // time-out count alone, so noise on the line does not keep a run alive.
    if (std::strlen(text) < static_cast<size_t>(kFrameMinLength) || !DecodeFrame(text, &r)) return false;
    // These three must be read before the flags below are overwritten; ever tells a first start
    // from a resumption.
    const bool first = !heard_;
    const bool again = heard_ && silent_;
    const bool ever = s_.link_alive;
    heard_ = true;
    silent_ = false;
    s_.reading = r;
    s_.frames += 1;
    s_.last_frame_ms = read_at.ms;
    s_.live = JudgeReading(s_.limits, r);
    s_.rs232_timeout = 0;
    s_.link_alive = true;
    s_.link = LinkState::kReceiving;
    if (first) Tell(CaptureEvent::kHeard, read_at);
    if (again) Tell(CaptureEvent::kHeardAgain, read_at);
    for (CaptureOutlet *o : outlets_) o->OnReading(s_.reading, s_.live, read_at);
    // link_alive has to be true by now, because StartRecord and ResumeRecord refuse without it.
    // After ForgetReading the next frame starts a new run instead of resuming.
    if (options_.run_when_heard && s_.RecordMode == 0 && !s_.recording) {
        if (ever)
            ResumeRecord(read_at);
        else
            StartRecord(read_at);
    }
    AutoCapture(read_at);
    TellHeader();
    return true;
}

// Time.

std::int64_t CaptureCore::NextDue() const
{
    std::int64_t due = kNever;
    if (s_.recording && tick_next_ < due) due = tick_next_;
    if (watchdog_next_ > 0 && watchdog_next_ < due) due = watchdog_next_;
    return due;
}

void CaptureCore::Advance(const Moment &now)
{
    for (;;) {
        const bool tick = s_.recording && tick_next_ <= now.ms;
        const bool watch = watchdog_next_ > 0 && watchdog_next_ <= now.ms;
        if (!tick && !watch) break;
        changed_ = true;
        // On a tie the watchdog goes first, so a run that times out at 3000 ms does not take the
        // record due at that same moment.
        if (watch && (!tick || watchdog_next_ <= tick_next_)) {
            WatchdogTick(DueAt(now, watchdog_next_));
            watchdog_next_ += kWatchdogPeriod;
            // Once the time-out shows, further ticks change nothing: a long wait skips them.
            if (s_.rs232_timeout == 2 && watchdog_next_ <= now.ms)
                watchdog_next_ += (now.ms - watchdog_next_) / kWatchdogPeriod * kWatchdogPeriod + kWatchdogPeriod;
        } else {
            IntervalTick(DueAt(now, tick_next_));
        }
    }
    TellHeader();
}

void CaptureCore::WatchdogTick(const Moment &now)
{
    // The count goes from 0 to 1 to 2 and stays there until an accepted frame clears it. A frame
    // at 1500 ms with ticks at 2000 and 3000 times out at 3000.
    if (s_.rs232_timeout == 0) {
        s_.rs232_timeout = 1;
    } else if (s_.rs232_timeout == 1) {
        if (s_.recording) EndRunOnTimeout(now);
        if (s_.link != LinkState::kGone) s_.link = LinkState::kSilent;
        s_.live = Judgement{};
        s_.rs232_timeout = 2;
        if (heard_ && !silent_) {
            silent_ = true;
            Tell(CaptureEvent::kSilent, now);
        }
    }
}

// The stamp is built on the last stamp and not on the clock, so a late call does not shift it. The
// date stays that of the run's start while the hours pass 24.
void CaptureCore::IntervalTick(const Moment &now)
{
    // Unsigned arithmetic wraps where a loaded file carries an absurd interval.
    const int stamp = static_cast<int>(static_cast<unsigned>(s_.record_timer) + s_.interval);
    const Record record = Take(s_.reading, stamp, run_date_);
    // The next tick counts from when this one was due, not from now: delays do not add up, and
    // Advance takes missed records one by one. ChangeInterval needs tick_last_.
    tick_last_ = tick_next_;
    tick_next_ += static_cast<std::int64_t>(s_.interval) * 1000;
    Emit(record);
    if (BufferFull()) {
        s_.recording = false;
        EndFullRecording(now);
    }
}

// Records.

Record CaptureCore::Take(const Reading &reading, int seconds, const char *date)
{
    s_.record_timer = seconds;
    s_.record_counter += 1;
    changed_ = true;
    return FormRecord(reading, seconds, date, s_.record_counter, JudgeReading(s_.limits, reading).result);
}

bool CaptureCore::BufferFull() const
{
    // The count can lie above the size, because SetBufferSize may lower it below what is already
    // recorded.
    return s_.record_counter >= s_.buffersize;
}

bool CaptureCore::Settled(const Reading &r) const
{
    const double counts = MainCounts(r);
    // The value is compared with the baseline and not with the frame before, so a slow drift adds
    // up until it breaks the settling. Modes 2 and 3 are the ones held to the smallest
    // capacitance.
    return r.mode == s_.old_mode && r.freq == s_.old_freq && r.m_range == s_.old_m_range &&
           std::fabs(std::round(s_.old_value) - counts) < kSettleTolerance &&
           (r.mode / 2 != 1 || counts >= kSmallCapacitance) && !r.overload;
}

void CaptureCore::AutoCapture(const Moment &at)
{
    // Leaving here keeps the baseline and the captured flag as they were, so a reading taken
    // before the buffer filled is not taken again once it is enlarged.
    if (s_.RecordMode != 1 || BufferFull()) return;
    const Reading &r = s_.reading;
    if (!Settled(r)) {
        s_.captured = false;
        s_.updat_count = 0;
        s_.old_mode = r.mode;
        s_.old_freq = r.freq;
        s_.old_m_range = r.m_range;
        s_.old_value = MainCounts(r);
        return;
    }
    // With three equal frames the first becomes the baseline, the second counts 1 and the third
    // counts 2 and is recorded. captured then blocks further records until an unsettled frame
    // clears it.
    s_.updat_count += 1;
    if (s_.updat_count != 2 || s_.captured) return;
    s_.captured = true;
    s_.updat_count = 0;
    const Record record = Take(r, at.seconds, at.date);
    s_.status_mode = 1;
    s_.run = RunState::kRecording;
    // Stamped before Emit, so the first record reaches the outlets with its start time in the
    // header.
    if (s_.record_counter == 1) StampFirstRecord(at);
    Emit(record);
    if (BufferFull()) EndFullRecording(at);
}

void CaptureCore::StampFirstRecord(const Moment &now)
{
    Put(s_.header.start_date, now.date);
    char time[kTimeTextRoom];
    Put(s_.header.start_time, Sec2Str(s_.record_timer, time));
    Put(s_.header.end_time, kNoTime);
}

void CaptureCore::EndFullRecording(const Moment &now)
{
    char time[kTimeTextRoom];
    Put(s_.header.end_time, Sec2Str(now.seconds, time));
    Put(s_.header.end_date, now.date);
    s_.run = RunState::kBufferFull;
    // This counts how often the full buffer was met, not how many buffers were filled:
    // ManualRecord comes here again for each command it has to refuse.
    s_.buffer_fulls += 1;
    Tell(CaptureEvent::kBufferFull, now, "", s_.record_counter);
}

void CaptureCore::EndRunOnTimeout(const Moment &now)
{
    char time[kTimeTextRoom];
    Put(s_.header.end_time, Sec2Str(now.seconds, time));
    s_.recording = false;
    s_.run = RunState::kStopped;
}

// Shared by start and resumption. The record count is left alone, and record_timer is set to now
// because the first stamp, one interval later, is added to it.
void CaptureCore::RunFrom(const Moment &now)
{
    s_.run = RunState::kRecording;
    s_.record_timer = now.seconds;
    Put(run_date_, now.date);
    tick_last_ = now.ms;
    tick_next_ = now.ms + static_cast<std::int64_t>(s_.interval) * 1000;
    s_.recording = true;
}

// Commands.

void CaptureCore::ApplyRecordMode(int m)
{
    changed_ = true;
    s_.mode_applied = true;
    s_.status_mode = m;
    s_.run = RunState::kReady;
    s_.RecordMode = static_cast<signed char>(m);
    TellHeader();
}

void CaptureCore::NewRecord()
{
    changed_ = true;
    Put(s_.header.start_time, kNoTime);
    Put(s_.header.end_time, kNoTime);
    Put(s_.header.start_date, "");
    Put(s_.header.end_date, "");
    s_.run = RunState::kReady;
    s_.recording = false;
    s_.record_counter = 0;
    Restarted(nullptr);
}

void CaptureCore::StartRecord(const Moment &now)
{
    if (s_.recording || !s_.link_alive) return;
    changed_ = true;
    s_.record_counter = 0;
    RunFrom(now);
    Put(s_.header.start_date, now.date);
    char time[kTimeTextRoom];
    Put(s_.header.start_time, Sec2Str(s_.record_timer, time));
    Put(s_.header.end_time, kNoTime);
    Restarted(nullptr);
}

void CaptureCore::StopRecord(const Moment &now)
{
    // Without this a Stop after the meter's silence would overwrite the end time the run already
    // has.
    if (!s_.recording) return;
    changed_ = true;
    char time[kTimeTextRoom];
    Put(s_.header.end_time, Sec2Str(now.seconds, time));
    Put(s_.header.end_date, now.date);
    s_.recording = false;
    s_.run = RunState::kStopped;
    TellHeader();
}

void CaptureCore::ResumeRecord(const Moment &now)
{
    // The count and start stamps stay and no restart is told, so outlets go on with the same
    // recording.
    if (s_.recording || !s_.link_alive || BufferFull()) return;
    changed_ = true;
    RunFrom(now);
    Put(s_.header.end_time, kNoTime);
    TellHeader();
}

void CaptureCore::ManualRecord(const Moment &now)
{
    changed_ = true;
    // Decided before Take raises the count: the record that fills the buffer must still be
    // emitted, and BufferFull is true by then.
    const bool take = !BufferFull() && s_.link_alive;
    Record record;
    if (take) {
        record = Take(s_.reading, now.seconds, now.date);
        s_.status_mode = 2;
        s_.run = RunState::kRecording;
    }
    if (s_.record_counter == 1) StampFirstRecord(now);
    if (take) Emit(record);
    if (BufferFull()) EndFullRecording(now);
    TellHeader();
}

void CaptureCore::ChangeInterval(unsigned seconds, const Moment &now)
{
    if (seconds == s_.interval) return;
    changed_ = true;
    s_.interval = seconds;
    if (s_.recording) {
        // Time left until one new interval after the last record. From 10 s to 3 s, 1000 ms into a
        // run, leaves 2000 ms.
        const std::int64_t wait = tick_last_ + static_cast<std::int64_t>(seconds) * 1000 - now.ms;
        if (wait <= 0) {
            // Overdue: the next record is taken at once, stamped now.
            const int since = SecondsSince(s_.record_timer, now.seconds);
            // IntervalTick will add the new interval, so it is taken off here. Last stamp 86395,
            // now 3 and 5 s: 8 - 5 moves the timer to 86398, and the tick stamps 86403, which is
            // 24:00:03.
            s_.record_timer += since - static_cast<int>(seconds);
            tick_next_ = now.ms + kSoon;
        } else {
            tick_next_ = now.ms + wait;
        }
    }
    TellHeader();
}

void CaptureCore::SetBufferSize(unsigned records)
{
    changed_ = true;
    s_.buffersize = records;
}

void CaptureCore::SetLimits(const Limits &limits)
{
    changed_ = true;
    s_.limits = limits;
    // The shown judgement belonged to the old limits; it stays empty until the next frame. Records
    // already taken keep theirs.
    s_.live = Judgement{};
}

void CaptureCore::InsertRecord(int seconds, const char *date)
{
    Emit(Take(s_.reading, seconds, date));
    TellHeader();
}

void CaptureCore::ForgetReading()
{
    changed_ = true;
    s_.reading = Reading{};
    s_.live = Judgement{};
    s_.link_alive = false;
    s_.rs232_timeout = 0;
    // A zero baseline is still a baseline: a first frame with zero codes and under 100 counts
    // settles against it at once.
    s_.old_mode = s_.old_freq = s_.old_m_range = 0;
    s_.old_value = 0.0;
    s_.updat_count = 0;
    s_.captured = false;
    heard_ = false;
    silent_ = false;
}

void CaptureCore::Adopt(const RecordHeader &header, unsigned count, const std::shared_ptr<const TableStore> &rows)
{
    changed_ = true;
    s_.header = header;
    // With any other mode s_.RecordMode stays, and Restarted writes it back into the adopted
    // header.
    if (header.mode >= 0 && header.mode <= 2) {
        s_.mode_applied = true;
        s_.RecordMode = static_cast<signed char>(header.mode);
        s_.status_mode = header.mode;
        s_.run = RunState::kReady;
    }
    s_.interval = header.interval;
    s_.record_counter = count;
    if (s_.buffersize < count) s_.buffersize = count;
    Restarted(rows);
}
