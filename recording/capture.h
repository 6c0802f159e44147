// Automatic capture: in the Auto record mode a reading that has settled is recorded once,
// with a beep, and not again until it changes.
//
// A frame that differs from the baseline (other mode, frequency or range, 100 counts or
// more away, an overload, or a capacitance below 50 counts) becomes the new baseline; the
// second settled frame after it takes the record.
#pragma once

extern int old_mode;
extern int old_freq;
extern int old_m_range;
extern double old_value;   // counts of the baseline frame
extern int updat_count;    // settled frames since the baseline or the last capture

// Runs after every accepted frame.
void AutoCapture();

// Whether the current reading is settled against the baseline.
bool Settled();
