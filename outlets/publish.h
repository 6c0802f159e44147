// Publishing's outlet: each accepted reading (as far as the publisher's rate and state let
// it), each record, and the run's description whenever its header changes, as the messages
// of publishing/message.h, handed to the publisher, whose own threads send them. While
// publishing is off a reading costs one look.
#pragma once

#include <string>

#include "capture/outlet.h"
#include "publishing/message.h"

// The message of a record of the recording with header, and of a reading read at a moment.
MessageFields RecordMessage(const Record &record, const RecordHeader &header);
MessageFields ReadingMessage(const Reading &reading, const Judgement &judgement, const Moment &at);

// The run a header describes: its start, "2026-12-16T10:00:00"; "" before it started.
std::string RunOf(const RecordHeader &header);
// The description of the run of header with count records.
RunFields RunMessage(const RecordHeader &header, unsigned count);

class PublishOutlet : public CaptureOutlet {
public:
    void OnReading(const Reading &reading, const Judgement &judgement, const Moment &at) override;
    void OnRecord(const Record &record, const RecordHeader &header, unsigned count) override;
    void OnHeader(const RecordHeader &header, unsigned count) override;

private:
    // Publishes the run's description when it changed since last told.
    void TellRun(const RecordHeader &header, unsigned count);

    RecordHeader told_;
    unsigned told_count_ = 0;
};
