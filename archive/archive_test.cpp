/*
 * Drives the archive through its public calls against real SQLite files, each test in a temporary
 * folder of its own. Records built by MakeRecord go in through Store or StoreAll and come back
 * through Records and Latest, where they are compared field by field or by their numbers. Where
 * the archive's own word is not enough, a second SQLite connection looks at the same file or
 * interferes with it. The last test compares RecordFileOf with text written by the bench's own
 * record functions. In each test the folder is declared before the archive, so the archive is
 * closed before its folder is deleted.
 */
#include "archive/archive.h"
#include "record/layout.h"
#include "record/record.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder of its own for each test, removed with it.
class TempFolder {
public:
    // Makes the folder at once and aborts the whole program when that fails, since no test could
    // go on without it.
    TempFolder()
    {
        // mkdtemp demands the six X at the end and overwrites them in place, so the pattern must
        // be a writable string of our own; afterwards it holds the real folder's name.
        std::string pattern = (fs::temp_directory_path() / "archive-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // The overload with an error_code does not report a failed removal by throwing; an
        // exception leaving a destructor would end the program.
        fs::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Opens an archive that is expected to open, and checks that success also clears the error text. A
// function that returns a value cannot use ASSERT, so a failure is only recorded here and null
// goes back; callers check the pointer before they use it.
std::unique_ptr<Archive> OpenOk(const std::string &path)
{
    std::string error = "not cleared";
    std::unique_ptr<Archive> archive = Archive::Open(path, &error);
    EXPECT_TRUE(archive) << error;
    EXPECT_EQ(error, "");
    return archive;
}

// A record of an Interval or Auto run stamped seconds after midnight of date (which may pass
// 24:00:00, as an Interval run's do), its time as a bench at UTC+1 gives it.
ArchivedRecord MakeRecord(const std::string &bench, const std::string &run, unsigned long number,
                          std::chrono::year_month_day date, int seconds)
{
    ArchivedRecord r;
    r.bench = bench;
    r.run = run;
    r.number = number;
    char text[kTimeTextRoom];
    // The row's time counts on past midnight and is not wrapped: 90001 seconds is 25:00:01, while
    // the ISO time below becomes 01:00:01 of the next day.
    r.row_time = Sec2Str(seconds, text);
    // Adding the seconds to midnight of date lets the calendar carry the overflow. With 90001 on
    // 17 December, floor gives the 18th as day and 3601 seconds remain, so the text reads
    // 2026-12-18T01:00:01+01:00.
    const auto moment = std::chrono::sys_days{date} + std::chrono::seconds{seconds};
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(moment)};
    const auto of_day = std::chrono::hh_mm_ss{moment - std::chrono::floor<std::chrono::days>(moment)};
    char iso[64];
    std::snprintf(iso, sizeof iso, "%04d-%02u-%02uT%02d:%02d:%02d+01:00", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                  static_cast<int>(of_day.hours().count()), static_cast<int>(of_day.minutes().count()),
                  static_cast<int>(of_day.seconds().count()));
    r.time = iso;
    // The moment was built from local time at UTC+1, so one hour comes off to get UTC. Without it,
    // at and time would name two different moments.
    r.at = std::chrono::duration_cast<std::chrono::seconds>((moment - 1h).time_since_epoch()).count();
    r.mode = "Cp";
    r.freq = "1kHz";
    r.value = "470.0 nF";
    r.q = "83.3";
    r.df = ".012";
    r.theta = "-89.3";
    r.si = 4.7e-7;
    r.unit = "F";
    r.result = "BIN 1";
    return r;
}

constexpr std::chrono::year_month_day kDay{std::chrono::year{2026}, std::chrono::December, std::chrono::day{17}};
constexpr std::chrono::year_month_day kNextDay{std::chrono::year{2026}, std::chrono::December, std::chrono::day{18}};

// Uses EXPECT for each field, so one run shows every field that differs. The SI value is compared
// exactly, not within a tolerance: the double must survive storage unchanged, and an empty one
// matches only an empty one.
void ExpectSame(const ArchivedRecord &got, const ArchivedRecord &want)
{
    EXPECT_EQ(got.bench, want.bench);
    EXPECT_EQ(got.run, want.run);
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.at, want.at);
    EXPECT_EQ(got.row_time, want.row_time);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.freq, want.freq);
    EXPECT_EQ(got.value, want.value);
    EXPECT_EQ(got.q, want.q);
    EXPECT_EQ(got.df, want.df);
    EXPECT_EQ(got.theta, want.theta);
    EXPECT_EQ(got.si, want.si);
    EXPECT_EQ(got.unit, want.unit);
    EXPECT_EQ(got.result, want.result);
}

