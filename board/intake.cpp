/*
 * Each message goes through Take, which has the readers declared in message.h decode topic and
 * payload, applies the result to the floor at once and, for a record or run, also puts it in a
 * queue in memory. Store later empties those queues into the archive and tells the floor how many
 * records went in, so a card can show a record before it is archived. What the archive refuses
 * goes back in the queues, and failure_said_ doubles as the mark that the archive is failing.
 * Neither path takes a lock, so both must run on the same thread.
 */
#include "board/intake.h"

#include <algorithm>

#include "logging/log.h"

namespace {

// Longest piece of a topic quoted in a note.
constexpr size_t kQuotedMax = 120;

// text fit for one line of standard error: control characters shown as '?', cut to max bytes.
std::string Printable(std::string_view text, size_t max = kQuotedMax)
{
    std::string out(text.substr(0, max));
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    // The dots come on top of max: a topic of 130 bytes gives 120 bytes and "...", 123 in all.
    return text.size() > max ? out + "..." : out;
}

// Indexed by the number of a Leaf, so the order must stay that of the enum and of kLeaves in
// message.cpp.
const char *const kWhat[] = {"status", "reading", "record", "run"};

}  // namespace

Intake::Intake(std::string prefix, Floor *floor, std::function<void(const std::string &)> say)
    : prefix_(std::move(prefix)), floor_(floor), say_(std::move(say))
{
    if (!say_) say_ = [](const std::string &line) { LogLine("mqtt", "%s", line.c_str()); };
}

// An empty bench is the shared key for topics that give no usable bench and for benches beyond the
// limit; a flood of new names then yields one note a period, not one each.
void Intake::Note(const std::string &bench, const std::string &what, std::int64_t now)
{
    const auto it = noted_.find(bench);
    // A note held back does not move the stored time, so a steady stream of bad messages is still
    // noted: said at 0, silent at 59999, said again at 60000.
    if (it != noted_.end() && now - it->second < kNotePeriod.count()) return;
    // Names that never come back are forgotten rather than kept for ever.
    if (noted_.size() >= kBenchesMax) noted_.clear();
    noted_[bench] = now;
    say_(what + "; passed over (said at most once a minute for " + (bench.empty() ? "such topics" : "this bench") +
         ")");
}

std::string Intake::Take(std::string_view topic, std::string_view payload, bool retained, std::int64_t now)
{
    BenchTopic t;
    std::string why;
    if (!ReadTopic(prefix_, topic, &t, &why)) {
        Note("", "a message on " + Printable(topic) + ": " + why, now);
        return why;
    }
    // Asked before the payload is read, so a refused bench costs no parsing and never reaches the
    // floor.
    if (!floor_->Takes(t.bench)) {
        why = "more than " + std::to_string(kBenchesMax) + " benches";
        Note("", "bench " + Printable(t.bench) + ": " + why, now);
        return why;
    }
    const std::int64_t at = now;
    bool read = false;
    switch (t.leaf) {
    case Leaf::kStatus: {
        // An empty message clears what the broker kept: nothing to show.
        if (payload.empty()) return "an empty status";
        bool online = false;
        read = ReadStatus(payload, &online, &why);
        if (read) floor_->Status(t.bench, online, retained, at);
        break;
    }
    case Leaf::kReading: {
        LiveReading reading;
        read = ReadReading(payload, &reading, &why);
        if (read) floor_->Reading(t.bench, reading, at);
        break;
    }
    case Leaf::kRecord: {
        ArchivedRecord record;
        read = ReadRecord(payload, t.bench, &record, &why);
        if (read) {
            // The floor must see the record before the next line moves it into the queue; the
            // other way round it would get an emptied one. Runs below follow the same order.
            floor_->Record(record);
            records_.push_back(std::move(record));
        }
        break;
    }
    case Leaf::kRun: {
        ArchivedRun run;
        read = ReadRun(payload, t.bench, &run, &why);
        if (read) {
            floor_->Run(run);
            runs_.push_back(std::move(run));
        }
        break;
    }
    }
    if (read) {
        if (records_.size() > kPendingMax) {
            // With 200001 records waiting, over is 1 and one goes from the front. given_up_ adds
            // up over the life of the object, so the line said gives the total lost, not this loss
            // alone.
            const size_t over = records_.size() - kPendingMax;
            records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(over));
            given_up_ += over;
            say_("the archive has failed for too long: " + std::to_string(given_up_) +
                 " records received were given up, the oldest first");
        }
        return "";
    }
    Note(t.bench, "bench " + t.bench + ": a " + kWhat[static_cast<int>(t.leaf)] + " that cannot be read (" + why + ")",
         now);
    return why;
}

bool Intake::Store(Archive &archive, std::chrono::steady_clock::time_point now, std::chrono::milliseconds retry)
{
    if (!HasPending()) return true;
    // failed_at_ means something only while failure_said_ is set. With a retry of 1000 ms, a call
    // 400 ms after a failure returns false without touching the archive.
    if (!failure_said_.empty() && now - failed_at_ < retry) return false;
    std::string failure;
    // Each bench's records in one transaction, so that the floor learns how many were new.
    std::map<std::string, std::vector<ArchivedRecord>> by_bench;
    for (ArchivedRecord &r : records_) by_bench[r.bench].push_back(std::move(r));
    records_.clear();
    for (auto &[bench, records] : by_bench) {
        std::string error;
        const size_t stored = archive.StoreAll(records, &error);
        // The error decides, not the count: stored may be 0 without a failure when none of the
        // records was new.
        if (error.empty()) {
            floor_->Archived(bench, stored);
            continue;
        }
        // One bench's failure does not stop the loop; the other benches are still tried, and only
        // the refused records go back to wait.
        failure = error;
        records_.insert(records_.end(), std::make_move_iterator(records.begin()),
                        std::make_move_iterator(records.end()));
    }
    std::vector<ArchivedRun> runs;
    // Emptied first, so that refused runs can be pushed back onto runs_ while the loop walks the
    // old list.
    runs.swap(runs_);
    for (ArchivedRun &run : runs) {
        std::string error;
        if (archive.StoreRun(run, &error)) continue;
        failure = error;
        runs_.push_back(std::move(run));
    }
    if (failure.empty()) {
        if (!failure_said_.empty()) say_("the archive stores again");
        failure_said_.clear();
        return true;
    }
    failed_at_ = now;
    // failure holds the last error met, so a run's error replaces a record's. The same text again
    // stays unsaid, though the wait before the next try starts anew.
    if (failure != failure_said_)
        say_("the archive cannot store " + std::to_string(records_.size()) + " records and " +
             std::to_string(runs_.size()) + " runs: " + failure + "; they are kept and tried again every " +
             std::to_string(retry.count() / 1000) + " s");
    failure_said_ = failure;
    return false;
}
