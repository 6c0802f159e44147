// The JSON form of a reading or a record, as ombrel-log prints it with --json and as the
// publisher sends it to a message broker: one writer for both, so they never differ.
//
//   {"record":1,"time":"2026-12-16T10:00:05+01:00","mode":"Cp","freq":"1kHz",
//    "value":"470.0 nF","si":4.7e-07,"unit":"F","q":83.3,"df":0.012,"theta":-89.3,
//    "result":"BIN 1"}
//
// A record also names its run (the start of its recording, as the record file's header
// says it) and carries its row of the record file as it is written there:
//
//    ...,"run":"2026-12-16T10:00:00","row":"10:00:05,Cp,1kHz,470.0 nF,83.3,.012,-89.3"}
//
// A reading has no "record"; "result" is there only when sorting judged it. "value" is the
// meter's text with its padding taken out ("  .OL  nF" becomes ".OL nF"). "unit" is the
// mode's (H for Lp and Ls, F for Cp and Cs, ohm for Rp and Rs), null for no mode. Q, DF
// and theta are null when the meter shows none, "si" when the value is no number (an
// overload).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The texts of one reading or record as the panel and the record table show them.
struct MessageFields {
    unsigned long record = 0;  // the record's number from 1; 0 for a reading
    std::string time;          // ISO 8601 with the offset from UTC
    std::string mode;          // "Cp"
    std::string freq;          // "1kHz"
    std::string value;         // "470.0 nF", "  .OL  Mohm" as the meter shows it
    std::string q, df, theta;  // "83.3", ".012", "-89.3"; "---" or "" when absent
    std::string result;        // "BIN 1", "AUX", "OUT"; "" when sorting gave none
    std::string run;           // a record's run: "2026-12-16T10:00:00"; "" for a reading
    std::string row;           // a record's row of the record file, without its line end
};

// A run's description, as the record file's header gives it:
//
//   {"run":"2026-12-16T10:00:00","start_date":"2026-12-16","start_time":"10:00:00",
//    "end_date":"","end_time":"--:--:--","mode":"Interval","interval":2,"records":3}
struct RunFields {
    std::string run;  // start_date "T" start_time
    std::string start_date, start_time, end_date, end_time;
    std::string mode;  // "Interval", "Auto", "Manual"
    unsigned interval = 0;
    unsigned long records = 0;
};

std::string RunJson(const RunFields &fields);

// The fields of a record or a reading from its texts in the record table's column order
// (Time, Mode, Freq., Value, Q, DF, Theta; count of them, missing ones empty); iso_time
// stands for the time of day, record is the record's number (0 for a reading), result the
// result of sorting ("" for none).
MessageFields MessageOfCells(const std::string_view *cells, int count, unsigned long record,
                             const std::string &iso_time, const std::string &result = "");

// The message on one line, without a line feed.
std::string MessageJson(const MessageFields &fields);

// The local time of day seconds (after midnight) on date "yyyy-mm-dd" in ISO 8601 with the
// offset from UTC in force then: "2026-12-16T10:00:05+01:00". "" for a malformed date.
std::string IsoLocalTime(const std::string &date, int seconds);

// The local time of t in the same form.
std::string IsoLocalTime(std::time_t t);
