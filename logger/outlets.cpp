/*
 * Turns a stored record, or the meter's current reading, into a readable line or into message
 * fields. Records and readings both go through MessageOfCells, so they share one form; a reading
 * carries number 0, while records count from 1.
 */
#include "logger/outlets.h"

#include <string_view>

#include "recorder/recorder.h"

namespace {

// Labels of the readable line, in column order; "" for a cell printed bare.
const char *const kLineLabels[] = {"", "", "", "", "Q ", "DF ", "Theta "};

}  // namespace

std::string RecordLineText(const TableStore &records, int row)
{
    std::string line = std::to_string(row + 1);
    // The 7 is the length of kLineLabels; a further column needs a label there first.
    for (int column = 0; column < records.columns() && column < 7; ++column) {
        line += ' ';
        line += kLineLabels[column];
        line += records.cell(row, column);
    }
    return line;
}

MessageFields RecordMessage(const TableStore &records, int row, const std::string &date)
{
    std::string_view cells[kRecordColumns];
    const int count = records.columns() < kRecordColumns ? records.columns() : kRecordColumns;
    for (int column = 0; column < count; ++column) cells[column] = records.cell(row, column);
    // The first cell is the time of day. It is copied because a string_view need not end in a NUL.
    const std::string time = count > 0 ? std::string(cells[0]) : std::string();
    return MessageOfCells(cells, count, static_cast<unsigned long>(row) + 1, IsoLocalTime(date, Str2Sec(time.c_str())));
}

std::string RecordJsonText(const TableStore &records, int row, const std::string &date)
{
    return MessageJson(RecordMessage(records, row, date));
}

MessageFields ReadingMessage(const std::string &date, int seconds)
{
    std::string texts[kRecordColumns];
    ReadingTexts(texts);
    // These views point into texts, which must outlive them.
    std::string_view cells[kRecordColumns];
    for (int column = 0; column < kRecordColumns; ++column) cells[column] = texts[column];
    return MessageOfCells(cells, kRecordColumns, 0, IsoLocalTime(date, seconds));
}
