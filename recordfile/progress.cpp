/*
 * Brackets a long command with a popup over the hidden main panel: BeginProgress resets one shared
 * state, the command's slices move the bar and poll for Cancel, and EndProgress restores the
 * panel.
 */
#include "recordfile/progress.h"

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "runtime/userint.h"

namespace {

// The long command under the progress popup, from BeginProgress to EndProgress.
struct Progress {
    bool running = false;
    bool cancelled = false;
    int shown = 0;  // the whole percent the bar shows
};

Progress progress;

}  // namespace

void BeginProgress(const char *label)
{
    // Clears an earlier command's cancel and matches shown to the bar's 0.0 below.
    progress = Progress{};
    progress.running = true;
    HidePanel(main_panel);
    SetCtrlAttribute(progress_panel, PROGRESS_BAR, ATTR_LABEL_TEXT, label);
    SetCtrlAttribute(progress_panel, PROGRESS_CANCEL, ATTR_VISIBLE, 1);
    SetCtrlVal(progress_panel, PROGRESS_BAR, 0.0);
    InstallPopup(progress_panel);
}

void ShowProgress(double percent)
{
    const int whole = static_cast<int>(percent);
    // 41.2 then 41.9 both cut to 41, so the second leaves the bar alone.
    if (whole == progress.shown) return;
    progress.shown = whole;
    SetCtrlVal(progress_panel, PROGRESS_BAR, percent);
}

bool ProgressRunning()
{
    return progress.running;
}

bool ProgressCancelled()
{
    return progress.cancelled;
}

void EndProgress()
{
    // cancelled keeps its value until the next BeginProgress.
    progress.running = false;
    SetCtrlAttribute(progress_panel, PROGRESS_CANCEL, ATTR_VISIBLE, 0);
    RemovePopup(0);
    DisplayPanel(main_panel);
}

int CancelProgressCallBack(int, int, int event, void *, int, int)
{
    // Only raises the flag; the command itself must notice it and call EndProgress.
    if (event == EVENT_COMMIT && progress.running) progress.cancelled = true;
    return 0;
}
