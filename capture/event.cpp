/*
 * Words a capture event by its kind, reading text only for a vanished line and count only for lost
 * bytes or a full buffer.
 */
#include <cstdio>

#include "capture/outlet.h"

std::string EventText(const CaptureEvent &event)
{
    switch (event.kind) {
    case CaptureEvent::kHeard:
        return "the meter is heard";
    case CaptureEvent::kHeardAgain:
        return "the meter is heard again";
    case CaptureEvent::kSilent:
        return "the meter is silent";
    case CaptureEvent::kLineGone:
        return "the meter's line is gone (" + event.text + "); it is looked for again";
    case CaptureEvent::kLineBack:
        return "the meter's line is back";
    case CaptureEvent::kBytesLost:
        return "the line delivered faster than it was read: " + std::to_string(event.count) + " bytes lost so far";
    case CaptureEvent::kBufferFull:
        return "the buffer is full: " + std::to_string(event.count) + " records";
    }
    // Reached only by a kind outside the enumerators, since each of them returns above.
    return "";
}
