/*
 * Keeps the present state of the benches and of the broker connection in memory and turns it into
 * JSON. Calls that bring news alter a bench under one mutex and end in Changed, which raises the
 * bench's version and the shared generation and wakes waiting readers. A reader sleeps in
 * WaitChange, asks ChangedSince which benches moved past the versions it sent, then fetches those
 * with BenchJson. Rebuild fills the state from the archive and restarts each bench's run, so it
 * belongs before live messages. At, Changed, StartRun and Count take no lock themselves and need
 * it held.
 */
#include "board/floor.h"

#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>

#include "record/record.h"
#include "sorting/sorting.h"

using nlohmann::json;

// The values index the texts in StatusText, so both must keep the same order.
enum class BenchStatus { kUnknown, kOnline, kOffline };

struct Floor::Bench {
    std::string name;
    BenchStatus status = BenchStatus::kUnknown;
    std::int64_t since = 0;  // 0 when not known
    bool since_as_of = false;
    bool silent = false;
    bool has_reading = false;
    LiveReading reading;
    // Also set when the bench comes online, so that Tick measures silence from then.
    std::int64_t reading_at = 0;
    std::string run;  // the current run's start; "" before any
    bool has_header = false;
    ArchivedRun header;
    std::vector<bool> counted;  // by record number, the records of the run counted
    unsigned long run_records = 0;
    Tally tally;
    bool judged_readings = false;  // the live readings carry a result
    std::string last_result;
    bool has_last_record = false;
    ArchivedRecord last_record;
    // Covers the bench's runs together, so StartRun leaves it alone.
    unsigned long archived = 0;
    std::deque<std::pair<double, std::string>> trend;  // si and unit of the run's latest records
    // Raised by each Changed, while trend_version moves only when the trend does, so a reader can
    // tell whether the trend needs sending again.
    std::uint64_t version = 0;
    std::uint64_t trend_version = 0;
};

