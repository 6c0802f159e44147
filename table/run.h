// The recording run in the window: the record mode and the commands New, Start, Stop,
// Resume and Manual, given to the capture engine, which keeps the record mode's rules;
// and how the recording shows (count, status, start and end times).
#pragma once

#include "capture/state.h"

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
// the last one (at once when that time has passed), and the run keeps the new period.
void ChangeInterval(unsigned seconds);
// Sets the buffer size.
void ChangeBufferSize(unsigned records);

// Shows the recording of state: the count, the record status in words and colour, the
// start and end times; only what differs from what is shown.
void ShowRecording(const CaptureState &state);
// Forgets what is shown, so that the next ShowRecording sets every field.
void ForgetShownRecording();
