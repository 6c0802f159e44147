// The board's records in a real archive: each stored once however often it arrives, the
// cards' counts of what was new, a failing archive said and tried again, and the cards
// rebuilt from the archive at a start.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "board/floor.h"
#include "board/intake.h"
#include "publishing/message.h"
#include "runtime/testkit.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Both runs need this exact shape, because the helpers below cut the date from characters 0 to 9
// and the time from character 11 on.
const char kRun[] = "2026-12-17T03:32:24";
const char kLaterRun[] = "2026-12-17T04:00:00";

// The same arguments always give the same payload, which is how the tests send a record again. The
// number also becomes the seconds: record 2 of kRun gets the time 2026-12-17T03:32:02+01:00 and a
// row starting 03:32:02. The date is fixed, so a run of another day would get records that
// disagree with it.
std::string RecordMessage(unsigned long n, const std::string &run, const std::string &result)
{
    char seconds[8];
    std::snprintf(seconds, sizeof seconds, "%02lu", n % 60);
    MessageFields f;
    f.record = n;
    f.time = std::string("2026-12-17T") + run.substr(11, 5) + ":" + seconds + "+01:00";
    f.mode = "Cp";
    f.freq = "1kHz";
    f.value = "470.0 nF";
    f.q = "83.3";
    f.df = ".012";
    f.theta = "-89.3";
    f.result = result;
    f.run = run;
    f.row = run.substr(11, 5) + ":" + seconds + ",Cp,1kHz,470.0 nF,83.3,.012,-89.3";
    return MessageJson(f);
}

// The count is what the run claims; nothing here ties it to the records sent, so a caller passes
// the number it really sent.
std::string RunMessage(const std::string &run, unsigned long records)
{
    RunFields f;
    f.run = run;
    f.start_date = run.substr(0, 10);
    f.start_time = run.substr(11);
    f.end_time = "--:--:--";
    f.mode = "Auto";
    f.records = records;
    return RunJson(f);
}

// Member order matters: intake_ holds a pointer to floor_ and its callback writes to said_, so
// both are declared before it. folder_ comes first and is destroyed last, after the archive whose
// file lies in it.
class BoardStore : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        archive_ = Archive::Open(folder_ / "floor.db", &error);
        ASSERT_TRUE(archive_) << error;
    }

    // An empty answer means the intake accepted the message. This only queues records and runs;
    // the archive sees them when a test calls Store.
    void Take(const std::string &leaf, const std::string &payload, const std::string &bench = "b1")
    {
        EXPECT_EQ(intake_.Take("lab/" + bench + "/" + leaf, payload, false, 1000), "");
    }
    json Card(const std::string &bench = "b1") const { return json::parse(floor_.BenchJson(bench)); }

    testkit::TempDir folder_;
    std::unique_ptr<Archive> archive_;
    Floor floor_;
    std::vector<std::string> said_;
    Intake intake_{"lab", &floor_, [this](const std::string &line) { said_.push_back(line); }};
};

}  // namespace

TEST_F(BoardStore, EachRecordIsStoredOnceAndTheCardCountsWhatWasNew)
{
    for (unsigned long n = 1; n <= 3; ++n) Take("record", RecordMessage(n, kRun, ""));
    Take("record", RecordMessage(2, kRun, ""));  // sent again
    // The same run and number from another bench is a record of its own, so b2 counts 1 while b1
    // stays at 3.
    Take("record", RecordMessage(1, kRun, ""), "b2");
    Take("run", RunMessage(kRun, 3));
    ASSERT_TRUE(intake_.Store(*archive_, Clock::now()));
    EXPECT_FALSE(intake_.HasPending());
    EXPECT_EQ(archive_->RecordCount("b1"), 3u);
    EXPECT_EQ(archive_->RecordCount("b2"), 1u);
    EXPECT_EQ(Card()["archived"], 3);
    EXPECT_EQ(Card("b2")["archived"], 1);
    // Stops the test here if the run is absent, as the next line dereferences the optional.
    ASSERT_TRUE(archive_->Run("b1", kRun).has_value());
    EXPECT_EQ(archive_->Run("b1", kRun)->records, 3u);
    // The broker gives the same records again (a board that was killed before it
    // acknowledged them): nothing new.
    Take("record", RecordMessage(3, kRun, ""));
    // Store succeeds even though its only record is already archived, and the card must not go to
    // 4.
    ASSERT_TRUE(intake_.Store(*archive_, Clock::now()));
    EXPECT_EQ(archive_->RecordCount("b1"), 3u);
    EXPECT_EQ(Card()["archived"], 3);
    EXPECT_TRUE(said_.empty());
}

