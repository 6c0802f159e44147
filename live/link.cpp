/*
 * Opens, closes and tests the meter's port for the window and paints the state of the link.
 * OpenComLink closes the old line, notes the new port in comport and then asks the capture engine
 * to open it, so comport keeps the chosen number even when the opening fails; ComLinkOpen
 * therefore asks the engine too. TestComPort opens the line itself, apart from the engine, and
 * keeps nothing open.
 */
#include "live/link.h"

#include <string>
#include <unistd.h>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "line/line.h"
#include "live/engine.h"
#include "runtime/userint.h"

int comport = 0;
const char com_string[5][6] = {" ", "COM 1", "COM 2", "COM 3", "COM 4"};

namespace {

// How each state of the link shows: the port's colour, the same in words for those who do
// not see colours, and the colour of the live value.
const struct {
    int portColor;
    const char *words;
    int valueColor;
} kLinkLooks[] = {
    {COLOR_RED, "not open", COLOR_READING},     // kNotOpen
    {COLOR_GREEN, "open", COLOR_READING},       // kOpen: no frame read yet
    {COLOR_GREEN, "receiving", COLOR_READING},  // kReceiving
    {COLOR_RED, "no data", COLOR_WARNING},      // kSilent: the watchdog's time-out
    {COLOR_RED, "device gone", COLOR_WARNING},  // kGone: looked for again
};

void ReportPortError(const std::string &why)
{
    SetCtrlVal(setup_panel, SETUP_PORT_OK, 0);
    MessagePopup("COM Port Error", why.c_str());
}

}  // namespace

void CloseComLink()
{
    // Port 0 means that none was chosen yet, so the engine is not asked.
    if (comport == 0) return;
    Capture().CloseLine();
}

void ShowLinkState(LinkState state)
{
    // The state's number is the row, so kLinkLooks must keep the order of LinkState.
    const auto &look = kLinkLooks[static_cast<int>(state)];
    SetCtrlAttribute(main_panel, MAIN_PORT, ATTR_TEXT_COLOR, look.portColor);
    SetCtrlAttribute(main_panel, MAIN_PORT, ATTR_SPOKEN_STATE, look.words);
    SetCtrlAttribute(main_panel, MAIN_VALUE, ATTR_TEXT_COLOR, look.valueColor);
}

int OpenComLink(int port)
{
    CloseComLink();
    comport = port;
    SetCtrlVal(main_panel, MAIN_PORT, com_string[comport >= 0 && comport <= 4 ? comport : 0]);
    std::string why;
    if (!Capture().OpenLine(ComDeviceName(port), &why)) {
        // Shown before the popup, so the port field is already right while the message is up.
        ShowLinkState(LinkState::kNotOpen);
        ReportPortError(why);
        return -1;
    }
    ShowLinkState(LinkState::kOpen);
    return 0;
}

bool ComLinkOpen()
{
    return comport != 0 && Capture().State().link != LinkState::kNotOpen;
}

int TestComPort(int port)
{
    std::string why;
    bool denied = false;
    const int fd = OpenMeterLine(ComDeviceName(port), &why, &denied);
    if (fd < 0) {
        ReportPortError(why);
        return -1;
    }
    // The test only proves that the port opens; closing it leaves it free for the engine to open
    // later.
    close(fd);
    SetCtrlVal(setup_panel, SETUP_PORT_OK, 1);
    return 0;
}

int ComPortCallBack(int, int, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    int p = 0;
    GetCtrlVal(setup_panel, SETUP_COM_PORT, &p);
    if (p == comport)
        SetCtrlVal(setup_panel, SETUP_PORT_OK, 1);
    else
        TestComPort(p);
    return 0;
}