namespace {

const char *StatusText(BenchStatus s)
{
    static const char *const texts[] = {"unknown", "online", "offline"};
    return texts[static_cast<int>(s)];
}

const char *BrokerStateText(BrokerState s)
{
    static const char *const texts[] = {"connecting", "connected", "down"};
    return texts[static_cast<int>(s)];
}

json Optional(const std::optional<double> &v)
{
    return v ? json(*v) : json(nullptr);
}

std::string Dump(const json &j)
{
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Creates the bench on first mention without looking at kBenchesMax; a caller that must respect
// the limit asks Takes first.
Floor::Bench &Floor::At(const std::string &bench)
{
    auto &slot = benches_[bench];
    if (!slot) {
        slot = std::make_shared<Bench>();
        slot->name = bench;
    }
    return *slot;
}

void Floor::Changed(Bench &bench)
{
    ++bench.version;
    ++generation_;
    changed_.notify_all();
}

bool Floor::Takes(const std::string &bench) const
{
    const std::lock_guard<std::mutex> hold(lock_);
    // A bench already known is taken even when the floor is full.
    return benches_.count(bench) > 0 || benches_.size() < kBenchesMax;
}

bool Floor::Knows(const std::string &bench) const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return benches_.count(bench) > 0;
}

void Floor::Status(const std::string &bench, bool online, bool retained, std::int64_t now)
{
    const std::lock_guard<std::mutex> hold(lock_);
    Bench &b = At(bench);
    const BenchStatus status = online ? BenchStatus::kOnline : BenchStatus::kOffline;
    // The same status again (kept by the broker and given on each new subscription) keeps its time.
    if (b.status == status) return;
    b.status = status;
    b.since = now;
    // A retained status was sent at some earlier moment, so since then tells only when it was
    // received.
    b.since_as_of = retained;
    // A bench just online has not been silent yet; it is if no reading follows.
    b.silent = false;
    if (online) b.reading_at = now;
    Changed(b);
}

void Floor::Reading(const std::string &bench, const LiveReading &reading, std::int64_t now)
{
    const std::lock_guard<std::mutex> hold(lock_);
    Bench &b = At(bench);
    b.has_reading = true;
    b.reading = reading;
    b.reading_at = now;
    b.silent = false;
    b.judged_readings = !reading.result.empty();
    b.last_result = reading.result;
    Changed(b);
}

// Clears what belongs to one run. The live reading, last_result and archived stay, and telling
// readers is left to the caller's Changed.
void Floor::StartRun(Bench &b, const std::string &run)
{
    b.run = run;
    b.has_header = false;
    b.counted.clear();
    b.run_records = 0;
    b.tally = Tally{};
    b.has_last_record = false;
    b.trend.clear();
    ++b.trend_version;
}

void Floor::Count(Bench &b, const ArchivedRecord &record)
{
    // Runs are compared as text, so their starts must sort in time order. The initial "" sorts
    // before any other text, so the first named run always starts one; records of an earlier run
    // are dropped.
    if (record.run > b.run) StartRun(b, record.run);
    if (record.run != b.run) return;
    // Record 5 arriving at size 3 grows the vector to 6; 3 and 4 stay false and can still be
    // counted if they come late. A number already marked is skipped, so a repeated record does not
    // enter the tally twice.
    if (b.counted.size() <= record.number) b.counted.resize(record.number + 1);
    if (b.counted[record.number]) return;
    b.counted[record.number] = true;
    ++b.run_records;
    b.tally.add(ResultNumber(record.result));
    // Records arriving as 1, 3, 2 all enter the tally, but 2 neither replaces 3 as the last record
    // nor joins the trend, which thus stays in number order.
    if (!b.has_last_record || record.number > b.last_record.number) {
        b.has_last_record = true;
        b.last_record = record;
        // When live readings carry results, a record without one does not blank the result they
        // gave.
        if (!record.result.empty() || !b.judged_readings) b.last_result = record.result;
        if (record.si) {
            b.trend.emplace_back(*record.si, record.unit);
            if (b.trend.size() > kTrendLength) b.trend.pop_front();
            ++b.trend_version;
        }
    }
}

void Floor::Record(const ArchivedRecord &record)
{
    const std::lock_guard<std::mutex> hold(lock_);
    Bench &b = At(record.bench);
    Count(b, record);
    Changed(b);
}

void Floor::Run(const ArchivedRun &run)
{
    const std::lock_guard<std::mutex> hold(lock_);
    Bench &b = At(run.bench);
    // A header can arrive before any record of its run and then starts it; one for an earlier run
    // is ignored, and one for the current run replaces the header held.
    if (run.run > b.run) StartRun(b, run.run);
    if (run.run != b.run) return;
    b.has_header = true;
    b.header = run;
    Changed(b);
}

void Floor::Archived(const std::string &bench, size_t n)
{
    if (n == 0) return;
    const std::lock_guard<std::mutex> hold(lock_);
    Bench &b = At(bench);
    b.archived += static_cast<unsigned long>(n);
    Changed(b);
}

void Floor::Broker(const BrokerView &broker)
{
    const std::lock_guard<std::mutex> hold(lock_);
    broker_ = broker;
    ++broker_version_;
    // The broker shares the generation with the benches, so one WaitChange covers both;
    // BrokerVersion tells whether the broker was what changed.
    ++generation_;
    changed_.notify_all();
}

void Floor::Tick(std::int64_t now)
{
    const std::lock_guard<std::mutex> hold(lock_);
    for (auto &[name, b] : benches_) {
        // Both times are in milliseconds, so kSilentAfter must count in them too. Only an online
        // bench can be silent, and readers are woken only when the flag flips.
        const bool silent = b->status == BenchStatus::kOnline && now - b->reading_at > kSilentAfter.count();
        if (silent == b->silent) continue;
        b->silent = silent;
        Changed(*b);
    }
}

void Floor::Rebuild(const Archive &archive)
{
    for (const std::string &name : archive.Benches()) {
        const std::vector<ArchivedRun> runs = archive.Runs(name);
        const std::vector<ArchivedRecord> last = archive.Latest(name, 1);
        // The first run listed is taken as the newest. If the latest record belongs to a later
        // run, that run becomes current even though it has no header yet.
        std::string current = runs.empty() ? "" : runs.front().run;
        if (!last.empty() && last.back().run > current) current = last.back().run;
        const std::vector<ArchivedRecord> records =
            current.empty() ? std::vector<ArchivedRecord>{} : archive.Latest(name, kLargestBuffer);
        const unsigned long archived = archive.RecordCount(name);
        // Taken after the archive queries, so readers of the floor do not wait for them.
        const std::lock_guard<std::mutex> hold(lock_);
        if (benches_.size() >= kBenchesMax && !benches_.count(name)) break;
        Bench &b = At(name);
        StartRun(b, current);
        for (const ArchivedRun &run : runs) {
            if (run.run != current) continue;
            b.has_header = true;
            b.header = run;
        }
        // Count drops the fetched records that belong to earlier runs.
        for (const ArchivedRecord &r : records) Count(b, r);
        b.archived = archived;
        Changed(b);
    }
}

std::string Floor::BenchJson(const std::string &bench, bool with_trend, SentBench *sent) const
{
    const std::lock_guard<std::mutex> hold(lock_);
    const auto it = benches_.find(bench);
    if (it == benches_.end()) return "null";
    const Bench &b = *it->second;
    // Taken under the same lock as the state below, so the versions match the text exactly and a
    // later change shows up in ChangedSince. For an unknown bench sent is left untouched.
    if (sent) *sent = SentBench{b.version, b.trend_version};
    json j;
    j["name"] = b.name;
    j["status"] = StatusText(b.status);
    j["silent"] = b.silent;
    j["since"] = b.since ? json(b.since) : json(nullptr);
    j["since_as_of"] = b.since_as_of;
    if (b.has_reading) {
        const LiveReading &r = b.reading;
        j["reading"] = {{"time", r.time}, {"mode", r.mode},     {"freq", r.freq},      {"value", r.value},
                        {"unit", r.unit}, {"result", r.result}, {"si", Optional(r.si)}};
        j["reading_at"] = b.reading_at;
    } else {
        j["reading"] = nullptr;
        j["reading_at"] = nullptr;
    }
    j["current_run"] = b.run;
    if (b.has_header) {
        const ArchivedRun &h = b.header;
        // A mode outside 0 to 2 is given as "", since it would index past the names handled here.
        j["run"] = {{"run", h.run},
                    {"start_date", h.start_date},
                    {"start_time", h.start_time},
                    {"end_date", h.end_date},
                    {"end_time", h.end_time},
                    {"mode", h.mode >= 0 && h.mode <= 2 ? recmode_string[h.mode] : ""},
                    {"interval", h.interval},
                    {"records", h.records}};
    } else {
        j["run"] = nullptr;
    }
    j["run_records"] = b.run_records;
    j["archived"] = b.archived;
    if (b.has_last_record) {
        const ArchivedRecord &r = b.last_record;
        j["last_record"] = {{"record", r.number}, {"time", r.time}, {"row_time", r.row_time}, {"value", r.value}};
    } else {
        j["last_record"] = nullptr;
    }
    // Judged records keep this true even after a live reading arrives without a result.
    j["sorting"] = b.judged_readings || b.tally.judged() > 0;
    j["tally"] = {{"bins", std::vector<unsigned>(std::begin(b.tally.bin), std::end(b.tally.bin))},
                  {"aux", b.tally.aux},
                  {"out", b.tally.out},
                  {"none", b.tally.none},
                  {"passes", b.tally.passes()},
                  {"judged", b.tally.judged()},
                  {"yield", b.tally.yield()}};
    j["last_result"] = b.last_result;
    if (with_trend) {
        json trend = json::array();
        // The first element is a number, so the braces make a two-element array such as [0.5,"V"]
        // and not an object.
        for (const auto &[si, unit] : b.trend) trend.push_back({si, unit});
        j["trend"] = std::move(trend);
    }
    return Dump(j);
}

std::string Floor::BrokerJson() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    const json j = {{"state", BrokerStateText(broker_.state)},
                    {"where", broker_.where},
                    {"reason", broker_.reason},
                    {"brief", broker_.brief},
                    {"since", broker_.since}};
    return Dump(j);
}

