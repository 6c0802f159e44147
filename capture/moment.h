// A moment of the capture: the monotonic clock that schedules (the Interval run's records,
// the link's watchdog, a read's time-out) and the local wall clock that stamps (the time of
// day and the date a record bears). A frame's moment is when the read that completed it
// returned; a command's moment is when the operator gave it.
#pragma once

#include <cstdint>

#include "record/record.h"

struct Moment {
    std::int64_t ms = 0;        // monotonic, milliseconds
    int seconds = 0;            // local time of day, seconds after midnight
    char date[kDateRoom] = "";  // local date, yyyy-mm-dd
};

// Now, from the system's clocks.
Moment MomentNow();
