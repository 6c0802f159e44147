// What arrives from the broker, taken in: each message read (message.h) and applied to the
// floor's state, and the records and runs kept until Store puts them in the archive. A
// message that cannot be read is passed over with a note, at most one a minute per bench.
// Used by one thread, the MQTT client's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "board/floor.h"

// How often a note about one bench's unreadable messages may be said.
constexpr std::chrono::milliseconds kNotePeriod{60000};
// Records kept while the archive fails; beyond it the oldest are given up, and said.
constexpr size_t kPendingMax = 200000;

class Intake {
public:
    // say writes a line on standard error (LogLine when null).
    Intake(std::string prefix, Floor *floor, std::function<void(const std::string &)> say = nullptr);

    // Takes one message; now is its arrival. Returns "" when taken, else why not.
    std::string Take(std::string_view topic, std::string_view payload, bool retained, std::int64_t now);

    // Stores the records and runs waiting, each bench's records in one transaction, and
    // tells the floor how many were new. What the archive refuses waits for the next call,
    // which then comes no sooner than retry after the failure; a failure is said once, and
    // again when its reason changes or the archive stores again. False while it fails.
    bool Store(Archive &archive, std::chrono::steady_clock::time_point now,
               std::chrono::milliseconds retry = std::chrono::milliseconds{1000});

    bool HasPending() const { return !records_.empty() || !runs_.empty(); }
    const std::vector<ArchivedRecord> &PendingRecords() const { return records_; }
    const std::vector<ArchivedRun> &PendingRuns() const { return runs_; }

private:
    void Note(const std::string &bench, const std::string &what, std::int64_t now);

    std::string prefix_;
    Floor *floor_;
    std::function<void(const std::string &)> say_;
    std::vector<ArchivedRecord> records_;
    std::vector<ArchivedRun> runs_;
    std::map<std::string, std::int64_t> noted_;  // when each bench's last note was said
    std::string failure_said_;
    std::chrono::steady_clock::time_point failed_at_{};
    unsigned long given_up_ = 0;
};
