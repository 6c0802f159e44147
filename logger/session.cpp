/*
 * Drives the recording core, whose state is global, from frames, Enter and ticks, and keeps the
 * records and header stamps in log_session. BeginLog must come first, as it resets that state and
 * points the core's sink at this store. LogFrameText, LogManual and LogTick each decide whether a
 * record is due, take it and pass through Taken, which notices a full buffer. LogSilent and EndLog
 * stop a running Interval run, and SaveLog writes what has been gathered.
 */
#include "logger/session.h"

#include <ctime>
#include <string_view>

#include "reading/frame.h"
#include "reading/reading.h"
#include "recorder/recorder.h"

LogSession log_session;

namespace {

void AppendToSession(const std::string_view *cells, int count)
{
    log_session.records.appendRow(cells, count);
}

std::string TimeText(int seconds)
{
    return Sec2Str(&seconds);
}

// The run's record just taken: the first stamps the start as the window's first record
// does, and a full buffer ends the recording.
int Taken(const LogTime &now)
{
    // Interval mode is left out because RunFromNow has already stamped its start.
    if (RecordMode != 0 && record_counter == 1) {
        log_session.start_date = now.date;
        log_session.start_time = TimeText(record_timer);
        log_session.end_time = kNoTime;
    }
    if (BufferFull()) {
        log_session.running = false;
        log_session.ended = true;
        log_session.end_time = TimeText(now.seconds);
        log_session.end_date = now.date;
    }
    return 1;
}

// Start and Resume of an Interval run, from now.
void RunFromNow(const LogTime &now, bool fresh)
{
    // A resumed run also counts from now, so its stamps do not go on from before the pause; its
    // first start date and time are kept.
    record_timer = now.seconds;
    if (fresh) {
        log_session.start_date = now.date;
        log_session.start_time = TimeText(record_timer);
    }
    log_session.end_time = kNoTime;
    log_session.running = true;
}

}  // namespace

LogTime LogNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    // For example, 10:00:05 gives 10 * 3600 + 0 * 60 + 5 = 36005.
    return {local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, date};
}

void BeginLog(int m, unsigned interval_seconds, unsigned buffer)
{
    log_session = LogSession();
    log_session.records = TableStore(kRecordColumns);
    log_session.start_time = kNoTime;
    log_session.end_time = kNoTime;
    record_sink.append = AppendToSession;
    RecordMode = static_cast<signed char>(m);
    interval = interval_seconds;
    buffersize = buffer;
    record_counter = 0;
    record_timer = 0;
    flag1 = 0;
    old_mode = old_freq = old_m_range = 0;
    old_value = 0.0;
    updat_count = 0;
}

int LogFrameText(const char *text, const LogTime &now)
{
    if (!DecodeFrame(text)) return -1;
    // Read before the flag is set in the next line: only the first accepted frame since BeginLog
    // starts a fresh run, and later ones resume it.
    const bool first = !(flag1 & link_alive);
    flag1 |= link_alive;
    // The test of ended keeps a frame from restarting a run whose buffer is full.
    if (RecordMode == 0 && !log_session.running && !log_session.ended) RunFromNow(now, first);
    if (!AutoCaptureDue()) return 0;
    TakeRecord(now.seconds);
    return Taken(now);
}

int LogManual(const LogTime &now)
{
    if (RecordMode != 2 || !ManualRecordAllowed()) return 0;
    TakeRecord(now.seconds);
    return Taken(now);
}

int LogTick(const LogTime &now)
{
    if (RecordMode != 0 || !log_session.running || BufferFull()) return 0;
    // The stamp comes from the interval, not from now, so a late tick does not shift the recorded
    // times; now serves only for the end of a full buffer.
    TakeRecord(NextIntervalStamp());
    return Taken(now);
}

void LogSilent(const LogTime &now)
{
    if (!log_session.running) return;
    log_session.running = false;
    log_session.end_time = TimeText(now.seconds);
}

void EndLog(const LogTime &now)
{
    // A run already paused or ended keeps the end time it was given then.
    if (!log_session.running) return;
    log_session.running = false;
    log_session.end_time = TimeText(now.seconds);
    log_session.end_date = now.date;
}

std::string LogHeaderText()
{
    RecordHeader header;
    header.start_date = log_session.start_date.c_str();
    header.start_time = log_session.start_time.c_str();
    header.end_date = log_session.end_date.c_str();
    header.end_time = log_session.end_time.c_str();
    header.mode = RecordMode;
    header.interval = interval;
    return RecordHeaderText(header, record_counter);
}

SaveResult SaveLog(const char *path, char *why, size_t size)
{
    return WriteRecordText(path, LogHeaderText(), &log_session.records, why, size);
}
