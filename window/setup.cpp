#include "window/setup.h"

#include <algorithm>
#include <cstdio>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "live/link.h"
#include "record/record.h"
#include "runtime/userint.h"
#include "table/run.h"
#include "window/view.h"

namespace {

constexpr unsigned kIntervalMin = 2;
constexpr unsigned kIntervalMax = 999;

void ShowSetting(int control, unsigned number)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", number);
    SetCtrlVal(main_panel, control, text);
}

bool IsOn(int control)
{
    int on = 0;
    GetCtrlVal(setup_panel, control, &on);
    return on == 1;
}

// Brings a numeric field of the popup into low..high and returns what it then holds. The
// field is read as an unsigned number, so a negative one counts as too large.
unsigned FieldInRange(int control, unsigned low, unsigned high)
{
    unsigned v = 0;
    GetCtrlVal(setup_panel, control, &v);
    const unsigned kept = std::clamp(v, low, high);
    if (kept != v) SetCtrlVal(setup_panel, control, kept);
    return kept;
}

unsigned IntervalInRange()
{
    return FieldInRange(SETUP_INTERVAL, kIntervalMin, kIntervalMax);
}

// Never below the records already taken, nor above the largest buffer.
unsigned BufferSizeInRange()
{
    const unsigned taken = Capture().State().record_counter;
    return FieldInRange(SETUP_BUFFER_SIZE, std::clamp(taken, 1u, kLargestBuffer), kLargestBuffer);
}

}  // namespace

void OpenSetupPopup(bool presetPort)
{
    InstallPopup(setup_panel);
    // Before any port is open the selector and its test stay as the operator left them.
    if (!presetPort || comport == 0) return;
    SetCtrlVal(setup_panel, SETUP_COM_PORT, comport);
    SetCtrlVal(setup_panel, SETUP_PORT_OK, 1);
}

int OkCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    int p = 0;
    GetCtrlVal(setup_panel, SETUP_COM_PORT, &p);
    // A port not in use is tested before the link leaves the one in use; the port in use is
    // opened again when it would not open before (a device that vanished while open is
    // looked for by the capture itself). A port that fails keeps the popup up with the reason.
    if (p != comport && TestComPort(p) < 0) return 0;
    if ((p != comport || !ComLinkOpen()) && OpenComLink(p) < 0) return 0;
    const unsigned interval = IntervalInRange();
    ChangeInterval(interval);
    ShowSetting(MAIN_INTERVAL, interval);
    const unsigned buffer = BufferSizeInRange();
    ChangeBufferSize(buffer);
    ShowSetting(MAIN_BUFFER_SIZE, buffer);
    if (IsOn(SETUP_INTERVAL_MODE)) ApplyRecordMode(0);
    if (IsOn(SETUP_AUTO_MODE)) ApplyRecordMode(1);
    if (IsOn(SETUP_MANUAL_MODE)) ApplyRecordMode(2);
    RemovePopup(0);
    ShowCapture();
    return 0;
}

int CancelCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    const CaptureState state = Capture().State();
    SetCtrlVal(setup_panel, SETUP_INTERVAL, state.interval);
    SetCtrlVal(setup_panel, SETUP_BUFFER_SIZE, state.buffersize);
    SelectSetupRecordMode(state.RecordMode);
    RemovePopup(0);
    return 0;
}

int IntervalCallBack(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT) IntervalInRange();
    return 0;
}

int BufferSizeCallBack(int, int, int event, void *, int, int)
{
    if (event == EVENT_COMMIT) BufferSizeInRange();
    return 0;
}

int RecordModeCallBack(int, int control, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    if (control == SETUP_INTERVAL_MODE) SelectSetupRecordMode(0);
    if (control == SETUP_AUTO_MODE) SelectSetupRecordMode(1);
    if (control == SETUP_MANUAL_MODE) SelectSetupRecordMode(2);
    return 0;
}
