// The recording run: the record mode and the commands New, Start, Stop, Resume and Manual,
// the record timer of Interval runs, and the end of a run on a full buffer.
// The mode, counter, buffer and interval are the recording core's (recorder/recorder.h).
#pragma once

#include "recorder/recorder.h"

extern char start_date[12];
extern char end_date[11];

// Sets the record mode, shows it in MAIN_REC_STATUS in blue and makes the recording
// commands of that mode usable (and the others dimmed) on the menu bar and the toolbar.
void ApplyRecordMode(int m);
// Marks record mode m (0 Interval, 1 Auto, 2 Manual) in the setup popup; the interval field
// is usable only in Interval mode. It lives with the mode because loading a record file sets
// the mode as well as the popup does.
void SelectSetupRecordMode(int m);

void NewRecord();     // clears the recording, also during a run
void StartRecord();   // starts an Interval run on an empty table
void StopRecord();    // ends the Interval run
void ResumeRecord();  // continues an Interval run after the table's last record
void ManualRecord();  // takes one record now

// Sets the interval. During an Interval run the next record comes one new interval after
// the last one (at once when that time has passed), and the timer keeps the new period.
void ChangeInterval(unsigned seconds);
// Seconds from the time of day stamp to the time of day now, across midnight either way:
// from -43199 to 43200.
int SecondsSince(int stamp, int now);

// Tick of the record timer: one record of the Interval run.
int TimerCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);

// Ends a running Interval run because the meter fell silent.
void EndRunOnTimeout();

// Ends a recording whose buffer is full: end time and date, red status, the popup.
void EndFullRecording();

// Runs once a record is in the table, counted and stamped, before a full buffer ends the
// recording. The journal that keeps each record lives in files/, above this folder, so
// recording reaches it through this pointer, which the program sets at start-up.
extern void (*record_taken_hook)();
// Ends the taking of a record: runs record_taken_hook, when one is set.
void RecordTaken();

// Shows record_counter in MAIN_RECORDS.
void ShowRecordCount();
// Shows that mode m (Manual or Auto) has just taken a record: its name, in green.
void ShowRecordTaken(int m);
// Stamps the start of a recording at its first record: date, time, no end time yet.
void StampFirstRecord();
