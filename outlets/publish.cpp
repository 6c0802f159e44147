#include "outlets/publish.h"

#include "publishing/publisher.h"
#include "sorting/sorting.h"

namespace {

MessageFields Fields(const RecordCells &cells, unsigned long number, const std::string &time, int result)
{
    return MessageOfCells(cells.data(), kRecordColumns, number, time, ResultText(result));
}

}  // namespace

MessageFields RecordMessage(const Record &record)
{
    return Fields(CellsOf(record), record.number, IsoLocalTime(record.date, record.seconds), record.result);
}

MessageFields ReadingMessage(const Reading &reading, const Judgement &judgement, const Moment &at)
{
    Record as_record;
    as_record.reading = reading;
    return Fields(CellsOf(as_record), 0, IsoLocalTime(at.date, at.seconds), judgement.result);
}

void PublishOutlet::OnReading(const Reading &reading, const Judgement &judgement, const Moment &at)
{
    if (!ReadingWanted()) return;
    PublishReading(MessageJson(ReadingMessage(reading, judgement, at)));
}

void PublishOutlet::OnRecord(const Record &record, const RecordHeader &, unsigned)
{
    if (!PublisherRunning()) return;
    PublishRecord(record.number, MessageJson(RecordMessage(record)));
}
