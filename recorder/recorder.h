// The recording core: the state of a recording, the texts of one record, the Auto settle
// rule and the taking of a record, with no window. The window program and ombrel-log both
// drive it: each feeds it decoded readings and times of day, and each says where a record
// goes by setting record_sink.
//
// A frame that differs from the Auto baseline (other mode, frequency or range, 100 counts
// or more away, an overload, or a capacitance below 50 counts) becomes the new baseline;
// the second settled frame after it takes the record.
#pragma once

#include <string>
#include <string_view>

extern signed char RecordMode;           // 0 Interval, 1 Auto, 2 Manual
extern const char recmode_string[3][9];  // "Interval", "Auto", "Manual"
extern unsigned int record_counter;      // records taken into the sink
extern unsigned int buffersize;          // most records a recording may take
// The largest buffer: the most records a recording ever holds.
constexpr unsigned kLargestBuffer = 30000;
extern unsigned int interval;  // seconds between records of an Interval run
extern int record_timer;       // time of day of the record being taken, seconds after midnight

// The Auto baseline.
extern int old_mode;
extern int old_freq;
extern int old_m_range;
extern double old_value;  // counts of the baseline frame
extern int updat_count;   // settled frames since the baseline or the last capture

// Texts of one record: Time, Mode, Freq., Value, Q, DF, Theta.
constexpr int kRecordColumns = 7;

// Where records go. The window program's table is the only copy of its records (Save and
// Print read its cells back) and selects each new row as it arrives, so the core cannot
// own the store: the program above registers where a row goes. A struct of function
// pointers, like record_taken_hook, keeps the core free of the window's layer and leaves a
// place for more listeners (a publisher) beside the store without changing the callers.
struct RecordSink {
    // Appends one record, count (kRecordColumns) texts in column order, as the last row.
    void (*append)(const std::string_view *cells, int count);
};
extern RecordSink record_sink;

// The text of a time not known yet.
extern const char kNoTime[];

// The placeholder of a record for an absent Q, DF or theta.
extern const char kAbsentCell[];

// hh:mm:ss of *seconds (hours do not wrap at 24), in str; returns str.
char *Sec2Str(const int *seconds);

// Seconds of a time-of-day text hh:mm:ss (fields read at fixed positions 0, 3 and 6).
int Str2Sec(const char *text);

// The texts of the current reading as a record holds them, stamped with record_timer.
// Leaves the last text formed in str.
void ReadingTexts(std::string texts[kRecordColumns]);

// Appends the current reading, stamped with record_timer, through record_sink. Counting
// the record is the caller's. Leaves the last text formed in str.
void InsertRecord();

// Whether the current reading is settled against the baseline.
bool Settled();

// The Auto rule, after every accepted frame: in the Auto mode with room in the buffer,
// either makes the reading the new baseline or counts it settled. True when the reading
// is to be recorded now; it is then marked captured, and not taken again until it changes.
bool AutoCaptureDue();

// Whether a Manual record may be taken now: room in the buffer and a live link.
bool ManualRecordAllowed();

// The time stamp of the next record of an Interval run: one interval after the last.
int NextIntervalStamp();

// Takes one record of the current reading stamped seconds: sets record_timer, appends it
// through record_sink and counts it. The callers show and keep it.
void TakeRecord(int seconds);

// Whether the buffer holds as many records as it may.
bool BufferFull();
