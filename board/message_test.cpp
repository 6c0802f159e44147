// What the board makes of the benches' messages: the time texts, the topics, and each
// message (as the benches' own publisher writes it, or garbled) taken into a card and into
// the records waiting for the archive.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/floor.h"
#include "board/intake.h"
#include "board/message.h"
#include "board/times.h"
#include "publishing/message.h"

namespace {

using nlohmann::json;

// The three run starts share one fixed-width form, so they sort as text in order of time:
// 01:00:00, then 03:32:24, then 04:00:00. The cases about a later and an earlier run rest on that
// order, so keep it when changing a value.
const char kRun[] = "2026-12-17T03:32:24";
const char kLaterRun[] = "2026-12-17T04:00:00";
const char kEarlierRun[] = "2026-12-17T01:00:00";

// Record n of run as a bench publishes it: stamped 03:33:nn (+01:00), valued value.
std::string RecordMessage(unsigned long n, const std::string &run = kRun, const std::string &result = "",
                          const std::string &value = "470.0 nF")
{
    // Taking n modulo 60 keeps the text at two digits, well inside the buffer. Record 61 is
    // therefore stamped 03:33:01 like record 1, and only the record number tells them apart.
    char seconds[8];
    std::snprintf(seconds, sizeof seconds, "%02lu", n % 60);
    MessageFields f;
    f.record = n;
    f.time = std::string("2026-12-17T03:33:") + seconds + "+01:00";
    f.mode = "Cp";
    f.freq = "1kHz";
    // Neither si nor unit is set here. The cases below expect 4.7e-07 and F for "470.0 nF", so
    // both have to come out of this text.
    f.value = value;
    f.q = "83.3";
    f.df = ".012";
    f.theta = "-89.3";
    f.result = result;
    f.run = run;
    // Seven cells in this order: time, mode, freq, value, q, df, theta. A value holding a comma
    // would make eight, which the intake refuses. The result is not a cell; it travels only in its
    // own field.
    f.row = std::string("03:33:") + seconds + ",Cp,1kHz," + value + ",83.3,.012,-89.3";
    return MessageJson(f);
}

std::string ReadingMessage(const std::string &result = "", const std::string &value = "470.0 nF")
{
    // Record, run and row keep their defaults, which is what sets a reading apart from a record;
    // the measured values match those of RecordMessage.
    MessageFields f;
    f.time = "2026-12-17T03:33:00+01:00";
    f.mode = "Cp";
    f.freq = "1kHz";
    f.value = value;
    f.q = "83.3";
    f.df = ".012";
    f.theta = "-89.3";
    f.result = result;
    return MessageJson(f);
}

std::string RunMessage(const std::string &run, unsigned long records, const std::string &end_time = "--:--:--")
{
    RunFields f;
    f.run = run;
    // "2026-12-17T03:32:24" splits into its first ten characters, the date, and what follows the T
    // at index 10, the time. A run shorter than eleven characters would make substr(11) throw.
    f.start_date = run.substr(0, 10);
    f.start_time = run.substr(11);
    // Dashes stand for a run still going, which has no end date. An ended run gets the date it
    // started on, so this helper cannot describe one that passes midnight.
    f.end_date = end_time == "--:--:--" ? "" : run.substr(0, 10);
    f.end_time = end_time;
    // The archive's record of the run is expected to hold this as the number 1, while the card
    // gives the text back.
    f.mode = "Auto";
    f.records = records;
    return RunJson(f);
}

// One message arriving (or, with tick, the clock looked at) at a time in ms.
struct Step {
    // The cases fill a Step by position, as in {"status", "offline", 1000, true}, so moving or
    // inserting a field changes what existing rows mean.
    std::string leaf;  // "status", "reading", "record", "run"; "" for a tick
    std::string payload;
    std::int64_t at = 1000;
    bool retained = false;
    std::string bench = "b1";
};

Step Tick(std::int64_t at)
{
    // The empty leaf is the mark by which Taken tells a look at the clock from a message.
    return {"", "", at};
}

// The steps taken in order, each step's reason ("" when taken).
struct Taken {
    // The floor and said must stay declared before intake: members are built in this order, and
    // intake is handed the floor's address and a callback that writes to said. The callback holds
    // this, so it stays tied to the very object it was built in.
    Floor floor;
    std::vector<std::string> said;
    // The prefix is given with its trailing slash while the topics below have a single one before
    // the bench, so these cases also need that slash to be dropped.
    Intake intake{"lab/lcr/", &floor, [this](const std::string &line) { said.push_back(line); }};
    std::vector<std::string> reasons;

