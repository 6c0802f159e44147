// The live display: every accepted frame shows on the main panel at once.
#pragma once

// Shows the current reading (value with unit, Q, DF, theta, mode, frequency), restarts
// the link watchdog and marks the link alive. Leaves the value text in str.
void ShowReading();
