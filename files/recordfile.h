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

// The Open command: asks for a record file, shows its version line, then reads its records
// a slice at a time from the event loop under the progress popup. Only once the whole file
// is read do its header and records replace the recording's, in one step. Cancel in the
// popup ends the load with the table, the header, the count, the buffer size and pathname
// as they were before Open. Does nothing while Open or Print runs already.
void OpenFile2Table();

// Test hook: when above 0, each slice of the Open command's load reads at most this many
// records, so that a test can stop a load part way whatever the machine's speed. 0, the
// program's value, leaves each slice to its time.
extern unsigned test_hook_records_per_slice;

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

// Loads the record file at path into the table as Open does, but whole in one call, with no
// progress popup: each field cut to what a saved line can hold again, and at most
// kLargestBuffer records: a popup says when the rest of the file was skipped. False when it
// cannot be opened or is a folder.
bool LoadRecordFile(const char *path);
