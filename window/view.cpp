#include "window/view.h"

#include <vector>

#include "catalogue/handles.h"
#include "live/display.h"
#include "live/engine.h"
#include "recordfile/journal.h"
#include "runtime/userint.h"
#include "sorting/sorting.h"
#include "table/run.h"
#include "table/table.h"
#include "window/charts.h"
#include "window/publishpanel.h"
#include "window/sortpanel.h"

namespace {

// What the view has shown of the capture's reports: buffer-full popups.
unsigned long buffer_fulls_shown = 0;
// The rest of the view follows each tick of the live display, through the dispatcher: once
// the live texts are set, in the same turn of the event loop, so that one paint shows both.
// While a popup holds the dispatcher it waits, once.
bool follow_posted = false;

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
    follow_posted = false;
}

void ShowLive()
{
    const CaptureState state = Capture().State();
    ShowReading(state);
    ShowRecording(state);
    ShowLiveResult(state);
    ShowPublishingLive();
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
    DrawChartChanges();
    BeepFor(appended, state);
    // With the live part's texts in one paint, not one more for the charts and another for
    // the statistics a moment later.
    ShowChangesNow();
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

namespace {

void FollowPosted(void *)
{
    follow_posted = false;
    FollowView();
}

}  // namespace

void ShowLiveTick()
{
    ShowLive();
    if (!follow_posted && PostDeferredCall(FollowPosted, nullptr) == 0) follow_posted = true;
}