void ExpectSameRun(const ArchivedRun &got, const ArchivedRun &want)
{
    EXPECT_EQ(got.bench, want.bench);
    EXPECT_EQ(got.run, want.run);
    EXPECT_EQ(got.start_date, want.start_date);
    EXPECT_EQ(got.start_time, want.start_time);
    EXPECT_EQ(got.end_date, want.end_date);
    EXPECT_EQ(got.end_time, want.end_time);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.interval, want.interval);
    EXPECT_EQ(got.records, want.records);
}

// Reduces records to their numbers, in the order received, so that a range's content and order can
// be checked in one comparison.
std::vector<unsigned long> NumbersOf(const std::vector<ArchivedRecord> &records)
{
    std::vector<unsigned long> numbers;
    for (const ArchivedRecord &r : records) numbers.push_back(r.number);
    return numbers;
}

// Returns the first column of the first row as text, or "(failed)" when the statement does not
// compile or gives no row. The query's first column must not be NULL, because a string cannot be
// built from a null pointer.
std::string QueryText(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    std::string text = "(failed)";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    // The text was copied out before this, as SQLite's pointer dies with the statement. Finalizing
    // the null statement left by a failed prepare does nothing.
    sqlite3_finalize(stmt);
    return text;
}

// Every field comes back as it went in, whatever the texts hold: they are data, never SQL.
TEST(Archive, StoresEveryFieldAsGiven)
{
    TempFolder folder;
    auto archive = OpenOk(folder / "board.db");
    ASSERT_TRUE(archive);

    // Each case alters one ordinary record. The lambdas capture nothing, which is what lets them
    // convert to plain function pointers.
    struct Change {
        const char *what;
        void (*apply)(ArchivedRecord *);
    };
    const Change cases[] = {
        {"an ordinary record", [](ArchivedRecord *) {}},
        {"an overload: no SI value, no Q, DF, theta",
         [](ArchivedRecord *r) {
             r->value = ".OL nF";
             r->si.reset();
             r->q = r->df = r->theta = kAbsentCell;
         }},
        {"no unit, no result", [](ArchivedRecord *r) { r->unit = r->result = ""; }},
        {"a negative and a tiny SI value", [](ArchivedRecord *r) { r->si = -1.25e-300; }},
        {"a bench named like SQL", [](ArchivedRecord *r) { r->bench = "'); DROP TABLE records;--"; }},
        {"a bench named like a script", [](ArchivedRecord *r) { r->bench = "<script>alert(1)</script>"; }},
        {"quotes and a zero byte in texts",
         [](ArchivedRecord *r) {
             r->value = "\"470\" 'nF'";
             // The length must be given: B, I, N, the zero byte, a space and 1 make 6. Built from
             // the literal alone, the string would end at the zero byte and hold just "BIN".
             r->result = std::string("BIN\0 1", 6);
         }},
        {"UTF-8 in a bench's name", [](ArchivedRecord *r) { r->bench = "Prüfplatz 7 \xe2\x9c\x93"; }},
        {"an Interval run past midnight", [](ArchivedRecord *r) { *r = MakeRecord(r->bench, r->run, 9, kDay, 90001); }},
        {"a number past 32 bits", [](ArchivedRecord *r) { r->number = 5000000000UL; }},
        {"a time before 1970", [](ArchivedRecord *r) { r->at = -86400; }},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Each case gets a bench of its own, so that the count of 1 below holds although all cases
        // share one archive, run and, mostly, number. Cases that change the bench also choose a
        // name no other case has.
        ArchivedRecord record = MakeRecord("bench " + std::to_string(i), "2026-12-17T03:32:24", 1, kDay, 12744);
        cases[i].apply(&record);
        std::string error = "not cleared";
        EXPECT_TRUE(archive->Store(record, &error));
        EXPECT_EQ(error, "");
        // Asks for the single second the record carries, with from equal to to; it is found only
        // because both ends belong to the range.
        const auto back = archive->Records(record.bench, record.at, record.at, 10);
        ASSERT_EQ(back.size(), 1u);
        ExpectSame(back[0], record);
        EXPECT_EQ(archive->RecordCount(record.bench), 1u);
    }
    // As many benches as cases means that no two names were merged and none was cut short or
    // altered into another.
    EXPECT_EQ(archive->Benches().size(), std::size(cases));
    // The table is still there and the name finds its one record, so the text was stored as a name
    // and not run as a statement.
    EXPECT_EQ(archive->RecordCount("'); DROP TABLE records;--"), 1u);
}

