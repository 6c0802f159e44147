// The state of every bench the board has heard of, as the page shows it, and the broker's:
// each bench's status and since when, its live reading, its current run with the records
// taken in it, their sorting counts and a trend of their values, and its records archived.
// The MQTT thread changes it, the web server's threads read it; one lock keeps it, and every
// change bumps a generation that event streams wait on. Times are milliseconds since 1970
// (the wall clock), passed in, so that a test gives its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "board/message.h"

// Most benches a board keeps; a flood of new names beyond it is refused.
constexpr size_t kBenchesMax = 1000;
// Records a card's trend shows.
constexpr size_t kTrendLength = 50;
// An online bench with no reading for this long is shown as silent.
constexpr std::chrono::milliseconds kSilentAfter{5000};

enum class BrokerState { kConnecting, kConnected, kDown };

struct BrokerView {
    BrokerState state = BrokerState::kConnecting;
    std::string where;   // "host:port"
    std::string reason;  // why it is down, a sentence
    std::string brief;   // the same in a few words: "refused", "connection lost"
    std::int64_t since = 0;
};

// What an event stream has sent of one bench.
struct SentBench {
    std::uint64_t version = 0;
    std::uint64_t trend_version = 0;
};

class Floor {
public:
    // A bench said online or offline; retained when the broker kept it from before (its
    // time is then only known to be no later than now).
    void Status(const std::string &bench, bool online, bool retained, std::int64_t now);
    void Reading(const std::string &bench, const LiveReading &reading, std::int64_t now);
    // A record received: counted once in its bench's current run; a record of a later run
    // starts that run on the card.
    void Record(const ArchivedRecord &record);
    void Run(const ArchivedRun &run);
    // n more records of bench are in the archive.
    void Archived(const std::string &bench, size_t n);
    void Broker(const BrokerView &broker);
    // Marks online benches silent whose last reading is older than kSilentAfter.
    void Tick(std::int64_t now);
    // Whether bench is known, or there is room for it.
    bool Takes(const std::string &bench) const;

    // The cards as the archive left them: each bench's current run (its latest), the
    // records, counts and trend of that run, and its records archived. For a start.
    void Rebuild(const Archive &archive);

    // JSON of one bench ("null" when unknown; *sent, when given, says which version it
    // shows), of the broker, and of the whole board ("now", "broker", "benches" by name).
    std::string BenchJson(const std::string &bench, bool with_trend = true, SentBench *sent = nullptr) const;
    std::string BrokerJson() const;
    std::string SnapshotJson(std::int64_t now) const;
    std::vector<std::string> Names() const;
    bool Knows(const std::string &bench) const;

    // For event streams: the generation (bumped by every change), waiting until it is no
    // longer seen or until; the benches changed since sent (updating nothing); whether the
    // broker changed since broker_sent.
    std::uint64_t WaitChange(std::uint64_t seen, std::chrono::steady_clock::time_point until) const;
    std::uint64_t Generation() const;
    std::vector<std::pair<std::string, SentBench>> ChangedSince(const std::map<std::string, SentBench> &sent) const;
    std::uint64_t BrokerVersion() const;

private:
    struct Bench;
    Bench &At(const std::string &bench);  // under lock_; made when new
    void Changed(Bench &bench);           // under lock_
    static void StartRun(Bench &bench, const std::string &run);
    static void Count(Bench &bench, const ArchivedRecord &record);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    std::map<std::string, std::shared_ptr<Bench>> benches_;
    BrokerView broker_;
    std::uint64_t broker_version_ = 1;
};