TEST_F(BoardStore, AnArchiveThatFailsIsSaidOnceAndTriedAgainUntilItStores)
{
    // Another program holds the archive's write lock (for longer than its busy timeout).
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ / "floor.db").c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would take none until its first write,
    // and Store would succeed.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Take("record", RecordMessage(1, kRun, ""));
    Take("record", RecordMessage(2, kRun, ""));
    // Later calls pass times counted from this one, so the retry pause is tested without sleeping.
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(intake_.Store(*archive_, start));
    ASSERT_EQ(said_.size(), 1u);
    EXPECT_NE(said_[0].find("the archive cannot store 2 records"), std::string::npos) << said_[0];
    EXPECT_NE(said_[0].find("they are kept and tried again"), std::string::npos) << said_[0];
    EXPECT_EQ(intake_.PendingRecords().size(), 2u);
    EXPECT_EQ(Card()["archived"], 0);
    // Not tried again before the pause is over.
    Take("record", RecordMessage(3, kRun, ""));
    EXPECT_FALSE(intake_.Store(*archive_, start + std::chrono::milliseconds{500}));
    EXPECT_EQ(intake_.PendingRecords().size(), 3u);
    EXPECT_EQ(said_.size(), 1u);

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The lock is gone and the time given is well past the pause, so one call stores all three
    // waiting records.
    EXPECT_TRUE(intake_.Store(*archive_, start + std::chrono::milliseconds{60000}));
    EXPECT_FALSE(intake_.HasPending());
    EXPECT_EQ(archive_->RecordCount("b1"), 3u);
    EXPECT_EQ(Card()["archived"], 3);
    ASSERT_EQ(said_.size(), 2u);
    EXPECT_EQ(said_[1], "the archive stores again");
}

TEST_F(BoardStore, ARestartedBoardShowsTheCardsTheArchiveLeft)
{
    // The two runs get different results, so a tally that mixed them would show.
    for (unsigned long n = 1; n <= 4; ++n) Take("record", RecordMessage(n, kRun, n == 4 ? "OUT" : "BIN 1"));
    Take("run", RunMessage(kRun, 4));
    for (unsigned long n = 1; n <= 2; ++n) Take("record", RecordMessage(n, kLaterRun, n == 1 ? "BIN 2" : "AUX"));
    Take("run", RunMessage(kLaterRun, 2));
    // This bench has a record but no run message, and its name holds characters that are special
    // in HTML; its card must come back the same.
    Take("record", RecordMessage(1, kRun, ""), "<b onclick=alert(1)>bench");
    ASSERT_TRUE(intake_.Store(*archive_, Clock::now()));

    Floor rebuilt;
    rebuilt.Rebuild(*archive_);
    EXPECT_EQ(rebuilt.Names(), floor_.Names());
    for (const std::string &bench : floor_.Names()) {
        SCOPED_TRACE(bench);
        const json before = json::parse(floor_.BenchJson(bench));
        json after = json::parse(rebuilt.BenchJson(bench));
        for (const char *key : {"current_run", "run", "run_records", "archived", "tally", "trend", "last_record"})
            EXPECT_EQ(after[key], before[key]) << key;
        // Nothing is known of its status until the broker says it.
        EXPECT_EQ(after["status"], "unknown");
    }
    const json card = json::parse(rebuilt.BenchJson("b1"));
    EXPECT_EQ(card["current_run"], kLaterRun);
    EXPECT_EQ(card["run_records"], 2);
    // The archived count spans both runs, 4 + 2, while run_records and the tally cover only the
    // later one.
    EXPECT_EQ(card["archived"], 6);
    // The bins count from zero: index 1 is BIN 2, the result of the later run's first record.
    EXPECT_EQ(card["tally"]["bins"][1], 1);
    EXPECT_EQ(card["tally"]["aux"], 1);
}
