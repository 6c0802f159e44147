// The recording of ombrel-log: the recording core driven by plain inputs (frame texts as
// the link reads them, the operator's Enter, ticks of the interval, the time of day) into
// a plain store, with the header a record file needs. It follows the window program's
// commands: an Interval run starts as Start does once the meter is heard, pauses as the
// watchdog ends it while the meter is silent and resumes as Resume does; a full buffer
// ends every mode as it does in the window. Nothing here reads a clock or a device, so the
// same inputs give the same file as the window program saves.
#pragma once

#include <string>

#include "recordlayout/recordlayout.h"
#include "store/tablestore.h"

// A moment of the run: the time of day in seconds after midnight, and the date.
struct LogTime {
    int seconds = 0;
    std::string date;  // yyyy-mm-dd
};

// The clock: now, in local time.
LogTime LogNow();

struct LogSession {
    TableStore records;
    std::string start_date, start_time, end_date, end_time;
    bool running = false;  // an Interval run takes records at its ticks
    bool ended = false;    // the buffer filled: no more records
};
extern LogSession log_session;

// Starts a recording afresh in mode m (0 Interval, 1 Auto, 2 Manual) with the given
// interval (seconds) and buffer; records go into log_session.records.
void BeginLog(int m, unsigned interval_seconds, unsigned buffer);

// One text as one read of the link returns it (at least kFrameMinLength characters; shorter
// texts are the caller's to drop). Returns the records taken (1 when Auto captured it), or
// -1 when the frame was rejected.
// A frame that starts the link also starts an Interval run, or resumes a paused one.
int LogFrameText(const char *text, const LogTime &now);

// The operator's Enter in the Manual mode. Returns the records taken: 0 when the buffer is
// full or the meter has not been heard yet.
int LogManual(const LogTime &now);

// A tick of a running Interval run: one record, stamped one interval after the last.
int LogTick(const LogTime &now);

// The meter fell silent: a running Interval run stops, its end time shown as the watchdog
// shows it. The next accepted frame resumes it.
void LogSilent(const LogTime &now);

// The run is ended (count, duration, signal): a running Interval run stops as Stop does.
void EndLog(const LogTime &now);

// The header lines of the recording as saved now.
std::string LogHeaderText();

// Writes the recording to path as Save writes it.
SaveResult SaveLog(const char *path, char *why, size_t size);
