// The board's archive: every record a bench published, kept in one SQLite file (WAL mode),
// each stored once however often it arrives, with the runs (recordings) the records belong
// to, so that any run or time range of a bench gives back the record file the bench wrote.
// Plain C++ and SQLite; every statement is prepared with bound parameters. The SQL keeps to
// what PostgreSQL runs too (no SQLite-only types or functions in the queries).
//
// On PostgreSQL the same queries would run through libpq (PQprepare once, PQexecPrepared per
// use) with placeholders $1, $2 ... for ?; the schema stands as it is (TEXT, BIGINT, DOUBLE
// PRECISION, no serial column, so no BIGSERIAL); the pragmas (WAL, synchronous, busy timeout)
// and the look at sqlite_master on opening go, the schema's version moving to a one-row table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One record as a bench published it (the record message), with its bench and run.
struct ArchivedRecord {
    std::string bench;
    std::string run;                              // the run's start, "2026-12-17T03:32:24" (local, as the header)
    unsigned long number = 0;                     // from 1 within its run
    std::string time;                             // ISO 8601 with the offset from UTC: "2026-12-17T03:32:26+01:00"
    std::int64_t at = 0;                          // the same time in seconds since 1970 (UTC), for ranges
    std::string row_time;                         // the Time cell of the record file's row: "03:32:26", "25:00:01"
    std::string mode, freq, value, q, df, theta;  // the record file's texts ("---" absent)
    std::optional<double> si;                     // the main value in SI units; none for an overload
    std::string unit;                             // "F", "H", "ohm"; "" for none
    std::string result;                           // "BIN 1", "AUX", "OUT"; "" when not sorted
};

// A run as its bench last described it (the run message): the record file's header.
struct ArchivedRun {
    std::string bench;
    std::string run;                                         // as ArchivedRecord::run
    std::string start_date, start_time, end_date, end_time;  // "2026-12-17", "03:32:24"; "--:--:--"
    int mode = 0;                                            // 0 Interval, 1 Auto, 2 Manual
    unsigned interval = 0;                                   // seconds
    unsigned long records = 0;
};

class Archive {
public:
    // Opens (or makes) the archive at path; null with the reason in *error when it cannot.
    static std::unique_ptr<Archive> Open(const std::string &path, std::string *error);
    ~Archive();

    // Stores a record; false when it was stored already (the same bench, run and number),
    // or on failure with the reason in *error (error empty for a duplicate).
    bool Store(const ArchivedRecord &record, std::string *error);
    // Stores many in one transaction; returns how many were new. On failure none is kept:
    // 0 with the reason in *error.
    size_t StoreAll(const std::vector<ArchivedRecord> &records, std::string *error);
    // Keeps the run's latest description (a later one replaces it).
    bool StoreRun(const ArchivedRun &run, std::string *error);

    // The records of bench from `from` to `to` (seconds since 1970, both included), oldest
    // first, at most limit of them.
    std::vector<ArchivedRecord> Records(const std::string &bench, std::int64_t from, std::int64_t to,
                                        size_t limit) const;
    // The latest count records of bench, oldest first (a card's trend).
    std::vector<ArchivedRecord> Latest(const std::string &bench, size_t count) const;
    std::optional<ArchivedRun> Run(const std::string &bench, const std::string &run) const;
    // The runs of bench, newest first.
    std::vector<ArchivedRun> Runs(const std::string &bench) const;
    // Every bench that has records or runs, by name.
    std::vector<std::string> Benches() const;
    unsigned long RecordCount(const std::string &bench) const;

private:
    Archive() = default;
    struct Db;
    std::unique_ptr<Db> db_;
};

// The record file of records (a run or a time range, oldest first), byte for byte as the
// bench writes it: the header of their run when they are all of one run and run is given
// (its start, end, mode and interval; the count of records), else started and ended by the
// first and last record, with the first record's run's mode and interval when run is given.
std::string RecordFileOf(const std::vector<ArchivedRecord> &records, const std::optional<ArchivedRun> &run);