    explicit Taken(const std::vector<Step> &steps)
    {
        for (const Step &s : steps) {
            if (s.leaf.empty()) {
                // A tick adds no entry to reasons, so an index there counts messages and not
                // steps: after a status, a tick and a reading, the reading's reason is reasons[1].
                floor.Tick(s.at);
                continue;
            }
            reasons.push_back(intake.Take("lab/lcr/" + s.bench + "/" + s.leaf, s.payload, s.retained, s.at));
        }
    }
    // The card is parsed afresh from the floor's JSON on each call. Text that is not JSON makes
    // parse throw, which fails the test.
    json Card(const std::string &bench = "b1") const { return json::parse(floor.BenchJson(bench)); }
};

}  // namespace

TEST(BoardTimes, ReadsTimesWithTheirOffsetAndRefusesTheRest)
{
    // The first four rows are one instant: 03:32:26 at +01:00 is 02:32:26 UTC, and 21:02:26 at
    // -05:30 plus five and a half hours is 02:32:26 the next day. The row for 1 March 2000 needs
    // 29 February counted, since a century year divisible by 400 is a leap year.
    const struct {
        const char *text;
        bool ok;
        std::int64_t at;
    } cases[] = {
        {"2026-12-17T03:32:26+01:00", true, 1797474746},
        {"2026-12-17T02:32:26Z", true, 1797474746},
        {"2026-12-17T02:32:26.250Z", true, 1797474746},
        {"2026-12-16T21:02:26-0530", true, 1797474746},
        {"1970-01-01T00:00:00Z", true, 0},
        {"2024-02-29T12:00:00+00:00", true, 1709208000},
        {"2000-03-01T00:00:00+00:00", true, 951868800},
        {"2026-12-17T03:32:26", false, 0},  // no offset
        {"2026-12-17 03:32:26+01:00", false, 0},
        {"2025-02-29T12:00:00Z", false, 0},  // not a leap year
        {"2026-04-31T12:00:00Z", false, 0},
        {"2026-13-01T12:00:00Z", false, 0},
        {"2026-12-17T24:00:00Z", false, 0},
        {"2026-12-17T03:60:00Z", false, 0},
        {"2026-12-17T03:32:26+24:00", false, 0},
        {"2026-12-17T03:32:26+01:60", false, 0},
        {"2026-12-17T03:32:26+1:00", false, 0},
        {"2026-12-17T03:32:26.Z", false, 0},
        {"2026-12-17T03:32:26Z ", false, 0},
        {"2026-1a-17T03:32:26Z", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at -1 makes the 1970 row meaningful: its expected 0 can only be there if the
        // function wrote it.
        std::int64_t at = -1;
        EXPECT_EQ(IsoSeconds(c.text, &at), c.ok);
        // What a refused text leaves in at is not checked, so no caller should take a promise
        // about it from here.
        if (c.ok) {
            EXPECT_EQ(at, c.at);
        }
    }
}

TEST(BoardTimes, AQueryTakesSecondsAnOffsetOrTheLocalTime)
{
    const char *was = std::getenv("TZ");
    // The text is copied because setenv may overwrite or free what getenv pointed to. Afterwards
    // the pointer serves only to tell whether TZ was set.
    const std::string before = was ? was : "";
    setenv("TZ", "Europe/Berlin", 1);
    // TZ belongs to the whole process, and tzset makes the C library take up the new zone. The
    // local rows need the system's time zone data for Berlin.
    tzset();
    // A local time takes the offset in force on its own date. 12:00 on 1 July is 10:00 UTC,
    // 1782900000; using December's +01:00 would give 1782903600, an hour too late. Without
    // seconds, 03:32 means 03:32:00, 26 s before the row above it.
    const struct {
        const char *text;
        bool ok;
        std::int64_t at;
    } cases[] = {
        {"1797474746", true, 1797474746},
        {"0", true, 0},
        {"2026-12-17T03:32:26+01:00", true, 1797474746},
        {"2026-12-17T03:32:26", true, 1797474746},  // local: Berlin is at +01:00 in December
        {"2026-12-17T03:32", true, 1797474720},
        {"2026-07-01T12:00", true, 1782900000},  // summer time, +02:00
        {"-5", false, 0},
        {"1e9", false, 0},
        {"9999999999999", false, 0},
        {"yesterday", false, 0},
        {"2026-12-17", false, 0},
        {"", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::int64_t at = -1;
        EXPECT_EQ(QueryTimeSeconds(c.text, &at), c.ok);
        if (c.ok) {
            EXPECT_EQ(at, c.at);
        }
    }
    // An unset TZ is put back by removing it, because an empty one means UTC rather than the
    // system's zone. The checks above are EXPECTs, which do not leave the function, so a failed
    // one still gets here.
    if (was)
        setenv("TZ", before.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(BoardTopics, ABenchAndItsLeafUnderThePrefix)
{
    // An empty bench marks a refusal, and the leaf of such a row is not looked at. The rows with
    // 100 and 101 letters stand on the two sides of the longest name, and "labs" shows that the
    // prefix must match a whole level, not just the start of one.
    const struct {
        const char *prefix;
        std::string topic;
        std::string bench;  // "" when refused
        Leaf leaf;
    } cases[] = {
        {"lab/lcr", "lab/lcr/b1/record", "b1", Leaf::kRecord},
        {"lab/lcr//", "lab/lcr/b1/status", "b1", Leaf::kStatus},
        {"lab", "lab/bench 3 (Ünterhalle)/reading", "bench 3 (Ünterhalle)", Leaf::kReading},
        {"lab", "lab/<img src=x onerror=alert(1)>/run", "<img src=x onerror=alert(1)>", Leaf::kRun},
        // A name with a slash is two levels: no bench can be called so.
        {"lab", "lab/<script>alert(1)</script>/run", "", Leaf::kStatus},
        {"lab", "lab/b1/limits", "", Leaf::kStatus},
        {"lab", "lab/b1", "", Leaf::kStatus},
        {"lab", "lab//status", "", Leaf::kStatus},
        {"lab", "lab/b1/record/extra", "", Leaf::kStatus},
        {"lab", "labs/b1/record", "", Leaf::kStatus},
        {"lab", "other/b1/record", "", Leaf::kStatus},
        {"lab", "lab/b\x01/record", "", Leaf::kStatus},
        {"lab", "lab/b\xff/record", "", Leaf::kStatus},
        {"lab", "lab/\xc0\xaf/record", "", Leaf::kStatus},  // an overlong '/'
        {"lab", "lab/" + std::string(100, 'x') + "/record", std::string(100, 'x'), Leaf::kRecord},
        {"lab", "lab/" + std::string(101, 'x') + "/record", "", Leaf::kStatus},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The row's number names a failing case, since some topics hold bytes that do not print.
        SCOPED_TRACE(i);
        const auto &c = cases[i];
        BenchTopic topic;
        std::string why;
        const bool read = ReadTopic(c.prefix, c.topic, &topic, &why);
        EXPECT_EQ(read, !c.bench.empty()) << why;
        if (!read) continue;
        EXPECT_EQ(topic.bench, c.bench);
        EXPECT_EQ(topic.leaf, c.leaf);
    }
}

TEST(BoardIntake, MessagesMakeTheCardAndTheRecordsForTheArchive)
{
    using Check = std::function<void(const Taken &)>;
    // A check sees the state after the last step, not between steps. In the first silence case
    // that is the tick at 7001, 5001 ms after the reading at 2000.
    const struct {
        const char *name;
        std::vector<Step> steps;
        Check check;
    } cases[] = {
        {"online",
         {{"status", "online", 1000}},
         [](const Taken &t) {
             const json card = t.Card();
             EXPECT_EQ(card["status"], "online");
             EXPECT_EQ(card["since"], 1000);
             // The message was not a retained one, so its arrival is taken as the moment of the
             // change.
             EXPECT_EQ(card["since_as_of"], false);
             EXPECT_EQ(card["silent"], false);
         }},
        {"a kept offline is only known as of its arrival",
         {{"status", "offline", 1000, true}},
         [](const Taken &t) {
             EXPECT_EQ(t.Card()["status"], "offline");
             // The broker had kept this message from some earlier time, so 1000 is when the board
             // heard of it, not when the bench went offline.
             EXPECT_EQ(t.Card()["since_as_of"], true);
         }},
        {"the same status again keeps its time",
         {{"status", "online", 1000}, {"status", "online", 5000, true}},
         [](const Taken &t) { EXPECT_EQ(t.Card()["since"], 1000); }},
        {"offline after online",
         {{"status", "online", 1000}, {"status", "offline", 9000}},
         [](const Taken &t) {
             EXPECT_EQ(t.Card()["status"], "offline");
             EXPECT_EQ(t.Card()["since"], 9000);
         }},
        {"a judged reading",
         {{"reading", ReadingMessage("BIN 2"), 1500}},
         [](const Taken &t) {
             const json card = t.Card();
             EXPECT_EQ(card["reading"]["value"], "470.0 nF");
             EXPECT_EQ(card["reading"]["mode"], "Cp");
             EXPECT_EQ(card["reading"]["freq"], "1kHz");
             EXPECT_DOUBLE_EQ(card["reading"]["si"].get<double>(), 4.7e-7);
             EXPECT_EQ(card["reading_at"], 1500);
             // A result on the reading is what marks the bench as sorting; the next case, without
             // one, expects false.
             EXPECT_EQ(card["sorting"], true);
             EXPECT_EQ(card["last_result"], "BIN 2");
             // A reading updates the card alone; records and run headers are what wait for the
             // archive.
             EXPECT_TRUE(t.intake.PendingRecords().empty());
         }},
        {"an overload's reading has no number",
         {{"reading", ReadingMessage("", "  .OL  nF")}},
         [](const Taken &t) {
             // The spaces around and inside "  .OL  nF" are reduced to the single one before the
             // unit.
             EXPECT_EQ(t.Card()["reading"]["value"], ".OL nF");
             EXPECT_TRUE(t.Card()["reading"]["si"].is_null());
             EXPECT_EQ(t.Card()["sorting"], false);
         }},
        {"records are counted, judged and kept for the archive",
         {{"record", RecordMessage(1, kRun, "BIN 1")},
          {"record", RecordMessage(2, kRun, "OUT", "480.0 nF")},
          {"record", RecordMessage(3, kRun, "AUX")}},
         [](const Taken &t) {
             const json card = t.Card();
             EXPECT_EQ(card["current_run"], kRun);
             EXPECT_EQ(card["run_records"], 3);
             // The bins count from zero, so BIN 1 is at index 0.
             EXPECT_EQ(card["tally"]["bins"][0], 1);
             EXPECT_EQ(card["tally"]["out"], 1);
             EXPECT_EQ(card["tally"]["aux"], 1);
             EXPECT_EQ(card["tally"]["judged"], 3);
             // OUT and AUX count as judged but not as good: one binned part of three gives 33.3
             // percent.
             EXPECT_NEAR(card["tally"]["yield"].get<double>(), 100.0 / 3, 1e-9);
             EXPECT_EQ(card["last_result"], "AUX");
             EXPECT_EQ(card["trend"].size(), 3u);
             // A trend point is a pair of the number in the base unit and that unit. Index 1 is
             // record 2, whose 480.0 nF is 4.8e-7 F.
             EXPECT_DOUBLE_EQ(card["trend"][1][0].get<double>(), 4.8e-7);
             EXPECT_EQ(card["trend"][1][1], "F");
             // This has to be an ASSERT, since the next line takes a reference to the second
             // record, which would be out of range in a shorter list.
             ASSERT_EQ(t.intake.PendingRecords().size(), 3u);
             const ArchivedRecord &r = t.intake.PendingRecords()[1];
             EXPECT_EQ(r.bench, "b1");
             EXPECT_EQ(r.run, kRun);
             EXPECT_EQ(r.number, 2u);
             EXPECT_EQ(r.time, "2026-12-17T03:33:02+01:00");
             // 03:33:02 at +01:00 is 02:33:02 UTC, 36 s after the 1797474746 of the time tests.
             EXPECT_EQ(r.at, 1797474782);
             EXPECT_EQ(r.row_time, "03:33:02");
             EXPECT_EQ(r.mode, "Cp");
             EXPECT_EQ(r.freq, "1kHz");
             EXPECT_EQ(r.value, "480.0 nF");
             // The cells stay text exactly as the row has them, so ".012" does not become "0.012";
             // si is the one kept as a number.
             EXPECT_EQ(r.q, "83.3");
             EXPECT_EQ(r.df, ".012");
             EXPECT_EQ(r.theta, "-89.3");
             ASSERT_TRUE(r.si.has_value());
             EXPECT_DOUBLE_EQ(*r.si, 4.8e-7);
             EXPECT_EQ(r.unit, "F");
             EXPECT_EQ(r.result, "OUT");
         }},
        {"a record sent twice counts once; the archive gets both and keeps one",
         {{"record", RecordMessage(1, kRun, "BIN 1")}, {"record", RecordMessage(1, kRun, "BIN 1")}},
         [](const Taken &t) {
             EXPECT_EQ(t.Card()["run_records"], 1);
             EXPECT_EQ(t.Card()["tally"]["judged"], 1);
             // Dropping the repeat is left to the archive, so both copies wait here although the
             // card counted one.
             EXPECT_EQ(t.intake.PendingRecords().size(), 2u);
         }},
        {"the run's header; a later run starts the counts again",
         {{"run", RunMessage(kRun, 1)},
          {"record", RecordMessage(1, kRun, "BIN 1")},
          {"run", RunMessage(kRun, 1, "03:40:00")},
          {"record", RecordMessage(1, kLaterRun)}},
         [](const Taken &t) {
             const json card = t.Card();
             EXPECT_EQ(card["current_run"], kLaterRun);
             EXPECT_TRUE(card["run"].is_null());  // its header has not come yet
             EXPECT_EQ(card["run_records"], 1);
             // The BIN 1 of the first run is gone from the tally, and the later run's only record
             // carries no result, so it is counted but not judged.
             EXPECT_EQ(card["tally"]["judged"], 0);
             EXPECT_EQ(card["trend"].size(), 1u);
             // Both headers of the first run wait, in order of arrival. The second has the end
             // time, so the archive must be given it last.
             ASSERT_EQ(t.intake.PendingRuns().size(), 2u);
             EXPECT_EQ(t.intake.PendingRuns()[1].end_time, "03:40:00");
             EXPECT_EQ(t.intake.PendingRuns()[1].mode, 1);
             EXPECT_EQ(t.intake.PendingRecords().size(), 2u);
         }},
        {"the header of the current run is shown",
         {{"record", RecordMessage(1)}, {"run", RunMessage(kRun, 1)}},
         [](const Taken &t) {
             EXPECT_EQ(t.Card()["run"]["mode"], "Auto");
             EXPECT_EQ(t.Card()["run"]["start_time"], "03:32:24");
         }},
        {"a late record or header of an earlier run goes to the archive, not to the card",
         {{"record", RecordMessage(1, kRun)},
          {"record", RecordMessage(7, kEarlierRun, "OUT")},
          {"run", RunMessage(kEarlierRun, 7)}},
         [](const Taken &t) {
             EXPECT_EQ(t.Card()["current_run"], kRun);
             EXPECT_EQ(t.Card()["run_records"], 1);
             EXPECT_EQ(t.Card()["tally"]["out"], 0);
             EXPECT_TRUE(t.Card()["run"].is_null());
             // Being too late for the card does not keep a message from the archive: record 7 and
             // its header wait like the others.
             EXPECT_EQ(t.intake.PendingRecords().size(), 2u);
             EXPECT_EQ(t.intake.PendingRuns().size(), 1u);
         }},
        {"the trend keeps the latest records",
         [] {
             std::vector<Step> steps;
             // Ten more records than the trend holds, with 490.0 nF on the last alone. Finding
             // that value at the back proves that the oldest points were dropped and not the
             // newest.
             for (unsigned long n = 1; n <= kTrendLength + 10; ++n)
                 steps.push_back(
                     {"record", RecordMessage(n, kRun, "", n == kTrendLength + 10 ? "490.0 nF" : "470.0 nF")});
             return steps;
         }(),
         [](const Taken &t) {
             const json trend = t.Card()["trend"];
             ASSERT_EQ(trend.size(), kTrendLength);
             EXPECT_DOUBLE_EQ(trend.back()[0].get<double>(), 4.9e-7);
         }},
        {"an overloaded record has no point on the trend",
         {{"record", RecordMessage(1, kRun, "", ".OL nF")}},
         [](const Taken &t) {
             // The overload still counts as a record of the run; it just has no number to draw.
             EXPECT_EQ(t.Card()["run_records"], 1);
             EXPECT_TRUE(t.Card()["trend"].empty());
             EXPECT_FALSE(t.intake.PendingRecords()[0].si.has_value());
         }},
        {"silent after 5 s online without a reading, live again with one",
         {{"status", "online", 1000}, {"reading", ReadingMessage(), 2000}, Tick(7000), Tick(7001)},
         [](const Taken &t) { EXPECT_EQ(t.Card()["silent"], true); }},
        {"a reading ends the silence",
         {{"status", "online", 1000}, Tick(6001), {"reading", ReadingMessage(), 6500}},
         [](const Taken &t) { EXPECT_EQ(t.Card()["silent"], false); }},
        {"an offline bench is not silent",
         {{"status", "offline", 1000}, Tick(60000)},
         [](const Taken &t) { EXPECT_EQ(t.Card()["silent"], false); }},
        {"a hostile name is a name",
         {{"status", "online", 1000, false, "<img src=x onerror=alert(1)>"}},
         [](const Taken &t) {
             // The markup has to come back unchanged as the name, so whoever shows it must treat
             // it as text.
             EXPECT_EQ(t.Card("<img src=x onerror=alert(1)>")["name"], "<img src=x onerror=alert(1)>");
         }},
        {"missing fields and extra ones",
         {{"reading", R"({"value":"1.000 kohm","extra":[1,2],"si":1000})"}},
         [](const Taken &t) {
             EXPECT_EQ(t.reasons[0], "");
             EXPECT_EQ(t.Card()["reading"]["value"], "1.000 kohm");
             EXPECT_EQ(t.Card()["reading"]["mode"], "");
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new floor and intake for each case, so nothing carries over from the one before.
        const Taken taken(c.steps);
        // Every message in this table has to be taken. The refused ones have their own test below.
        for (const std::string &reason : taken.reasons) EXPECT_EQ(reason, "");
        c.check(taken);
    }
}

TEST(BoardIntake, GarbageIsPassedOverWithItsReason)
{
    const std::string good = RecordMessage(1);
    // Each bad record is a good one with a single key removed or replaced, so the reason can come
    // from that key alone. The text is parsed anew each time and good itself stays as it was.
    const auto without = [&](const char *key) {
        json j = json::parse(good);
        j.erase(key);
        return j.dump();
    };
    const auto with = [&](const char *key, const json &value) {
        json j = json::parse(good);
        j[key] = value;
        return j.dump();
    };
    // Some rows also fix the order of the checks: 5000 spaces are refused for their length and not
    // as bad JSON, so the size must be looked at before parsing.
    const struct {
        Step step;
        const char *reason;  // a part of it
    } cases[] = {
        {{"record", "garbage"}, "not a JSON object"},
        {{"record", "[1,2]"}, "not a JSON object"},
        {{"record", "{\"record\":1"}, "not a JSON object"},
        {{"record", without("run")}, "no \"run\""},
        {{"record", without("row")}, "no \"row\""},
        {{"record", without("record")}, "no \"record\""},
        {{"record", without("time")}, "no \"time\""},
        {{"record", with("record", 0)}, "\"record\" is not a record number"},
        {{"record", with("record", -1)}, "\"record\" is not"},
        {{"record", with("record", 1.5)}, "\"record\" is not"},
        {{"record", with("record", "1")}, "\"record\" is not"},
        {{"record", with("record", 30001)}, "\"record\" is not"},
        {{"record", with("run", "2026-12-17 03:32:24")}, "\"run\" is not a run's start"},
        {{"record", with("run", 5)}, "\"run\" is not"},
        {{"record", with("row", "03:33:01,Cp,1kHz,470.0 nF,83.3,.012")}, "seven cells"},
        {{"record", with("row", "03:33:01,Cp,1kHz,470.0 nF,83.3,.012,-89.3,x")}, "seven cells"},
        {{"record", with("row", ",Cp,1kHz,470.0 nF,83.3,.012,-89.3")}, "has no time"},
        {{"record", with("row", "03:33:01,Cp,1kHz,470.0 nF\r\n,83.3,.012,-89.3")}, "\"row\" is not"},
        {{"record", with("row", std::string(60, 'x'))}, "\"row\" is not"},
        {{"record", with("time", "2026-12-17T03:33:01")}, "\"time\" is not an ISO 8601 time"},
        {{"record", with("si", "4.7e-7")}, "\"si\" is not a number"},
        {{"reading", R"({"value":17})"}, "\"value\" is not a short text"},
        {{"reading", R"({"q":"83.3"})"}, "\"q\" is not a number"},
        {{"reading", std::string(5000, ' ')}, "longer than any a bench sends"},
        {{"run", R"({"records":3})"}, "no \"run\""},
        {{"run", R"({"run":"2026-12-17T03:32:24","mode":"Fast"})"}, "\"mode\" is not Interval, Auto or Manual"},
        {{"run", R"({"run":"2026-12-17T03:32:24","interval":-2})"}, "\"interval\" is not"},
        {{"run", R"({"run":"2026-12-17T03:32:24","records":30001})"}, "\"records\" is not"},
        {{"status", "ONLINE"}, "neither online nor offline"},
        {{"status", ""}, "an empty status"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The single step is never a tick, so reasons[0] exists.
        const Taken taken({cases[i].step});
        EXPECT_NE(taken.reasons[0].find(cases[i].reason), std::string::npos) << taken.reasons[0];
        // Garbage makes no bench and nothing for the archive.
        EXPECT_FALSE(taken.floor.Knows("b1"));
        EXPECT_FALSE(taken.intake.HasPending());
    }
}

TEST(BoardIntake, UnreadableMessagesAreSaidAtMostOnceAMinutePerBench)
{
    Floor floor;
    std::vector<std::string> said;
    Intake intake("lab", &floor, [&](const std::string &line) { said.push_back(line); });
    // The first failure at 0 is said and opens b1's minute. The one at 1000 is held back although
    // its leaf differs, because the limit goes by bench; b2 has a minute of its own.
    intake.Take("lab/b1/record", "garbage", false, 0);
    intake.Take("lab/b1/reading", "{", false, 1000);
    intake.Take("lab/b2/record", "garbage", false, 2000);
    intake.Take("lab/b1/record", "garbage", false, 59000);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].find("bench b1: a record that cannot be read (not a JSON object)"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("bench b2:"), std::string::npos);
    // Exactly 60000 ms after the line at 0 is late enough. The failure at 59000 was not said and
    // must not restart the minute, or this one would be held back too.
    intake.Take("lab/b1/record", "garbage", false, 60000);
    EXPECT_EQ(said.size(), 3u);
    // A topic of no bench is said the same way, with its control characters made harmless.
    intake.Take("lab/b\x1b[2J/status", "online", false, 60000);
    // This line comes at the same 60000 as b1's last one and is still said, so b1's minute does
    // not cover it.
    ASSERT_EQ(said.size(), 4u);
    // Written out raw, ESC followed by [2J would clear the terminal showing the log.
    EXPECT_EQ(said[3].find('\x1b'), std::string::npos) << said[3];
}
