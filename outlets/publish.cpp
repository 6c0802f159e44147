/*
 * Turns readings, records and headers into messages and hands them to the publisher as JSON. A
 * record and a bare reading take the same path: both become a row of cells from which Fields
 * builds the message. TellRun follows each published record and header change, and sends the run's
 * description only if it differs from the one last told.
 */
#include "outlets/publish.h"

#include <cstring>

#include "publishing/publisher.h"
#include "sorting/sorting.h"

namespace {

MessageFields Fields(const RecordCells &cells, unsigned long number, const std::string &time, int result)
{
    return MessageOfCells(cells.data(), kRecordColumns, number, time, ResultText(result));
}

}  // namespace

MessageFields RecordMessage(const Record &record, const RecordHeader &header)
{
    const RecordCells cells = CellsOf(record);
    MessageFields fields = Fields(cells, record.number, IsoLocalTime(record.date, record.seconds), record.result);
    fields.run = RunOf(header);
    // The row is the recording's own text line; its line end is stripped below, leaving the bare
    // text.
    PutRecordLine(cells, &fields.row);
    while (!fields.row.empty() && (fields.row.back() == '\n' || fields.row.back() == '\r')) fields.row.pop_back();
    return fields;
}

std::string RunOf(const RecordHeader &header)
{
    // A run is named by its start, so without a date and a time it has no name and TellRun sends
    // nothing.
    if (header.start_date[0] == '\0' || std::strcmp(header.start_time, kNoTime) == 0) return "";
    return std::string(header.start_date) + "T" + header.start_time;
}

RunFields RunMessage(const RecordHeader &header, unsigned count)
{
    RunFields run;
    run.run = RunOf(header);
    run.start_date = header.start_date;
    run.start_time = header.start_time;
    run.end_date = header.end_date;
    run.end_time = header.end_time;
    run.mode = header.mode >= 0 && header.mode < 3 ? recmode_string[header.mode] : "";
    run.interval = header.interval;
    run.records = count;
    return run;
}

MessageFields ReadingMessage(const Reading &reading, const Judgement &judgement, const Moment &at)
{
    // Only the reading is filled in, for CellsOf to format; number 0, the time and the result go
    // to Fields separately.
    Record as_record;
    as_record.reading = reading;
    return Fields(CellsOf(as_record), 0, IsoLocalTime(at.date, at.seconds), judgement.result);
}

void PublishOutlet::OnReading(const Reading &reading, const Judgement &judgement, const Moment &at)
{
    // Asked first, so that no JSON is built for a reading that is not wanted.
    if (!ReadingWanted()) return;
    PublishReading(MessageJson(ReadingMessage(reading, judgement, at)));
}

void PublishOutlet::OnRecord(const Record &record, const RecordHeader &header, unsigned count)
{
    if (!PublisherRunning()) return;
    PublishRecord(record.number, MessageJson(RecordMessage(record, header)));
    TellRun(header, count);
}

void PublishOutlet::OnHeader(const RecordHeader &header, unsigned count)
{
    if (PublisherRunning()) TellRun(header, count);
}

void PublishOutlet::TellRun(const RecordHeader &header, unsigned count)
{
    const std::string run = RunOf(header);
    // The count is compared too, so a changed count tells the run again under an unchanged header.
    if (run.empty() || (header == told_ && count == told_count_)) return;
    told_ = header;
    told_count_ = count;
    PublishRun(run, RunJson(RunMessage(header, count)));
}
