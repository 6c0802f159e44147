/*
 * Receives the meter's frames and notices when they stop, through two callbacks that share
 * rs232_timeout. OpenComLink installs ComCallBack and enables the link timer once the port is
 * open. Each accepted frame then passes through DecodeFrame, ShowReading and the accepted hook,
 * and ShowReading sets rs232_timeout back to 0, while Timer2CallBack counts it up.
 */
#include "meter/link.h"

#include <cstring>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "meter/display.h"
#include "reading/frame.h"
#include "reading/reading.h"
#include "runtime/rs232.h"
#include "runtime/userint.h"

int comport = 0;
const char com_string[5][6] = {" ", "COM 1", "COM 2", "COM 3", "COM 4"};
int rs232_timeout = 0;
void (*reading_accepted_hook)() = nullptr;
void (*link_timeout_hook)() = nullptr;

namespace {

// The meter's line: 9600 baud, no parity, 6 data bits, 1 stop bit, 512-byte queues.
int OpenMeterPort(int port)
{
    return OpenComConfig(port, "", 9600, 0, 6, 1, 512, 512);
}

constexpr int kReadMax = 24;
constexpr double kReadTimeout = 2.5;

// How each state of the link shows: the port's colour, the same in words for those who do
// not see colours, and the colour of the live value.
const struct {
    int portColor;
    const char *words;
    int valueColor;
} kLinkLooks[] = {
    {COLOR_GREEN, "open", COLOR_READING},       // kLinkOpen: no frame read yet
    {COLOR_GREEN, "receiving", COLOR_READING},  // kLinkReceiving
    {COLOR_RED, "no data", COLOR_WARNING},      // kLinkSilent: the watchdog's time-out
    {COLOR_RED, "not open", COLOR_READING},     // kLinkNotOpen
};

void ReportPortError(int status)
{
    SetCtrlVal(setup_panel, SETUP_PORT_OK, 0);
    MessagePopup("COM Port Error", GetRS232ErrorString(status));
}

}  // namespace

void CloseComLink()
{
    if (comport == 0) return;
    InstallComCallback(comport, 0, 0, 0, nullptr, nullptr);
    CloseCom(comport);
}

void ShowLinkState(LinkState state)
{
    // The state is the index into kLinkLooks, so its rows must stay in the order of LinkState.
    SetCtrlAttribute(main_panel, MAIN_PORT, ATTR_TEXT_COLOR, kLinkLooks[state].portColor);
    SetCtrlAttribute(main_panel, MAIN_PORT, ATTR_SPOKEN_STATE, kLinkLooks[state].words);
    SetCtrlAttribute(main_panel, MAIN_VALUE, ATTR_TEXT_COLOR, kLinkLooks[state].valueColor);
}

int OpenComLink(int port)
{
    CloseComLink();
    comport = port;
    SetCtrlVal(main_panel, MAIN_PORT, com_string[comport >= 0 && comport <= 4 ? comport : 0]);
    const int status = OpenMeterPort(comport);
    if (status < 0) {
        ShowLinkState(kLinkNotOpen);
        ReportPortError(status);
        return status;
    }
    // Empties the queues before the callback is installed, so that bytes already waiting do not
    // end up in the first frame.
    FlushInQ(comport);
    FlushOutQ(comport);
    InstallComCallback(comport, kComEventCharacter, 0, '\n', ComCallBack, nullptr);
    SetCtrlAttribute(main_panel, MAIN_LINK_TIMER, ATTR_ENABLED, 1);
    ShowLinkState(kLinkOpen);
    return status;
}

int TestComPort(int port)
{
    const int status = OpenMeterPort(port);
    CloseCom(port);
    if (status < 0)
        ReportPortError(status);
    else
        SetCtrlVal(setup_panel, SETUP_PORT_OK, 1);
    return status;
}

void ComCallBack(int, int, void *)
{
    char frame[kReadMax + 1];
    std::memset(frame, 0, sizeof frame);
    SetComTime(comport, kReadTimeout);
    ComRdTerm(comport, frame, kReadMax, '\r');
    if (ReturnRS232Err() < 0) return;
    if (std::strlen(frame) < static_cast<size_t>(kFrameMinLength)) {
        FlushInQ(comport);
        FlushOutQ(comport);
        return;
    }
    // A refused frame leaves rs232_timeout alone, as the early returns above do, so a meter that
    // sends only unusable frames still times out.
    if (!DecodeFrame(frame)) return;
    ShowReading();
    if (reading_accepted_hook) reading_accepted_hook();
}

// After a frame (0) the first tick sets 1; the second runs the timeout hook if recording is set,
// shows "Timeout" and sets 2. Further ticks do nothing until a reading sets 0 again, so each
// silence is reported once.
int Timer2CallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_TIMER_TICK) return 0;
    if (rs232_timeout == 0) {
        rs232_timeout = 1;
    } else if (rs232_timeout == 1) {
        if ((flag1 & recording) && link_timeout_hook) link_timeout_hook();
        ShowLinkState(kLinkSilent);
        SetCtrlVal(main_panel, MAIN_VALUE, "Timeout");
        if (value_shown_hook) value_shown_hook(false);
        rs232_timeout = 2;
    }
    return 0;
}

int ComPortCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    int p = 0;
    GetCtrlVal(setup_panel, SETUP_COM_PORT, &p);
    // The link's own port is not test-opened, because TestComPort ends by closing the port it
    // tried.
    if (p == comport)
        SetCtrlVal(setup_panel, SETUP_PORT_OK, 1);
    else
        TestComPort(p);
    return 0;
}
