// Record files: the recording saved as comma-separated text, and loaded back.
//
// The layout of the file and its safe write are in record/layout.h, which needs no window;
// the loader finds each line by its place among the non-empty lines.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

#include "record/layout.h"

// Path of the record file last chosen in a save or open dialog, as long as a path may be.
extern char pathname[PATH_MAX];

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

// Writes the recording to path as WriteRecordText does, with every record the capture has
// taken so far.
SaveResult WriteRecordFile(const char *path, char *why, size_t size);

// Loads the record file at path into the table as Open does, but whole in one call, with no
// progress popup: each field cut to what a saved line can hold again, and at most
// kLargestBuffer records: a popup says when the rest of the file was skipped. False when it
// cannot be opened or is a folder.
bool LoadRecordFile(const char *path);

// Runs once a save wrote every record of recording generation up to count: the journal
// hears of it. The program sets it at start-up.
extern void (*recording_saved_hook)(unsigned long generation, unsigned count);