// Joins texts that are already JSON. Names, BrokerJson and BenchJson each lock for themselves, so
// the lock must not be held here: std::mutex is not recursive. The parts may therefore stem from
// slightly different moments.
std::string Floor::SnapshotJson(std::int64_t now) const
{
    std::string out = "{\"now\":" + std::to_string(now) + ",\"broker\":" + BrokerJson() + ",\"benches\":[";
    bool first = true;
    for (const std::string &name : Names()) {
        if (!first) out += ',';
        first = false;
        out += BenchJson(name);
    }
    return out + "]}";
}

std::vector<std::string> Floor::Names() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> names;
    names.reserve(benches_.size());
    for (const auto &entry : benches_) names.push_back(entry.first);
    return names;
}

std::uint64_t Floor::WaitChange(std::uint64_t seen, std::chrono::steady_clock::time_point until) const
{
    std::unique_lock<std::mutex> hold(lock_);
    // Returns at once if the generation has already moved past seen, so a change between two calls
    // is not missed. On timeout the result equals seen.
    changed_.wait_until(hold, until, [&] { return generation_ != seen; });
    return generation_;
}

// Read before taking a snapshot, this gives WaitChange a start that still reports changes made
// meanwhile.
std::uint64_t Floor::Generation() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return generation_;
}

std::vector<std::pair<std::string, SentBench>> Floor::ChangedSince(const std::map<std::string, SentBench> &sent) const
{
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::pair<std::string, SentBench>> changed;
    for (const auto &[name, b] : benches_) {
        const auto it = sent.find(name);
        // A bench absent from sent counts as changed, which is how a new one reaches the reader.
        if (it == sent.end() || it->second.version != b->version)
            changed.push_back({name, SentBench{b->version, b->trend_version}});
    }
    return changed;
}

std::uint64_t Floor::BrokerVersion() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return broker_version_;
}
