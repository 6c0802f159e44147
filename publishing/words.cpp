// The publisher's state and what became of the records, in words for the operator.
#include <algorithm>
#include <string>

#include "publishing/publisher.h"

std::string PublishStateText(const PublishStatus &status)
{
    switch (status.state) {
    case PublishState::kOff:
        return "off";
    case PublishState::kConnecting:
        return "connecting to " + status.where;
    case PublishState::kConnected:
        return "connected to " + status.where;
    case PublishState::kDown:
        return "down: " + status.reason;
    }
    // Reached only when the state holds none of the four values above, as the switch has no
    // default.
    return "";
}

std::string PublishDroppedText(const PublishStatus &status, size_t queue_max)
{
    if (status.dropped == 0) return "";
    // With 3 dropped, first 7, last 9 and a queue of 100 the text is "dropped 3 records (7 to 9):
    // the queue of 100 was full". A single number is shown when first and last are equal.
    std::string text = "dropped " + std::to_string(status.dropped) + (status.dropped == 1 ? " record (" : " records (");
    text += std::to_string(status.first_dropped);
    if (status.last_dropped != status.first_dropped) text += " to " + std::to_string(status.last_dropped);
    return text + "): the queue of " + std::to_string(queue_max) + " was full";
}

std::string PublishSummaryText(const PublishStatus &status, size_t queue_max)
{
    std::string text = std::to_string(status.sent) + (status.sent == 1 ? " record sent" : " records sent");
    if (status.unacknowledged > 0)
        text += "; " + std::to_string(status.unacknowledged) + " not acknowledged by the broker";
    // Unacknowledged records are taken out of the queued count so that none is reported twice: 5
    // queued with 2 unacknowledged leaves 3. The min stops the subtraction at 0 when more are
    // unacknowledged than queued.
    const size_t unsent = status.queued - std::min(status.queued, status.unacknowledged);
    if (unsent > 0) {
        // The current state is tested before ever_connected, so "the broker was away" means
        // connected at some time but not now.
        const char *why = status.state == PublishState::kConnected ? "the time to send them ran out"
                          : status.ever_connected                  ? "the broker was away"
                                                                   : "no connection to the broker was made";
        text += "; " + std::to_string(unsent) + " not sent: " + why;
    }
    if (status.dropped > 0) text += "; " + PublishDroppedText(status, queue_max);
    return text;
}
