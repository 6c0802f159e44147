/*
 * Brings the main panel into step with a capture state by comparing it with a remembered copy of
 * what was last shown. The link and the lost-byte count are compared first, each on its own; the
 * reading follows and is skipped while neither the frame count nor the watchdog's state has moved.
 * Forgetting puts the copy back to its defaults, which the next call then compares against.
 */
#include "live/display.h"

#include <cstdio>
#include <cstring>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/link.h"
#include "reading/format.h"
#include "reading/reading.h"
#include "runtime/userint.h"

namespace {

// What the display shows now: the frames counted and the watchdog's state when it was last
// set, and the link state shown.
struct Fields {
    unsigned long frames = 0;
    int timeout = -1;
    // Link states index a table from 0, so -1 matches none of them and the first call shows the
    // link.
    int link = -1;
    unsigned long lost = 0;
};
Fields shown;

const char *Secondary(const char *text)
{
    return text[0] ? text : kAbsentText;
}

}  // namespace

void ForgetShownReading()
{
    shown = Fields{};
}

void ShowReading(const CaptureState &state)
{
    if (static_cast<int>(state.link) != shown.link) {
        shown.link = static_cast<int>(state.link);
        ShowLinkState(state.link);
    }
    // Bytes the line delivered faster than they were read are never lost unsaid.
    if (state.lost_bytes != shown.lost) {
        shown.lost = state.lost_bytes;
        char text[96];
        // A comport outside 0..4 takes entry 0, the blank name, and so stays inside com_string.
        std::snprintf(text, sizeof text, "%s, %lu bytes lost", com_string[comport >= 0 && comport <= 4 ? comport : 0],
                      state.lost_bytes);
        SetCtrlVal(main_panel, MAIN_PORT, text);
        std::snprintf(text, sizeof text, "%lu bytes of the line were lost: they came faster than they were read.",
                      state.lost_bytes);
        SetCtrlAttribute(main_panel, MAIN_PORT, ATTR_TOOLTIP_TEXT, text);
    }
    if (state.frames == shown.frames && state.rs232_timeout == shown.timeout) return;
    // Must be worked out before the next line overwrites the old count.
    const bool fresh = state.frames != shown.frames;
    shown.frames = state.frames;
    shown.timeout = state.rs232_timeout;
    if (state.rs232_timeout == 2) {
        SetCtrlVal(main_panel, MAIN_VALUE, "Timeout");
        return;
    }
    // When only the watchdog's state changed, the panel keeps its text: "Timeout" stays until a
    // new frame replaces it.
    if (!fresh || !state.link_alive) return;
    const Reading &r = state.reading;
    SetCtrlVal(main_panel, MAIN_VALUE, r.value_text);
    if (!SecondaryPresent(r)) {
        SetCtrlVal(main_panel, MAIN_Q, kAbsentText);
        SetCtrlVal(main_panel, MAIN_DF, kAbsentText);
        SetCtrlVal(main_panel, MAIN_THETA, kAbsentText);
    } else {
        SetCtrlVal(main_panel, MAIN_Q, Secondary(r.q_text));
        SetCtrlVal(main_panel, MAIN_DF, Secondary(r.df_text));
        SetCtrlVal(main_panel, MAIN_THETA, Secondary(r.theta_text));
    }
    SetCtrlVal(main_panel, MAIN_MODE, mode_string[r.mode]);
    SetCtrlVal(main_panel, MAIN_FREQ, freq_string[r.freq]);
}
