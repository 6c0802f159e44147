// The live display: every accepted frame shows on the main panel at once.
#pragma once

// Shows the current reading (value with unit, Q, DF, theta, mode, frequency), restarts
// the link watchdog and marks the link alive. Leaves the value text in str.
void ShowReading();

// Runs after the value field changed: with true once ShowReading has shown a reading, with
// false when the field shows no reading (the link timed out). Sorting, above this folder,
// judges the reading through it; the program sets it at start-up.
extern void (*value_shown_hook)(bool reading);
