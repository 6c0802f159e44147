// A record: one reading taken into a recording, stamped with its time, numbered, judged,
// with the seven texts of its row. The columns are named here once, and every program and
// outlet forms and reads records through this module. Also the time-of-day texts.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "reading/reading.h"

// The columns of a record, in the order of the record table and the record file.
enum RecordColumn : int {
    kTimeColumn,
    kModeColumn,
    kFreqColumn,
    kValueColumn,
    kQColumn,
    kDfColumn,
    kThetaColumn,
};
constexpr int kRecordColumns = 7;
// "Time", "Mode", "Freq.", "Value", "Q", "DF", "Theta".
extern const char *const kRecordColumnNames[kRecordColumns];

// The placeholder of a record for an absent Q, DF or theta.
extern const char kAbsentCell[];
// The text of a time not known yet.
extern const char kNoTime[];
// The record modes by number: "Interval", "Auto", "Manual".
extern const char recmode_string[3][9];
// The record mode named in any case ("interval", "AUTO"), or -1.
int RecordModeNamed(const char *name);

// The largest buffer: the most records a recording ever holds.
constexpr unsigned kLargestBuffer = 30000;

// Room for a time text and its ending zero: "123:04:05", and whatever any int of seconds gives.
constexpr size_t kTimeTextRoom = 40;
// Room for a date text, "yyyy-mm-dd", and its ending zero.
constexpr size_t kDateRoom = 11;

// Writes seconds as hh:mm:ss into out (kTimeTextRoom bytes; hours do not wrap at 24) and
// returns out.
char *Sec2Str(int seconds, char *out);

// Seconds of a time-of-day text hh:mm:ss (fields read at fixed positions 0, 3 and 6).
int Str2Sec(const char *text);

struct Record {
    unsigned long number = 0;   // from 1 within its recording
    int seconds = 0;            // time of day of its stamp; an Interval run's may pass 24:00:00
    char date[kDateRoom] = "";  // the day the stamp counts from
    char time_text[kTimeTextRoom] = "";
    Reading reading;
    int result = 0;  // the sorting result, 0 (no result) when not sorting
};

// Forms the record of reading stamped seconds on date, its time text included.
Record FormRecord(const Reading &reading, int seconds, const char *date, unsigned long number, int result);

// The seven texts of a record's row, in column order; they point into record.
using RecordCells = std::array<std::string_view, kRecordColumns>;
RecordCells CellsOf(const Record &record);
