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

#include "store/tablestore.h"

// Longest line of a record file.
constexpr int kLineMax = 49;

// Labels of the start and end lines.
constexpr char kStartLabel[] = "Start time";
constexpr char kEndLabel[] = "End time";

// What the header of a record file says about its recording.
struct RecordHeader {
    const char *start_date = "";
    const char *start_time = "";
    const char *end_date = "";
    const char *end_time = "";
    int mode = 0;           // 0 Interval, 1 Auto, 2 Manual
    unsigned interval = 0;  // seconds
};

// The nine header lines, each ended by CR LF, for a recording of count records.
std::string RecordHeaderText(const RecordHeader &header, unsigned count);

// Puts row (from 0) of records into line as a record file's line, ended by CR LF.
void PutRecordLine(const TableStore &records, int row, std::string *line);

enum class SaveResult { Saved, CannotOpen, WriteFailed };

// Writes header and then every row of records (none when records is null, which fails)
// to path through a temporary file beside it, renamed over path once every line is
// written and flushed. A symbolic link is followed: the file it ends at is replaced and
// the link stays. A file without write permission is refused. On failure the reason is
// left in why (size bytes) and the file is untouched.
SaveResult WriteRecordText(const char *path, const std::string &header, const TableStore *records, char *why,
                           size_t size);
