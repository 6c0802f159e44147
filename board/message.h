// What the benches publish, read from the broker's topics and JSON payloads into plain
// values: a bench's status, its live reading, a record for the archive and a run's header.
// Under PREFIX/BENCH/:
//
//   status   online | offline
//   reading  {"time":"2026-12-17T03:32:26+01:00","mode":"Cp","freq":"1kHz","value":"470.0 nF",
//             "si":4.7e-07,"unit":"F","q":83.3,"df":0.012,"theta":-89.3,"result":"BIN 1"}
//   record   the same with "record":12, "run":"2026-12-17T03:32:24" and
//            "row":"03:32:26,Cp,1kHz,470.0 nF,83.3,.012,-89.3" (the record file's row)
//   run      {"run":"2026-12-17T03:32:24","start_date":"2026-12-17","start_time":"03:32:24",
//             "end_date":"","end_time":"--:--:--","mode":"Interval","interval":2,"records":3}
//
// Fields a message does not need may be missing and unknown ones are passed over; a field
// of the wrong type or out of its range makes the message garbage, with the reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "archive/archive.h"

enum class Leaf { kStatus, kReading, kRecord, kRun };

struct BenchTopic {
    std::string bench;
    Leaf leaf = Leaf::kStatus;
};

// The bench and leaf of topic under prefix (its trailing slashes dropped). False with the
// reason in *why for a topic elsewhere, another leaf, or a bench name that is empty, longer
// than kBenchNameMax bytes, not UTF-8 or holds control characters.
bool ReadTopic(std::string_view prefix, std::string_view topic, BenchTopic *out, std::string *why);

// A reading as it arrived; absent numbers are empty.
struct LiveReading {
    std::string time;  // ISO 8601 with the offset, as sent
    std::string mode, freq, value, unit, result;
    std::optional<double> si, q, df, theta;
};

// "online" or "offline"; false with the reason for anything else.
bool ReadStatus(std::string_view payload, bool *online, std::string *why);

bool ReadReading(std::string_view payload, LiveReading *reading, std::string *why);

// A record message of bench: its number, run, row and time are needed, for the archive
// keeps it by them.
bool ReadRecord(std::string_view payload, const std::string &bench, ArchivedRecord *record, std::string *why);

// A run message of bench: its run is needed.
bool ReadRun(std::string_view payload, const std::string &bench, ArchivedRun *run, std::string *why);

// The sorting result's number ("BIN 3" is 3, "AUX" kResultAux, "OUT" kResultOut); kNoResult
// for "" and anything else.
int ResultNumber(std::string_view text);
