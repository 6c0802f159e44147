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

// The Open command: asks for a record file, shows its version line (its printable
// characters), then reads its records a slice at a time from the event loop under the
// progress popup. Only once the whole file is read do its header and records replace the
// recording's, in one step. Cancel in the popup ends the load with the table, the header,
// the count, the buffer size and pathname as they were before Open. A file that cannot be
// opened, is not a regular file (never waited on) or holds no line at all is refused in a
// popup that says why, and nothing changes. Does nothing while Open or Print runs already.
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
// cannot be opened or is not a regular file; a file with no line loads as an empty recording.
bool LoadRecordFile(const char *path);

// What recovery finds in the text of a journal (outlets/journal.h). Its records are read as
// Open reads a record file's, but every record line after the header is taken, however many
// the count line gives, since a journal's count lags behind the records appended to it; a
// last line cut short (without CR LF) is left out. Text whose count line is not one the
// program writes ("Records," and digits) holds nothing to recover.
struct JournalRecording {
    unsigned records = 0;  // what recovery loads: at most kLargestBuffer; 0 for nothing
    bool more = false;     // the text holds more records than the table can hold
    std::string started;   // the start date and time of its header, printable; "" for none
};
JournalRecording ReadJournalText(const std::string &text);

// Loads what ReadJournalText finds in text into the table as Open loads a file, with its
// version popup; the count shown is the records loaded. False, changing nothing, when it
// finds no record.
bool LoadJournalText(const std::string &text);

// Runs once a save wrote every record of recording generation up to count: the journal
// hears of it. The program sets it at start-up.
extern void (*recording_saved_hook)(unsigned long generation, unsigned count);
