// Record files: the recording saved as comma-separated text, and loaded back.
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
//
// The loader finds each line by its place among the non-empty lines.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

// Path of the record file last chosen in a save or open dialog, as long as a path may be.
extern char pathname[PATH_MAX];

// Longest line of a record file, and the line buffer that holds it.
constexpr int kLineMax = 49;

// Asks for a file name and writes the record table with its header there. The file is
// replaced only once it has been written whole: a failed write leaves the old file as it was.
void TableSave2File();

// Asks for a record file and loads it into the record table and the recording's header.
void OpenFile2Table();

// The nine header lines of a record file as Save writes them, each ended by CR LF: the
// recording shown now, with count as its number of records.
std::string RecordFileHeader(unsigned count);

// Row (from 1) of the record table as Save writes it, ended by CR LF.
std::string RecordFileLine(int row);

enum class SaveResult { Saved, CannotOpen, WriteFailed };

// Writes the record file to path through a temporary file beside it, renamed over path
// once every line is written and flushed. A symbolic link is followed: the file it ends at
// is replaced and the link stays. A file without write permission is refused. On failure
// the reason is left in why (size bytes) and the file is untouched.
SaveResult WriteRecordFile(const char *path, char *why, size_t size);

// Loads the record file at path into the table, each field cut to what a saved line can
// hold again, and at most kLargestBuffer records: a popup says when the rest of the file
// was skipped. False when it cannot be opened or is a folder.
bool LoadRecordFile(const char *path);
