#include "table/run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "record/record.h"
#include "runtime/toolbar.h"
#include "runtime/userint.h"

namespace {

// Dimming of the recording commands by mode: Start, Stop, Resume, Manual on the menu bar,
// then the toolbar's Interval, Start, Stop and Manual buttons. 1 dims.
const struct {
    int menu[4];
    int toolbar[4];
} kDimmed[3] = {
    {{0, 0, 0, 1}, {0, 0, 0, 1}},  // Interval
    {{1, 1, 1, 1}, {1, 1, 1, 1}},  // Auto
    {{1, 1, 1, 0}, {1, 1, 1, 0}},  // Manual
};
const int kMenuItems[4] = {MENU_START, MENU_STOP, MENU_RESUME, MENU_MANUAL};
const int kToolbarItems[4] = {TOOLBAR_INTERVAL, TOOLBAR_START, TOOLBAR_STOP, TOOLBAR_MANUAL};

// How each state of the recording shows in MAIN_REC_STATUS: a colour, and the same in words
// for those who do not see colours.
const struct {
    int color;
    const char *words;
} kRunLooks[] = {
    {COLOR_BLUE, "Ready"},       // kReady: a mode chosen or a recording cleared
    {COLOR_GREEN, "Recording"},  // kRecording
    {COLOR_RED, "Stopped"},      // kStopped
    {COLOR_RED, "Buffer full"},  // kBufferFull
};

// What the recording fields show now; -1 and empty texts for "not set yet".
struct Fields {
    long records = -1;
    int status_mode = -1;
    int run = -1;
    std::string start_time, end_time;
};
Fields shown;

void SetText(int control, std::string *was, const char *text)
{
    if (*was == text) return;
    *was = text;
    SetCtrlVal(main_panel, control, text);
}

}  // namespace

void ForgetShownRecording()
{
    shown = Fields{};
}

void ShowRecording(const CaptureState &state)
{
    if (static_cast<long>(state.record_counter) != shown.records) {
        shown.records = state.record_counter;
        char text[16];
        std::snprintf(text, sizeof text, "%u", state.record_counter);
        SetCtrlVal(main_panel, MAIN_RECORDS, text);
    }
    // The status keeps the form's own text until a mode has been chosen.
    if (state.mode_applied && state.status_mode != shown.status_mode) {
        shown.status_mode = state.status_mode;
        SetCtrlVal(main_panel, MAIN_REC_STATUS, recmode_string[state.status_mode]);
    }
    if (state.mode_applied && static_cast<int>(state.run) != shown.run) {
        shown.run = static_cast<int>(state.run);
        const auto &look = kRunLooks[shown.run];
        SetCtrlAttribute(main_panel, MAIN_REC_STATUS, ATTR_TEXT_COLOR, look.color);
        SetCtrlAttribute(main_panel, MAIN_REC_STATUS, ATTR_SPOKEN_STATE, look.words);
    }
    SetText(MAIN_START_TIME, &shown.start_time, state.header.start_time);
    SetText(MAIN_END_TIME, &shown.end_time, state.header.end_time);
}

void SelectSetupRecordMode(int m)
{
    SetCtrlVal(setup_panel, SETUP_INTERVAL_MODE, m == 0 ? 1 : 0);
    SetCtrlVal(setup_panel, SETUP_AUTO_MODE, m == 1 ? 1 : 0);
    SetCtrlVal(setup_panel, SETUP_MANUAL_MODE, m == 2 ? 1 : 0);
    SetCtrlAttribute(setup_panel, SETUP_INTERVAL, ATTR_DIMMED, m == 0 ? 0 : 1);
}

void ApplyRecordMode(int m)
{
    for (int i = 0; i < 4; ++i) SetMenuBarAttribute(menu_bar, kMenuItems[i], ATTR_DIMMED, kDimmed[m].menu[i]);
    for (int i = 0; i < 4; ++i) Toolbar_DimItem(toolbar_handle, kToolbarItems[i], kDimmed[m].toolbar[i]);
    CaptureDo([m](CaptureCore &core) { core.ApplyRecordMode(m); });
}

void NewRecord()
{
    CaptureDo([](CaptureCore &core) { core.NewRecord(); });
}

void StartRecord()
{
    const Moment now = MomentNow();
    CaptureDo([now](CaptureCore &core) { core.StartRecord(now); });
}

void StopRecord()
{
    const Moment now = MomentNow();
    CaptureDo([now](CaptureCore &core) { core.StopRecord(now); });
}

void ResumeRecord()
{
    const Moment now = MomentNow();
    CaptureDo([now](CaptureCore &core) { core.ResumeRecord(now); });
}

void ManualRecord()
{
    const Moment now = MomentNow();
    CaptureDo([now](CaptureCore &core) { core.ManualRecord(now); });
}

void ChangeInterval(unsigned seconds)
{
    const Moment now = MomentNow();
    CaptureDo([seconds, now](CaptureCore &core) { core.ChangeInterval(seconds, now); });
}

void ChangeBufferSize(unsigned records)
{
    CaptureDo([records](CaptureCore &core) { core.SetBufferSize(records); });
}