// A record that arrives again, also after the board restarted, is kept once; a batch counts
// only what was new to the archive and to itself.
TEST(Archive, KeepsEachRecordOnce)
{
    TempFolder folder;
    const std::string path = folder / "board.db";
    const std::string run = "2026-12-17T03:32:24";
    const ArchivedRecord first = MakeRecord("A", run, 1, kDay, 12744);
    {
        auto archive = OpenOk(path);
        ASSERT_TRUE(archive);
        std::string error;
        EXPECT_TRUE(archive->Store(first, &error));
        ArchivedRecord again = first;
        // The changed value tells keeping the first record apart from replacing it; with equal
        // contents both would look the same.
        again.value = "471.0 nF";  // the same bench, run and number: the first one stays
        error = "not cleared";
        EXPECT_FALSE(archive->Store(again, &error));
        // A duplicate and a failure both return false, and only the empty error text tells them
        // apart.
        EXPECT_EQ(error, "");
        ASSERT_EQ(archive->Latest("A", 5).size(), 1u);
        EXPECT_EQ(archive->Latest("A", 5)[0].value, "470.0 nF");
    }
    // The first archive was closed at the end of the block above, so what is known here was read
    // from the file.
    auto archive = OpenOk(path);
    ASSERT_TRUE(archive);
    std::string error = "not cleared";
    EXPECT_FALSE(archive->Store(first, &error));
    EXPECT_EQ(error, "");

    // The same number in another run or of another bench is another record.
    std::vector<ArchivedRecord> batch = {first, MakeRecord("A", run, 2, kDay, 12745),
                                         MakeRecord("A", "2026-12-17T05:00:00", 1, kDay, 18000),
                                         MakeRecord("B", run, 1, kDay, 12744), MakeRecord("A", run, 2, kDay, 12745)};
    error = "not cleared";
    // Of five records three are new: first is already stored, and number 2 of bench A stands in
    // the batch twice and counts once. That leaves number 2, number 1 of the later run, and bench
    // B's number 1.
    EXPECT_EQ(archive->StoreAll(batch, &error), 3u);
    EXPECT_EQ(error, "");
    // Zero is a valid result here, both for a batch of known records and for an empty one; the
    // error text stays empty, unlike after a failure.
    EXPECT_EQ(archive->StoreAll(batch, &error), 0u);
    EXPECT_EQ(archive->StoreAll({}, &error), 0u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(archive->RecordCount("A"), 3u);
    EXPECT_EQ(archive->RecordCount("B"), 1u);
    EXPECT_EQ(archive->RecordCount("C"), 0u);
}

// Ranges take both ends, oldest first, at most the limit; records of one second keep their
// numbers' order, and another bench's records never come along.
TEST(Archive, RangesIncludeBothEnds)
{
    TempFolder folder;
    auto archive = OpenOk(folder / "board.db");
    ASSERT_TRUE(archive);
    const std::string run = "2026-12-17T10:00:00";
    std::vector<ArchivedRecord> records;
    // Numbers 1..10 one second apart from 36000, then 11 and 12 in the same second as 10
    // (Auto mode takes several a second); stored newest first.
    for (unsigned long n = 12; n >= 1; --n) {
        // min(n, 10) holds numbers 10, 11 and 12 at 36009, while number 1 falls on 36000. Storing
        // newest first means that the order of insertion cannot pass for the order by time.
        records.push_back(MakeRecord("A", run, n, kDay, 36000 + static_cast<int>(std::min(n, 10UL)) - 1));
        // Bench B has the same run, the same numbers and overlapping seconds, so only the bench's
        // name keeps its records out of A's results.
        records.push_back(MakeRecord("B", run, n, kDay, 36000 + static_cast<int>(n) - 1));
    }
    ASSERT_EQ(archive->StoreAll(records, nullptr), records.size());
    // The last record pushed is bench B's number 1, which has the same moment as A's number 1.
    const std::int64_t t0 = records.back().at;  // number 1's moment

    // The limit counts from the oldest end and may cut through one second: t0 + 8 to t0 + 9 with
    // limit 2 gives 9 and 10, leaving out 11 and 12, which share 10's second. A range whose from
    // lies after its to is empty, not an error. The extreme bounds and the largest size_t must
    // still give all twelve.
    const struct {
        std::int64_t from, to;
        size_t limit;
        std::vector<unsigned long> numbers;
    } cases[] = {
        {t0, t0 + 9, 100, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {t0 + 2, t0 + 4, 100, {3, 4, 5}},
        {t0 + 4, t0 + 4, 100, {5}},
        {t0 + 9, t0 + 9, 100, {10, 11, 12}},
        {t0 + 5, t0 + 4, 100, {}},
        {t0 - 100, t0 - 1, 100, {}},
        {t0 + 10, t0 + 1000, 100, {}},
        {t0, t0 + 9, 3, {1, 2, 3}},
        {t0 + 8, t0 + 9, 2, {9, 10}},
        {t0, t0 + 9, 0, {}},
        {INT64_MIN, INT64_MAX, SIZE_MAX, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto got = archive->Records("A", cases[i].from, cases[i].to, cases[i].limit);
        EXPECT_EQ(NumbersOf(got), cases[i].numbers);
        for (const ArchivedRecord &r : got) EXPECT_EQ(r.bench, "A");
    }
    EXPECT_TRUE(archive->Records("nobody", INT64_MIN, INT64_MAX, 100).empty());
}

// The latest records of a bench by their time, oldest first, across runs.
TEST(Archive, LatestAreTheNewestOldestFirst)
{
    TempFolder folder;
    auto archive = OpenOk(folder / "board.db");
    ASSERT_TRUE(archive);
    // Run 2 is stored before run 1, and run 1 has a record past midnight of its day.
    std::vector<ArchivedRecord> records;
    // This run's records fall at 02:00:01 to 02:00:03 on the 18th. The other run's are at
    // 23:59:58, 23:59:59 and 24:00:00 of the 17th, the last being midnight of the 18th, so by time
    // they come first although they are stored second.
    for (unsigned long n = 1; n <= 3; ++n)
        records.push_back(MakeRecord("A", "2026-12-18T02:00:00", n, kNextDay, 7200 + static_cast<int>(n)));
    for (unsigned long n = 1; n <= 3; ++n)
        records.push_back(MakeRecord("A", "2026-12-17T23:59:58", n, kDay, 86397 + static_cast<int>(n)));
    // 200000 seconds after midnight of the 17th is 07:33:20 on the 19th, later than all of A's
    // records. If benches were not kept apart, it would take a place among the latest.
    records.push_back(MakeRecord("B", "2026-12-19T00:00:00", 1, kDay, 200000));
    ASSERT_EQ(archive->StoreAll(records, nullptr), records.size());

    // With a count of 4 the cut falls inside the earlier run: the newest four are chosen first and
    // then put oldest first. Taking the oldest four would give three records of that run and one
    // of the next.
    const struct {
        size_t count;
        std::vector<std::string> rows;  // run's hour and number
    } cases[] = {
        {2, {"02:00:00 2", "02:00:00 3"}},
        {4, {"23:59:58 3", "02:00:00 1", "02:00:00 2", "02:00:00 3"}},
        {100, {"23:59:58 1", "23:59:58 2", "23:59:58 3", "02:00:00 1", "02:00:00 2", "02:00:00 3"}},
        {0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<std::string> rows;
        // substr(11) skips "2026-12-17T", which leaves the hour the run started.
        for (const ArchivedRecord &r : archive->Latest("A", c.count))
            rows.push_back(r.run.substr(11) + " " + std::to_string(r.number));
        EXPECT_EQ(rows, c.rows);
    }
    EXPECT_TRUE(archive->Latest("nobody", 5).empty());
}

// A run's later description replaces the earlier; runs come newest first, each bench's own.
TEST(Archive, RunsNewestFirstWithTheirLatestDescription)
{
    TempFolder folder;
    const std::string path = folder / "board.db";
    // A run still going on: no end date, dashes for the end time, and no records counted yet.
    const ArchivedRun started{"A", "2026-12-17T03:32:24", "2026-12-17", "03:32:24", "", "--:--:--", 0, 2, 0};
    const ArchivedRun ended{"A",  "2026-12-17T03:32:24", "2026-12-17", "03:32:24", "2026-12-18", "01:00:01", 0, 2,
                            38000};
    const ArchivedRun later{"A", "2026-12-18T09:00:00", "2026-12-18", "09:00:00", "2026-12-18", "09:10:00", 1, 0, 7};
    const ArchivedRun earlier{"A", "2026-12-16T23:00:00", "2026-12-16", "23:00:00", "2026-12-16", "23:01:00", 2, 0, 1};
    const ArchivedRun other{"B", "2026-12-20T00:00:00", "2026-12-20", "00:00:00", "", "--:--:--", 0, 60, 0};
    {
        auto archive = OpenOk(path);
        ASSERT_TRUE(archive);
        // Stored neither oldest nor newest first, so the order checked below has to come from the
        // runs' start times.
        for (const ArchivedRun &run : {started, later, earlier, other}) {
            std::string error = "not cleared";
            EXPECT_TRUE(archive->StoreRun(run, &error));
            EXPECT_EQ(error, "");
        }
    }
    auto archive = OpenOk(path);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(archive->Run("A", started.run));
    ExpectSameRun(*archive->Run("A", started.run), started);
    std::string error;
    // Same bench and run as started, so it must overwrite that row; the three runs found below
    // show that no second row was added.
    EXPECT_TRUE(archive->StoreRun(ended, &error));
    ExpectSameRun(*archive->Run("A", started.run), ended);

    const std::vector<ArchivedRun> runs = archive->Runs("A");
    const ArchivedRun *want[] = {&later, &ended, &earlier};
    ASSERT_EQ(runs.size(), std::size(want));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSameRun(runs[i], *want[i]);
    }
    // A run is found by bench and start together: each of these starts exists, but under the other
    // bench.
    EXPECT_FALSE(archive->Run("A", other.run));
    EXPECT_FALSE(archive->Run("B", started.run));
    EXPECT_TRUE(archive->Runs("C").empty());
}

// Every bench that has records or runs, each once, by name.
TEST(Archive, BenchesByName)
{
    TempFolder folder;
    auto archive = OpenOk(folder / "board.db");
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->Benches().empty());
    const std::string run = "2026-12-17T03:32:24";
    std::vector<ArchivedRecord> records;
    for (const char *bench : {"line 2", "line 10", "Line 1", "line 2", "line 1"})
        for (unsigned long n = 1; n <= 3; ++n) records.push_back(MakeRecord(bench, run, n, kDay, 12744));
    archive->StoreAll(records, nullptr);
    archive->StoreRun({"line 2", run, "2026-12-17", "03:32:24", "", "--:--:--", 0, 1, 0}, nullptr);
    archive->StoreRun({"runs only", run, "2026-12-17", "03:32:24", "", "--:--:--", 0, 1, 0}, nullptr);
    EXPECT_EQ(archive->Benches(), (std::vector<std::string>{"Line 1", "line 1", "line 10", "line 2", "runs only"}));
}

// The file is in WAL mode and carries its schema's version, as another program sees it.
TEST(Archive, FileIsWriteAheadLoggedAndVersioned)
{
    TempFolder folder;
    const std::string path = folder / "board.db";
    auto archive = OpenOk(path);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(archive->Store(MakeRecord("A", "2026-12-17T03:32:24", 1, kDay, 12744), nullptr));
    sqlite3 *db = nullptr;
    // A connection of its own, read-only, so it can report what the file holds but cannot have set
    // it.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(QueryText(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(QueryText(db, "PRAGMA user_version"), "1");
    EXPECT_EQ(QueryText(db, "SELECT COUNT(*) FROM records"), "1");
    sqlite3_close(db);
    // The archive must still be open here, since SQLite normally removes the -wal file when the
    // last connection closes.
    EXPECT_TRUE(fs::exists(path + "-wal"));
}

// Readers on other threads see whole batches only, while the writer goes on.
TEST(Archive, ReadersSeeWholeBatchesWhileOneWrites)
{
    TempFolder folder;
    auto archive = OpenOk(folder / "board.db");
    ASSERT_TRUE(archive);
    constexpr size_t kBatch = 50;
    constexpr int kBatches = 40;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    auto read = [&] {
        while (!done) {
            const unsigned long count = archive->RecordCount("A");
            const auto latest = archive->Latest("A", kBatch);
            // Each result is judged by itself, as a batch may be committed between the two calls.
            // The count must be a multiple of 50, and Latest must give 0 or 50 records; anything
            // else is part of a batch.
            if (count % kBatch != 0 || latest.size() % kBatch != 0) ++torn;
            ++reads;
        }
    };
    std::thread readers[] = {std::thread(read), std::thread(read)};
    for (int b = 0; b < kBatches; ++b) {
        std::vector<ArchivedRecord> batch;
        // Numbers run on across batches: batch 0 has 1 to 50, batch 1 has 51 to 100, and the last
        // ends at 39 * 50 + 49 + 1 = 2000. None is a duplicate, so each batch must count as 50 new
        // records.
        for (size_t i = 0; i < kBatch; ++i)
            batch.push_back(MakeRecord("A", "2026-12-17T00:00:00", b * kBatch + i + 1, kDay, b));
        std::string error;
        // EXPECT and not ASSERT: returning early would destroy threads that are still joinable,
        // which ends the program.
        EXPECT_EQ(archive->StoreAll(batch, &error), kBatch) << error;
    }
    // Must come before the joins, because the readers loop until they see it.
    done = true;
    for (std::thread &t : readers) t.join();
    EXPECT_EQ(torn, 0);
    // Without a single read, finding no torn batch would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(archive->RecordCount("A"), kBatch * kBatches);
}

// Opening fails on what is no archive, naming the file and why.
TEST(Archive, OpenNamesTheFileAndTheReason)
{
    TempFolder folder;
    fs::create_directory(folder / "folder");
    std::ofstream(folder / "notes.db")
        << "Time,Mode,Freq.,Value,Q,DF,Theta\r\n10:00:05,Cp,1kHz,470.0 nF,83.3,.012,-89.3\r\n"
           "and more text, so that it is longer than a database header";
    {
        // Made as a valid archive and closed again at once, so that its lost write permission is
        // the one reason it is refused later. Reading stays allowed.
        auto archive = OpenOk(folder / "locked.db");
    }
    fs::permissions(folder / "locked.db", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    {
        sqlite3 *db = nullptr;
        sqlite3_open((folder / "newer.db").c_str(), &db);
        // Only the version is set and no table is made, so the version number alone must lead to
        // the refusal.
        sqlite3_exec(db, "PRAGMA user_version=7", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        sqlite3_open((folder / "foreign.db").c_str(), &db);
        // Here the version stays at SQLite's default of 0, as in a new file, but a table with one
        // of the archive's own names is already present; the version alone would not show that the
        // file belongs to someone else.
        sqlite3_exec(db, "CREATE TABLE records (id INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const struct {
        std::string path, reason;
    } cases[] = {
        {folder / "missing/board.db", "unable to open database file"},
        {folder / "folder", "it is a folder"},
        {folder / "notes.db", "file is not a database"},
        {folder / "locked.db", "the file is read-only"},
        {folder / "newer.db", "it was made by a newer ombrel-board (schema version 7, this one knows 1)"},
        {folder / "foreign.db", "it holds another program's tables"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(Archive::Open(c.path, &error));
        EXPECT_EQ(error, "the archive " + c.path + " cannot be opened: " + c.reason);
    }
    std::string error;
    EXPECT_FALSE(Archive::Open("", &error));
    EXPECT_EQ(error, "the archive cannot be opened: no file is named");
    // Nothing was made or changed where opening failed.
    EXPECT_FALSE(fs::exists(folder / "missing"));
    for (const char *name : {"newer.db", "foreign.db"}) {
        SCOPED_TRACE(name);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open_v2((folder / name).c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        // WAL mode is written into the file and outlasts the connection. Finding SQLite's default,
        // "delete", therefore shows that Open refused these files before it switched the mode.
        EXPECT_EQ(QueryText(db, "PRAGMA journal_mode"), "delete");
        sqlite3_close(db);
    }
    std::ifstream notes(folder / "notes.db");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}).substr(0, 4), "Time");
}

// A write that fails says why, and a batch that fails keeps none of its records.
TEST(Archive, FailedWriteGivesTheReason)
{
    TempFolder folder;
    const std::string path = folder / "board.db";
    auto archive = OpenOk(path);
    ASSERT_TRUE(archive);
    // Another program refuses record 3 and later drops the runs.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // A trigger is part of the database file, so it also acts on the archive's own connection, and
    // its message arrives there as SQLite's error text.
    ASSERT_EQ(sqlite3_exec(other,
                           "CREATE TRIGGER refuse BEFORE INSERT ON records WHEN NEW.number = 3"
                           " BEGIN SELECT RAISE(ABORT, 'number 3 refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::vector<ArchivedRecord> batch;
    for (unsigned long n = 1; n <= 5; ++n) batch.push_back(MakeRecord("A", "2026-12-17T03:32:24", n, kDay, 12744));
    std::string error;
    EXPECT_EQ(archive->StoreAll(batch, &error), 0u);
    EXPECT_EQ(error, "the archive " + path + " cannot store records: number 3 refused");
    // RAISE(ABORT) undoes only the statement that failed. Records 1 and 2 had already been
    // inserted in the same transaction, so a count of 0 shows that the archive rolled the whole
    // batch back.
    EXPECT_EQ(archive->RecordCount("A"), 0u);
    // batch[2] is number 3, the one the trigger refuses, now sent by itself; the message then
    // speaks of one record instead of several.
    EXPECT_FALSE(archive->Store(batch[2], &error));
    EXPECT_EQ(error, "the archive " + path + " cannot store a record: number 3 refused");

    // No transaction was left open: what follows is stored and seen by others.
    const ArchivedRun run{"A", "2026-12-17T03:32:24", "2026-12-17", "03:32:24", "", "--:--:--", 0, 1, 0};
    EXPECT_TRUE(archive->StoreRun(run, &error));
    EXPECT_EQ(archive->StoreAll({batch[0], batch[1]}, &error), 2u);
    // Counted through the other connection, which sees only what has been committed.
    EXPECT_EQ(QueryText(other, "SELECT COUNT(*) FROM runs"), "1");
    EXPECT_EQ(QueryText(other, "SELECT COUNT(*) FROM records"), "2");

    // Dropping a table needs the write lock, so this too would fail if the archive still held a
    // transaction open. SQLite compiles a prepared statement again after the schema has changed,
    // which is how the missing table shows up at the next StoreRun.
    ASSERT_EQ(sqlite3_exec(other, "DROP TABLE runs", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_FALSE(archive->StoreRun(run, &error));
    EXPECT_EQ(error, "the archive " + path + " cannot store a run: no such table: runs");
    sqlite3_close(other);
}

// What the bench's own record file of header and rows holds, written as the bench writes it.
std::string BenchFile(const RecordHeader &header, const std::vector<ArchivedRecord> &rows, const std::string &path)
{
    std::string body, line;
    for (const ArchivedRecord &r : rows) {
        PutRecordLine(RecordCells{r.row_time, r.mode, r.freq, r.value, r.q, r.df, r.theta}, &line);
        body += line;
    }
    char why[256] = "";
    if (WriteRecordText(path.c_str(), RecordHeaderText(header, static_cast<unsigned>(rows.size())), body, why,
                        sizeof why) != SaveResult::Saved)
        return std::string("(not saved: ") + why + ")";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds a header from its parts; snprintf keeps each text within its fixed array and ends it with
// a zero.
RecordHeader HeaderOf(const char *start_date, const char *start_time, const char *end_date, const char *end_time,
                      int mode, unsigned interval)
{
    RecordHeader h;
    std::snprintf(h.start_date, sizeof h.start_date, "%s", start_date);
    std::snprintf(h.start_time, sizeof h.start_time, "%s", start_time);
    std::snprintf(h.end_date, sizeof h.end_date, "%s", end_date);
    std::snprintf(h.end_time, sizeof h.end_time, "%s", end_time);
    h.mode = mode;
    h.interval = interval;
    return h;
}

// The record file of a run or a range, read back from the archive, is byte for byte the
// bench's: its run's header for records of one run, else the first and last record's times.
TEST(RecordFileOf, IsTheBenchsFile)
{
    TempFolder folder;
    auto archive = OpenOk(folder / "board.db");
    ASSERT_TRUE(archive);
    // An Interval run of 2 s from 23:59:58 past midnight, its last records as an overload and
    // unsorted, and an Auto run the next morning.
    const std::string night = "2026-12-17T23:59:58", morning = "2026-12-18T09:00:00";
    std::vector<ArchivedRecord> records;
    // Rows at 24:00:00, 24:00:02, 24:00:04 and 24:00:06: all four lie past midnight but belong to
    // the run that began on the 17th.
    for (unsigned long n = 1; n <= 4; ++n)
        records.push_back(MakeRecord("A", night, n, kDay, 86398 + 2 * static_cast<int>(n)));
    records[3].value = ".OL nF";
    records[3].si.reset();
    records[3].q = records[3].df = records[3].theta = kAbsentCell;
    records[3].result = "";
    records.push_back(MakeRecord("A", morning, 1, kNextDay, 32400));
    records.push_back(MakeRecord("A", morning, 2, kNextDay, 32401));
    ASSERT_EQ(archive->StoreAll(records, nullptr), records.size());
    const ArchivedRun night_run{"A", night, "2026-12-17", "23:59:58", "2026-12-18", "00:00:07", 0, 2, 4};
    const ArchivedRun morning_run{"A", morning, "2026-12-18", "09:00:00", "2026-12-18", "09:00:05", 1, 0, 2};
    archive->StoreRun(night_run, nullptr);
    archive->StoreRun(morning_run, nullptr);
    ArchivedRun odd_mode = night_run;
    // A mode outside 0 to 2; the case that uses it expects the same file as mode 0.
    odd_mode.mode = -1;

    const std::int64_t t0 = records[0].at;  // 2026-12-18 00:00:00 local
    // With rows of the given run, the header takes that run's start and end even for a part of it.
    // With mixed rows, another run or no run, start and end come from the first and last row: the
    // date is that of the row's run and the time is the row's own, so the second night record
    // gives 2026-12-17 with 24:00:02. Mode and interval still come from the run passed in, even
    // one that is not theirs, and are 0 without one.
    const struct {
        const char *what;
        std::int64_t from, to;
        std::optional<ArchivedRun> run;
        RecordHeader header;
    } cases[] = {
        {"the whole night run", t0, t0 + 6, night_run,
         HeaderOf("2026-12-17", "23:59:58", "2026-12-18", "00:00:07", 0, 2)},
        {"part of it, with its run", t0 + 2, t0 + 4, night_run,
         HeaderOf("2026-12-17", "23:59:58", "2026-12-18", "00:00:07", 0, 2)},
        {"part of it, no run", t0 + 2, t0 + 4, std::nullopt,
         HeaderOf("2026-12-17", "24:00:02", "2026-12-17", "24:00:04", 0, 0)},
        {"both runs, the first one's", t0, t0 + 40000, night_run,
         HeaderOf("2026-12-17", "24:00:00", "2026-12-18", "09:00:01", 0, 2)},
        {"both runs, no run", t0, t0 + 40000, std::nullopt,
         HeaderOf("2026-12-17", "24:00:00", "2026-12-18", "09:00:01", 0, 0)},
        {"the morning run", t0 + 32000, t0 + 40000, morning_run,
         HeaderOf("2026-12-18", "09:00:00", "2026-12-18", "09:00:05", 1, 0)},
        {"a run that is not theirs", t0 + 32000, t0 + 40000, night_run,
         HeaderOf("2026-12-18", "09:00:00", "2026-12-18", "09:00:01", 0, 2)},
        {"a mode no bench sends", t0, t0 + 6, odd_mode,
         HeaderOf("2026-12-17", "23:59:58", "2026-12-18", "00:00:07", 0, 2)},
        {"nothing, with its run", t0 + 100, t0 + 200, night_run,
         HeaderOf("2026-12-17", "23:59:58", "2026-12-18", "00:00:07", 0, 2)},
        {"nothing, no run", t0 + 100, t0 + 200, std::nullopt, RecordHeader{}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto rows = archive->Records("A", cases[i].from, cases[i].to, 1000);
        EXPECT_EQ(RecordFileOf(rows, cases[i].run), BenchFile(cases[i].header, rows, folder / "bench.txt"));
    }
    // The whole run as the bench wrote it, overload line and all.
    const std::string whole = RecordFileOf(archive->Records("A", t0, t0 + 6, 1000), night_run);
    // Checked against literal text as well, independent of BenchFile. The line ends on both sides
    // of the overload row make sure that it stands as a complete line, with dashes for the three
    // absent cells.
    EXPECT_NE(whole.find("Records,4\r\nInterval,2,sec\r\n"), std::string::npos);
    EXPECT_NE(whole.find("\r\n24:00:06,Cp,1kHz,.OL nF,---,---,---\r\n"), std::string::npos);
}

}  // namespace
