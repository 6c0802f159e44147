// The live display: the capture's latest reading on the main panel (value with unit, Q, DF,
// theta, mode, frequency), "Timeout" once the meter has been silent for two of the
// watchdog's ticks, and the state of the link in the port field.
#pragma once

#include "capture/state.h"

// Shows the reading and the link of state, changing only what differs from what is shown.
void ShowReading(const CaptureState &state);

// Forgets what the display shows, so that the next ShowReading sets every field.
void ForgetShownReading();
