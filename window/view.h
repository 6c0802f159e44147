// The window's view of the capture. The live part (the reading and the link, the
// recording's count, status and times, the sorting result) shows the capture's state four
// times a second, also while a popup is open. The rest follows twice a second and after
// each command: the record table takes the records and new recordings handed over,
// the trend its readings, a record taken in Auto mode beeps, and a full buffer or a journal
// that cannot be written opens its popup. Nothing here holds the capture: while a popup
// keeps the window busy the capture goes on, and the table catches up when it closes.
#pragma once

// Shows the live part from the capture's latest state.
void ShowLive();

// A tick of the live display: the live part at once, and the rest once the dispatcher lets
// it.
void ShowLiveTick();

// Takes and shows everything the capture did since the last look.
void ShowCapture();

// Forgets what is shown, so that the next ShowCapture sets every field; at start-up.
void ForgetShownCapture();
