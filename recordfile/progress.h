// The progress popup of the long commands, Open and Print. While one of them runs a slice
// at a time from the event loop, the popup shows its bar and its Cancel button over the
// hidden main panel, and no other command starts. Cancel shows at no other time.
#pragma once

// Hides the main panel and shows the progress popup with the bar at 0 % under label, and
// its Cancel button.
void BeginProgress(const char *label);

// Moves the bar to percent; the screen hears of whole percents only.
void ShowProgress(double percent);

// Whether Open or Print runs under the progress popup.
bool ProgressRunning();

// Whether the operator pressed Cancel since BeginProgress.
bool ProgressCancelled();

// Hides Cancel, removes the progress popup and shows the main panel again.
void EndProgress();

// Commit of the progress popup's Cancel button: the command running asks ProgressCancelled
// between its slices and ends there.
int CancelProgressCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
