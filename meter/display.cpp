/*
 * Copies the decoded reading into the main panel's fields, then tells the link and the hook that a
 * frame came in.
 */
#include "meter/display.h"

#include <cstdio>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "meter/link.h"
#include "reading/format.h"
#include "reading/reading.h"
#include "runtime/userint.h"

void (*value_shown_hook)(bool reading) = nullptr;

void ShowReading()
{
    ValueWithUnit(str, sizeof str);
    SetCtrlVal(main_panel, MAIN_VALUE, str);

    if (!SecondaryPresent()) {
        SetCtrlVal(main_panel, MAIN_Q, kAbsentText);
        SetCtrlVal(main_panel, MAIN_DF, kAbsentText);
        SetCtrlVal(main_panel, MAIN_THETA, kAbsentText);
    } else {
        char text[10];
        SetCtrlVal(main_panel, MAIN_Q, DQCadjust(q, text));
        SetCtrlVal(main_panel, MAIN_DF, DQCadjust(df, text));
        SetCtrlVal(main_panel, MAIN_THETA, theta_range == kAbsentRange ? kAbsentText : DQCadjust(theta, text));
    }

    SetCtrlVal(main_panel, MAIN_MODE, mode_string[mode]);
    SetCtrlVal(main_panel, MAIN_FREQ, freq_string[freq]);
    // Timer2CallBack counts up from here: its next tick makes this 1, and only a second tick
    // without a frame in between shows the time-out.
    rs232_timeout = 0;
    flag1 |= link_alive;
    ShowLinkState(kLinkReceiving);
    if (value_shown_hook) value_shown_hook(true);
}
