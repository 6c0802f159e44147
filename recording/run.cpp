/*
 * Keeps the timer, the recording flag, the panel's status and the start and end stamps of a
 * recording in step. Start and Resume set the recording bit of flag1 and enable the timer, whose
 * ticks take records until Stop, New, a timeout or a full buffer clears both. Manual records need
 * no timer, but share the first-record stamp, the hook and the full-buffer ending with Auto
 * capture.
 */
#include "recording/run.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "reading/reading.h"
#include "recording/table.h"
#include "runtime/toolbar.h"
#include "runtime/userint.h"

char start_date[12];
char end_date[11];
void (*record_taken_hook)() = nullptr;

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
// Same order as the columns of kDimmed, since ApplyRecordMode pairs item and dimming by index.
const int kMenuItems[4] = {MENU_START, MENU_STOP, MENU_RESUME, MENU_MANUAL};
const int kToolbarItems[4] = {TOOLBAR_INTERVAL, TOOLBAR_START, TOOLBAR_STOP, TOOLBAR_MANUAL};

// How soon an overdue record is taken after a change of interval.
constexpr std::chrono::milliseconds kSoon{10};

// Cuts the date to fit and ends it with a null; size must be the target's own, as the two date
// arrays differ in length.
void StampDate(char *to, size_t size)
{
    std::snprintf(to, size, "%s", DateStr());
}

// How each state of the recording shows in MAIN_REC_STATUS: a colour, and the same in words
// for those who do not see colours.
enum RunState { kReady, kRecording, kStopped, kBufferFull };
// Indexed by RunState, so the rows must keep the enum's order.
const struct {
    int color;
    const char *words;
} kRunLooks[] = {
    {COLOR_BLUE, "Ready"},       // kReady: a mode chosen or a recording cleared
    {COLOR_GREEN, "Recording"},  // kRecording
    {COLOR_RED, "Stopped"},      // kStopped
    {COLOR_RED, "Buffer full"},  // kBufferFull
};

void ShowRunState(RunState state)
{
    SetCtrlAttribute(main_panel, MAIN_REC_STATUS, ATTR_TEXT_COLOR, kRunLooks[state].color);
    SetCtrlAttribute(main_panel, MAIN_REC_STATUS, ATTR_SPOKEN_STATE, kRunLooks[state].words);
}

void RecordTimer(bool on)
{
    SetCtrlAttribute(main_panel, MAIN_RECORD_TIMER, ATTR_ENABLED, on ? 1 : 0);
}

void ClearTable()
{
    int n = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &n);
    if (n > 0) DeleteTableRows(main_panel, MAIN_TABLE, 1, n);
}

// Starts the record timer from the current time of day.
void RunFromNow()
{
    ShowRunState(kRecording);
    record_timer = Str2Sec(TimeStr());
}

// Setting the period first also replaces a short wait left by ChangeInterval. Once the flag is
// set, Start and Resume do nothing until the run ends.
void RunTimer()
{
    SetCtrlAttribute(main_panel, MAIN_RECORD_TIMER, ATTR_INTERVAL, static_cast<double>(interval));
    RecordTimer(true);
    flag1 |= recording;
}

}  // namespace

void RecordTaken()
{
    if (record_taken_hook) record_taken_hook();
}

void ShowRecordCount()
{
    std::snprintf(str, sizeof str, "%u", record_counter);
    SetCtrlVal(main_panel, MAIN_RECORDS, str);
}

void ShowRecordTaken(int m)
{
    SetCtrlVal(main_panel, MAIN_REC_STATUS, recmode_string[m]);
    ShowRunState(kRecording);
}

void StampFirstRecord()
{
    StampDate(start_date, sizeof start_date);
    SetCtrlVal(main_panel, MAIN_START_TIME, Sec2Str(&record_timer));
    SetCtrlVal(main_panel, MAIN_END_TIME, kNoTime);
}

void SelectSetupRecordMode(int m)
{
    SetCtrlVal(setup_panel, SETUP_INTERVAL_MODE, m == 0 ? 1 : 0);
    SetCtrlVal(setup_panel, SETUP_AUTO_MODE, m == 1 ? 1 : 0);
    SetCtrlVal(setup_panel, SETUP_MANUAL_MODE, m == 2 ? 1 : 0);
    SetCtrlAttribute(setup_panel, SETUP_INTERVAL, ATTR_DIMMED, m == 0 ? 0 : 1);
}

// m indexes the tables unchecked, so it must be 0 to 2.
void ApplyRecordMode(int m)
{
    for (int i = 0; i < 4; ++i) SetMenuBarAttribute(menu_bar, kMenuItems[i], ATTR_DIMMED, kDimmed[m].menu[i]);
    for (int i = 0; i < 4; ++i) Toolbar_DimItem(toolbar_handle, kToolbarItems[i], kDimmed[m].toolbar[i]);
    SetCtrlVal(main_panel, MAIN_REC_STATUS, recmode_string[m]);
    ShowRunState(kReady);
    RecordMode = static_cast<signed char>(m);
}

