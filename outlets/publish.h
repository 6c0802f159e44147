// Publishing's outlet: each accepted reading (as far as the publisher's rate and state let
// it) and each record, as the message of publishing/message.h, handed to the publisher,
// whose own threads send them. While publishing is off a reading costs one look.
#pragma once

#include <string>

#include "capture/outlet.h"
#include "publishing/message.h"

// The message of a record, and of a reading read at a moment.
MessageFields RecordMessage(const Record &record);
MessageFields ReadingMessage(const Reading &reading, const Judgement &judgement, const Moment &at);

class PublishOutlet : public CaptureOutlet {
public:
    void OnReading(const Reading &reading, const Judgement &judgement, const Moment &at) override;
    void OnRecord(const Record &record, const RecordHeader &header, unsigned count) override;
};
