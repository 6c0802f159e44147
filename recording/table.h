// The record table: one row of seven texts per record (Time, Mode, Freq., Value, Q, DF,
// Theta), and the time-of-day texts of records. The table holds the only copy of the
// records: saving and printing read the cell texts back.
#pragma once

extern int record_timer;  // time of day of the record being taken, seconds after midnight

// Appends the current reading, stamped with record_timer, as the table's last row and
// selects that row. Counting the record is the caller's.
void InsertRecord();

// hh:mm:ss of *seconds (hours do not wrap at 24), in str; returns str.
char *Sec2Str(const int *seconds);

// Seconds of a time-of-day text hh:mm:ss (fields read at fixed positions 0, 3 and 6).
int Str2Sec(const char *text);

// The record table's placeholder for an absent Q, DF or theta.
extern const char kAbsentCell[];
