// The record file as plain text, and its safe write, with no window: the window program's
// Save and journal and ombrel-log all write their files through here, so that the same
// records at the same times give the same bytes.
//
// Layout, every line ended by CR LF, every line at most 49 characters:
//
//   LCR Meter Tessaro Software v1.01        version line, shown when loading
//   (empty)
//   Start time,<start date>,<start time>
//   End time,<end date>,<end time>
//   Records mode,<Interval|Auto|Manual>
//   Records,<count>
//   Interval,<seconds>,sec
//   (empty)
//   Time,Mode,Freq.,Value,Q,DF,Theta
//   10:00:05,Cp,1kHz,470.0 nF,83.3,.012,-89.3   one line per record
#pragma once

#include <cstddef>
#include <string>

#include "record/record.h"
#include "store/tablestore.h"

// Longest line of a record file.
constexpr int kLineMax = 49;

// Labels of the start and end lines.
constexpr char kStartLabel[] = "Start time";
constexpr char kEndLabel[] = "End time";

// Room for a date field of a header and its ending zero; a loaded file's may be cut to it.
constexpr size_t kHeaderDateRoom = 12;

// What the header of a record file says about its recording. The texts are as shown: a
// time "10:00:05" or "--:--:--", and whatever a loaded file held, cut to one line.
struct RecordHeader {
    char start_date[kHeaderDateRoom] = "";
    char start_time[kLineMax + 1] = "--:--:--";
    char end_date[kHeaderDateRoom] = "";
    char end_time[kLineMax + 1] = "--:--:--";
    int mode = 0;           // 0 Interval, 1 Auto, 2 Manual
    unsigned interval = 0;  // seconds

    bool operator==(const RecordHeader &other) const;
};

// The nine header lines, each ended by CR LF, for a recording of count records.
std::string RecordHeaderText(const RecordHeader &header, unsigned count);

// Puts row (from 0) of records into line as a record file's line, ended by CR LF.
void PutRecordLine(const TableStore &records, int row, std::string *line);
// Puts the cells of one record into line the same way.
void PutRecordLine(const RecordCells &cells, std::string *line);

enum class SaveResult { Saved, CannotOpen, WriteFailed };

// Writes header and then every row of records (none when records is null, which fails)
// to path through a temporary file beside it, renamed over path once every line is
// written and flushed. A symbolic link is followed: the file it ends at is replaced and
// the link stays. A file without write permission is refused. On failure the reason is
// left in why (size bytes) and the file is untouched.
SaveResult WriteRecordText(const char *path, const std::string &header, const TableStore *records, char *why,
                           size_t size);
// The same with the record lines already put together in body.
SaveResult WriteRecordText(const char *path, const std::string &header, const std::string &body, char *why,
                           size_t size);
