// The window's view of the capture: a few times a second, and after each command, it takes
// what the capture engine did since the last look and shows it. The record table follows
// (records, new recordings), then the live reading and the link, the recording's count,
// status and times, the sorting result, the trend, the beep of records taken in Auto mode,
// and the popups of a full buffer and of a journal that cannot be written. It never holds
// the capture: while a popup keeps the window busy, the capture goes on, and the window
// catches up when the popup closes.
#pragma once

// Takes and shows what the capture did since the last look.
void ShowCapture();

// Forgets what is shown, so that the next ShowCapture sets every field; at start-up.
void ForgetShownCapture();

// Tick of the view timer.
int ViewTimerCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
