// Automatic capture in the window: in the Auto record mode a reading that has settled is
// recorded once, with a beep, and not again until it changes. The rule itself, and the
// baseline it keeps, are the recording core's (recorder/recorder.h).
#pragma once

#include "recorder/recorder.h"

// Runs after every accepted frame.
void AutoCapture();

// The beep of a record Auto capture takes; a plain Beep when null. Sorting, above this
// folder, beeps by the record's result through it.
extern void (*capture_beep_hook)();