void NewRecord()
{
    SetCtrlVal(main_panel, MAIN_START_TIME, kNoTime);
    SetCtrlVal(main_panel, MAIN_END_TIME, kNoTime);
    RecordTimer(false);
    start_date[0] = '\0';
    end_date[0] = '\0';
    ShowRunState(kReady);
    flag1 &= static_cast<unsigned char>(~recording);
    record_counter = 0;
    ClearTable();
    ShowRecordCount();
}

void StartRecord()
{
    if ((flag1 & recording) || !(flag1 & link_alive)) return;
    record_counter = 0;
    ClearTable();
    ShowRecordCount();
    RunFromNow();
    StampDate(start_date, sizeof start_date);
    SetCtrlVal(main_panel, MAIN_START_TIME, Sec2Str(&record_timer));
    SetCtrlVal(main_panel, MAIN_END_TIME, kNoTime);
    RunTimer();
}

void StopRecord()
{
    // Outside a run, going on would overwrite the end time of a recording already finished.
    if (!(flag1 & recording)) return;
    SetCtrlVal(main_panel, MAIN_END_TIME, TimeStr());
    RecordTimer(false);
    StampDate(end_date, sizeof end_date);
    flag1 &= static_cast<unsigned char>(~recording);
    ShowRunState(kStopped);
}

// Count, table and start stamp are kept, so new records follow the old ones; a full buffer leaves
// no room and refuses.
void ResumeRecord()
{
    if ((flag1 & recording) || !(flag1 & link_alive) || record_counter >= buffersize) return;
    RunFromNow();
    SetCtrlVal(main_panel, MAIN_END_TIME, kNoTime);
    RunTimer();
}

void EndFullRecording()
{
    SetCtrlVal(main_panel, MAIN_END_TIME, TimeStr());
    StampDate(end_date, sizeof end_date);
    ShowRunState(kBufferFull);
    MessagePopup("Record Stop", "      Record stop\n  Record buffer full !");
}

// The permission is asked once and kept, so the hook runs only if a record was taken. The buffer
// check runs even after a refusal.
void ManualRecord()
{
    const bool take = ManualRecordAllowed();
    if (take) {
        TakeRecord(Str2Sec(TimeStr()));
        ShowRecordCount();
        ShowRecordTaken(2);
    }
    if (record_counter == 1) StampFirstRecord();
    if (take) RecordTaken();
    if (BufferFull()) EndFullRecording();
}

// Folds the difference into one day, then takes the shorter way round midnight. From 86390 to 5
// gives 15; from 5 to 86390 gives 86385, over half a day, so -15. Adding kDay is needed because %
// keeps a negative sign.
int SecondsSince(int stamp, int now)
{
    constexpr int kDay = 86400;
    const int since = ((now - stamp) % kDay + kDay) % kDay;
    return since > kDay / 2 ? since - kDay : since;
}

void ChangeInterval(unsigned seconds)
{
    if (seconds == interval) return;
    interval = seconds;
    if (!(flag1 & recording)) return;
    const int since = SecondsSince(record_timer, Str2Sec(TimeStr()));
    // With the last stamp at 100 and now at 130, an interval of 60 leaves a wait of 30. An
    // interval of 20 gives -10, so record_timer moves to 110, one interval before now, and the
    // timer fires after 0.01 seconds.
    const int wait = static_cast<int>(interval) - since;
    // Overdue: the next record is taken at once, stamped now.
    if (wait <= 0) record_timer += since - static_cast<int>(interval);
    const double first = wait > 0 ? wait : std::chrono::duration<double>(kSoon).count();
    SetCtrlAttribute(main_panel, MAIN_RECORD_TIMER, ATTR_INTERVAL, first);
}

int TimerCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_TIMER_TICK) return 0;
    // After a change of interval the first wait was shorter; from here on the timer keeps it.
    double period = 0;
    GetCtrlAttribute(main_panel, MAIN_RECORD_TIMER, ATTR_INTERVAL, &period);
    if (period != static_cast<double>(interval))
        SetCtrlAttribute(main_panel, MAIN_RECORD_TIMER, ATTR_INTERVAL, static_cast<double>(interval));
    TakeRecord(NextIntervalStamp());
    RecordTaken();
    // The timer and flag go off and the count is refreshed before EndFullRecording opens its
    // popup, so the panel behind it is already up to date.
    if (BufferFull()) {
        RecordTimer(false);
        flag1 &= static_cast<unsigned char>(~recording);
        ShowRecordCount();
        EndFullRecording();
    }
    ShowRecordCount();
    return 0;
}

// Does not test the recording flag, so call it only during a run; otherwise it replaces the end
// time and status shown.
void EndRunOnTimeout()
{
    SetCtrlVal(main_panel, MAIN_END_TIME, TimeStr());
    RecordTimer(false);
    flag1 &= static_cast<unsigned char>(~recording);
    ShowRunState(kStopped);
}
