// Text forms of a reading: the value text of the main value and the short text of Q, DF
// or theta. The panel, the record table and the record file all show these same texts;
// the decoder forms them once for each reading.
#pragma once

#include <cstddef>

struct Reading;

// Placeholder that the live display shows for an absent Q, DF or theta.
extern const char kAbsentText[];

// Writes the value text of v into out (at least 7 characters) and returns out. The decimal
// places come from the reading's range; counts 123 at 2 places give "01.23", counts 1234 at
// 0 places give "1234.". On the reading's overload v is ignored and the text is the
// overload mark with the range's point, e.g. "  O.L " at 2 places.
char *Val2Str(const Reading &reading, double v, char *out);

// Writes the reading's value text, a blank and its unit ("470.0 nF") into out (size
// bytes) and returns out.
char *ValueWithUnit(const Reading &reading, char *out, size_t size);

// Writes the secondary text of v into out (at least 6 characters) and returns out:
// four characters of the three-decimal print (five with a minus sign), a lone leading
// zero dropped, never ending in a point. 0.012 gives ".012", -89.3 gives "-89.3".
char *DQCadjust(double v, char *out);
