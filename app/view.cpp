#include "app/view.h"

#include <vector>

#include "app/charts.h"
#include "app/sortpanel.h"
#include "catalogue/handles.h"
#include "files/journal.h"
#include "meter/display.h"
#include "meter/engine.h"
#include "recording/run.h"
#include "recording/table.h"
#include "runtime/userint.h"
#include "sorting/sorting.h"

namespace {

// What the view has shown of the capture's reports: buffer-full popups.
unsigned long buffer_fulls_shown = 0;

// A record Auto capture takes beeps once when it passes, three times for AUX or OUT.
void BeepFor(const std::vector<Record> &records, const CaptureState &state)
{
    if (records.empty() || state.RecordMode != 1) return;
    bool failed = false;
    for (const Record &r : records) failed = failed || r.result == kResultAux || r.result == kResultOut;
    if (failed)
        Beeps(3);
    else
        Beep();
}

}  // namespace

void ForgetShownCapture()
{
    ForgetShownReading();
    ForgetShownRecording();
    buffer_fulls_shown = 0;
}

void ShowLive()
{
    const CaptureState state = Capture().State();
    ShowReading(state);
    ShowRecording(state);
    ShowLiveResult(state);
}

namespace {

// What follows the record table: the table, the trend, the beep and the popups.
void FollowView()
{
    static std::vector<Record> appended;
    static std::vector<LivePoint> points;
    appended.clear();
    points.clear();
    FollowCapture(&appended, &points);
    const CaptureState &state = Shown();
    ChartReadings(points);
    BeepFor(appended, state);
    // Popups last: the window shows everything else before one holds it.
    if (state.buffer_fulls != buffer_fulls_shown) {
        buffer_fulls_shown = state.buffer_fulls;
        MessagePopup("Record Stop", "      Record stop\n  Record buffer full !");
    }
    ShowJournalState();
}

}  // namespace

void ShowCapture()
{
    ShowLive();
    FollowView();
}

int ViewTimerCallBack(int, int, int event, void *, int, int)
{
    // The live part has a timer of its own.
    if (event == EVENT_TIMER_TICK) FollowView();
    return 0;
}
