#include "archive/archive.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <utility>

#include "record/layout.h"
#include "record/record.h"

namespace {

// How long a statement waits for another connection's lock (another process that holds the
// file, a checkpoint) before it fails.
constexpr std::chrono::milliseconds kBusyTimeout = std::chrono::seconds{5};

// The schema, one step per version: step i brings a file of user_version i to i + 1. A
// later version appends its step (ALTER TABLE ...) and never changes an earlier one.
const char *const kSchemaSteps[] = {
    "CREATE TABLE runs ("
    " bench TEXT NOT NULL,"
    " run TEXT NOT NULL,"
    " start_date TEXT NOT NULL,"
    " start_time TEXT NOT NULL,"
    " end_date TEXT NOT NULL,"
    " end_time TEXT NOT NULL,"
    " mode INTEGER NOT NULL,"
    " interval BIGINT NOT NULL,"
    " records BIGINT NOT NULL,"
    " PRIMARY KEY (bench, run));"
    "CREATE TABLE records ("
    " bench TEXT NOT NULL,"
    " run TEXT NOT NULL,"
    " number BIGINT NOT NULL,"
    " time TEXT NOT NULL,"
    " at BIGINT NOT NULL,"
    " row_time TEXT NOT NULL,"
    " mode TEXT NOT NULL,"
    " freq TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " q TEXT NOT NULL,"
    " df TEXT NOT NULL,"
    " theta TEXT NOT NULL,"
    " si DOUBLE PRECISION NULL,"
    " unit TEXT NOT NULL,"
    " result TEXT NOT NULL,"
    " UNIQUE (bench, run, number));"
    // Ranges and the latest records of a bench, in the order they are given back, so that a
    // limit stops the scan early.
    "CREATE INDEX records_by_time ON records (bench, at, run, number);",
};
constexpr int kSchemaVersion = static_cast<int>(std::size(kSchemaSteps));

// The columns of a record in the order BindRecord binds and ReadRecord reads them.
#define RECORD_COLUMNS "bench, run, number, time, at, row_time, mode, freq, value, q, df, theta, si, unit, result"
#define RECORD_ORDER " ORDER BY at, run, number"
#define RECORD_ORDER_NEWEST " ORDER BY at DESC, run DESC, number DESC"
// The columns of a run in the order BindRun binds and ReadRun reads them.
#define RUN_COLUMNS "bench, run, start_date, start_time, end_date, end_time, mode, interval, records"

const char kInsertRecord[] =
    "INSERT INTO records (" RECORD_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
    " ON CONFLICT (bench, run, number) DO NOTHING";
const char kUpsertRun[] = "INSERT INTO runs (" RUN_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                          " ON CONFLICT (bench, run) DO UPDATE SET start_date = excluded.start_date,"
                          " start_time = excluded.start_time, end_date = excluded.end_date,"
                          " end_time = excluded.end_time, mode = excluded.mode, interval = excluded.interval,"
                          " records = excluded.records";
const char kSelectRange[] =
    "SELECT " RECORD_COLUMNS " FROM records WHERE bench = ? AND at >= ? AND at <= ?" RECORD_ORDER " LIMIT ?";
const char kSelectLatest[] = "SELECT " RECORD_COLUMNS " FROM records WHERE bench = ?" RECORD_ORDER_NEWEST " LIMIT ?";
const char kSelectRun[] = "SELECT " RUN_COLUMNS " FROM runs WHERE bench = ? AND run = ?";
const char kSelectRuns[] = "SELECT " RUN_COLUMNS " FROM runs WHERE bench = ? ORDER BY run DESC";
// The benches of the records by a walk from one name to the next along the index, a few
// steps per bench however many records there are, and those of the runs.
const char kSelectBenches[] =
    "WITH RECURSIVE seen (bench) AS ("
    " SELECT MIN(bench) FROM records"
    " UNION ALL"
    " SELECT (SELECT MIN(records.bench) FROM records WHERE records.bench > seen.bench) FROM seen"
    " WHERE seen.bench IS NOT NULL)"
    " SELECT bench FROM seen WHERE bench IS NOT NULL UNION SELECT bench FROM runs ORDER BY bench";
const char kCountRecords[] = "SELECT COUNT(*) FROM records WHERE bench = ?";

// A prepared statement, finalized with its owner.
struct Statement {
    sqlite3_stmt *stmt = nullptr;
    Statement() = default;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

// One use of a statement: its parameters bound in order, and on leaving, reset with its
// bindings cleared. The reset ends a read's snapshot, which would otherwise keep the log
// from being checkpointed, and drops the pointers to the caller's texts.
class Use {
public:
    explicit Use(const Statement &statement) : stmt_(statement.stmt) {}
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;
    ~Use()
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

    // The texts bound stay the caller's until this use ends.
    void Bind(const std::string &text)
    {
        sqlite3_bind_text64(stmt_, ++bound_, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    void Bind(std::int64_t number) { sqlite3_bind_int64(stmt_, ++bound_, number); }
    // Binding NaN stores NULL, as SQLite has no NaN: it reads back as no value.
    void Bind(const std::optional<double> &number)
    {
        if (number) {
            sqlite3_bind_double(stmt_, ++bound_, *number);
        } else {
            sqlite3_bind_null(stmt_, ++bound_);
        }
    }
    // An unsigned count, held to what the column takes.
    void BindCount(unsigned long long count)
    {
        Bind(static_cast<std::int64_t>(std::min<unsigned long long>(count, std::numeric_limits<std::int64_t>::max())));
    }

    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return sqlite3_step(stmt_); }

    std::string Text(int column) const
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
        return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
    }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::optional<double> Real(int column) const
    {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
        return sqlite3_column_double(stmt_, column);
    }

private:
    sqlite3_stmt *stmt_;
    int bound_ = 0;
};

void BindRecord(Use *use, const ArchivedRecord &r)
{
    use->Bind(r.bench);
    use->Bind(r.run);
    use->BindCount(r.number);
    use->Bind(r.time);
    use->Bind(r.at);
    use->Bind(r.row_time);
    use->Bind(r.mode);
    use->Bind(r.freq);
    use->Bind(r.value);
    use->Bind(r.q);
    use->Bind(r.df);
    use->Bind(r.theta);
    use->Bind(r.si);
    use->Bind(r.unit);
    use->Bind(r.result);
}

ArchivedRecord ReadRecord(const Use &use)
{
    ArchivedRecord r;
    r.bench = use.Text(0);
    r.run = use.Text(1);
    r.number = static_cast<unsigned long>(use.Integer(2));
    r.time = use.Text(3);
    r.at = use.Integer(4);
    r.row_time = use.Text(5);
    r.mode = use.Text(6);
    r.freq = use.Text(7);
    r.value = use.Text(8);
    r.q = use.Text(9);
    r.df = use.Text(10);
    r.theta = use.Text(11);
    r.si = use.Real(12);
    r.unit = use.Text(13);
    r.result = use.Text(14);
    return r;
}

void BindRun(Use *use, const ArchivedRun &r)
{
    use->Bind(r.bench);
    use->Bind(r.run);
    use->Bind(r.start_date);
    use->Bind(r.start_time);
    use->Bind(r.end_date);
    use->Bind(r.end_time);
    use->Bind(std::int64_t{r.mode});
    use->BindCount(r.interval);
    use->BindCount(r.records);
}

ArchivedRun ReadRun(const Use &use)
{
    ArchivedRun r;
    r.bench = use.Text(0);
    r.run = use.Text(1);
    r.start_date = use.Text(2);
    r.start_time = use.Text(3);
    r.end_date = use.Text(4);
    r.end_time = use.Text(5);
    r.mode = static_cast<int>(use.Integer(6));
    r.interval = static_cast<unsigned>(use.Integer(7));
    r.records = static_cast<unsigned long>(use.Integer(8));
    return r;
}

std::vector<ArchivedRecord> ReadRecords(Use *use)
{
    std::vector<ArchivedRecord> records;
    while (use->Step() == SQLITE_ROW) records.push_back(ReadRecord(*use));
    return records;
}

std::int64_t LimitOf(size_t limit)
{
    return static_cast<std::int64_t>(std::min<size_t>(limit, std::numeric_limits<std::int64_t>::max()));
}

std::string NewerSchema(int version)
{
    return "it was made by a newer ombrel-board (schema version " + std::to_string(version) + ", this one knows " +
           std::to_string(kSchemaVersion) + ")";
}

void SetError(std::string *error, std::string text)
{
    if (error) *error = std::move(text);
}

// A connection, closed with its owner (after its statements, which are declared later).
struct Connection {
    sqlite3 *db = nullptr;
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { sqlite3_close(db); }
};

// The result of a statement that gives one text, such as a pragma; false on failure.
bool QueryText(sqlite3 *db, const char *sql, std::string *text)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
    const bool ok = sqlite3_step(stmt) == SQLITE_ROW;
    if (ok) {
        const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        *text = value ? value : "";
    }
    sqlite3_finalize(stmt);
    return ok;
}

}  // namespace

// Reads and writes share the file through two connections. The writer's connection is used
// under write_lock, the readers' under read_lock, each statement reset before its lock is
// let go. In WAL mode a read sees the last commit and neither side waits for the other, so a
// page served from the archive never holds up the records coming in, nor a batch being
// stored a page; the readers' connection is opened read-only, so no read can write.
struct Archive::Db {
    std::string path;

    std::mutex write_lock;
    Connection writer;
    Statement insert_record, upsert_run, begin, commit, rollback;

    std::mutex read_lock;
    Connection reader;
    Statement select_range, select_latest, select_run, select_runs, select_benches, count_records;

    // Why a write failed: what it could not do and SQLite's reason.
    std::string Failure(const std::string &what, sqlite3 *db) const
    {
        return "the archive " + path + " " + what + ": " + sqlite3_errmsg(db);
    }
    std::string CannotOpen(const std::string &reason) const
    {
        return "the archive " + (path.empty() ? std::string() : path + " ") + "cannot be opened: " + reason;
    }

    bool OpenWriter(std::string *error);
    bool MakeSchema(std::string *error);
    bool OpenReader(std::string *error);
    bool Prepare(sqlite3 *db, const char *sql, Statement *statement, std::string *error);
    // Runs statement to its end under write_lock; false with the reason on failure.
    bool Run(const Statement &statement, const char *what, std::string *error);
    // Stores one record under write_lock; 1 when it was new, 0 when not, -1 on failure
    // with what failed and why.
    int Insert(const ArchivedRecord &record, const char *what, std::string *error);
};

bool Archive::Db::Prepare(sqlite3 *db, const char *sql, Statement *statement, std::string *error)
{
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement->stmt, nullptr) == SQLITE_OK) return true;
    SetError(error, CannotOpen(sqlite3_errmsg(db)));
    return false;
}

bool Archive::Db::OpenWriter(std::string *error)
{
    // A file nobody may write is refused to everyone, also to root, which SQLite would let
    // write it.
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            SetError(error, CannotOpen("it is a folder"));
            return false;
        }
        if ((st.st_mode & 0222) == 0) {
            SetError(error, CannotOpen("the file is read-only"));
            return false;
        }
    }
    // SQLite reads ":memory:" as no file at all; a file of that name in the current folder
    // is meant.
    const std::string name = path[0] == ':' ? "./" + path : path;
    // Each connection is used under a lock of ours, so SQLite's own is not needed.
    if (sqlite3_open_v2(name.c_str(), &writer.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        SetError(error, writer.db ? CannotOpen(sqlite3_errmsg(writer.db)) : CannotOpen("out of memory"));
        return false;
    }
    if (sqlite3_db_readonly(writer.db, "main") == 1) {
        SetError(error, CannotOpen("the file is read-only"));
        return false;
    }
    sqlite3_busy_timeout(writer.db, static_cast<int>(kBusyTimeout.count()));
    // The file is looked at before anything is changed in it: the first statement that reads
    // it fails on a file of something else.
    std::string text;
    if (!QueryText(writer.db, "PRAGMA user_version", &text)) {
        SetError(error, CannotOpen(sqlite3_errmsg(writer.db)));
        return false;
    }
    const int version = std::atoi(text.c_str());
    if (version > kSchemaVersion) {
        SetError(error, CannotOpen(NewerSchema(version)));
        return false;
    }
    if (version == 0) {
        if (!QueryText(writer.db, "SELECT COUNT(*) FROM sqlite_master", &text)) {
            SetError(error, CannotOpen(sqlite3_errmsg(writer.db)));
            return false;
        }
        if (text != "0") {
            SetError(error, CannotOpen("it holds another program's tables"));
            return false;
        }
    }
    std::string journal;
    if (!QueryText(writer.db, "PRAGMA journal_mode=WAL", &journal)) {
        SetError(error, CannotOpen(sqlite3_errmsg(writer.db)));
        return false;
    }
    if (journal != "wal") {
        SetError(error, CannotOpen("its journal cannot be write-ahead (it stays " + journal + ")"));
        return false;
    }
    // In WAL mode a commit is whole after a crash of the program; only a power failure may
    // lose the last ones, which the benches send again.
    if (sqlite3_exec(writer.db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        SetError(error, CannotOpen(sqlite3_errmsg(writer.db)));
        return false;
    }
    return MakeSchema(error);
}

bool Archive::Db::MakeSchema(std::string *error)
{
    // Under the write lock of the file, so that of two programs opening a new file at once
    // only one makes it; the other finds it made.
    if (sqlite3_exec(writer.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        SetError(error, CannotOpen(sqlite3_errmsg(writer.db)));
        return false;
    }
    std::string text;
    bool ok = QueryText(writer.db, "PRAGMA user_version", &text);
    const int version = ok ? std::atoi(text.c_str()) : 0;
    if (ok && version > kSchemaVersion) {
        sqlite3_exec(writer.db, "ROLLBACK", nullptr, nullptr, nullptr);
        SetError(error, CannotOpen(NewerSchema(version)));
        return false;
    }
    for (int step = version; ok && step < kSchemaVersion; ++step)
        ok = sqlite3_exec(writer.db, kSchemaSteps[step], nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok && version < kSchemaVersion) {
        // A pragma takes no parameter; the number is the program's own.
        const std::string set = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
        ok = sqlite3_exec(writer.db, set.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (ok) ok = sqlite3_exec(writer.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        SetError(error, CannotOpen(sqlite3_errmsg(writer.db)));
        if (!sqlite3_get_autocommit(writer.db)) sqlite3_exec(writer.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return Prepare(writer.db, kInsertRecord, &insert_record, error) &&
           Prepare(writer.db, kUpsertRun, &upsert_run, error) && Prepare(writer.db, "BEGIN IMMEDIATE", &begin, error) &&
           Prepare(writer.db, "COMMIT", &commit, error) && Prepare(writer.db, "ROLLBACK", &rollback, error);
}

bool Archive::Db::OpenReader(std::string *error)
{
    const char *name = sqlite3_db_filename(writer.db, "main");
    if (sqlite3_open_v2(name, &reader.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        SetError(error, reader.db ? CannotOpen(sqlite3_errmsg(reader.db)) : CannotOpen("out of memory"));
        return false;
    }
    sqlite3_busy_timeout(reader.db, static_cast<int>(kBusyTimeout.count()));
    return Prepare(reader.db, kSelectRange, &select_range, error) &&
           Prepare(reader.db, kSelectLatest, &select_latest, error) &&
           Prepare(reader.db, kSelectRun, &select_run, error) && Prepare(reader.db, kSelectRuns, &select_runs, error) &&
           Prepare(reader.db, kSelectBenches, &select_benches, error) &&
           Prepare(reader.db, kCountRecords, &count_records, error);
}

bool Archive::Db::Run(const Statement &statement, const char *what, std::string *error)
{
    Use use(statement);
    if (use.Step() == SQLITE_DONE) return true;
    SetError(error, Failure(what, writer.db));
    return false;
}

int Archive::Db::Insert(const ArchivedRecord &record, const char *what, std::string *error)
{
    Use use(insert_record);
    BindRecord(&use, record);
    if (use.Step() != SQLITE_DONE) {
        SetError(error, Failure(what, writer.db));
        return -1;
    }
    return sqlite3_changes(writer.db) > 0 ? 1 : 0;
}

std::unique_ptr<Archive> Archive::Open(const std::string &path, std::string *error)
{
    std::unique_ptr<Archive> archive(new Archive());
    archive->db_ = std::make_unique<Db>();
    Db &db = *archive->db_;
    db.path = path;
    if (path.empty()) {
        SetError(error, db.CannotOpen("no file is named"));
        return nullptr;
    }
    if (!db.OpenWriter(error) || !db.OpenReader(error)) return nullptr;
    SetError(error, "");
    return archive;
}

Archive::~Archive() = default;

bool Archive::Store(const ArchivedRecord &record, std::string *error)
{
    std::lock_guard lock(db_->write_lock);
    SetError(error, "");
    return db_->Insert(record, "cannot store a record", error) == 1;
}

size_t Archive::StoreAll(const std::vector<ArchivedRecord> &records, std::string *error)
{
    std::lock_guard lock(db_->write_lock);
    SetError(error, "");
    if (records.empty()) return 0;
    if (!db_->Run(db_->begin, "cannot store records", error)) return 0;
    size_t added = 0;
    bool ok = true;
    for (const ArchivedRecord &record : records) {
        const int stored = db_->Insert(record, "cannot store records", error);
        ok = stored >= 0;
        if (!ok) break;
        added += static_cast<size_t>(stored);
    }
    if (ok && db_->Run(db_->commit, "cannot store records", error)) return added;
    // None of the batch is kept when one fails.
    if (!sqlite3_get_autocommit(db_->writer.db)) db_->Run(db_->rollback, "cannot store records", nullptr);
    return 0;
}

bool Archive::StoreRun(const ArchivedRun &run, std::string *error)
{
    std::lock_guard lock(db_->write_lock);
    SetError(error, "");
    Use use(db_->upsert_run);
    BindRun(&use, run);
    if (use.Step() == SQLITE_DONE) return true;
    SetError(error, db_->Failure("cannot store a run", db_->writer.db));
    return false;
}

std::vector<ArchivedRecord> Archive::Records(const std::string &bench, std::int64_t from, std::int64_t to,
                                             size_t limit) const
{
    std::lock_guard lock(db_->read_lock);
    Use use(db_->select_range);
    use.Bind(bench);
    use.Bind(from);
    use.Bind(to);
    use.Bind(LimitOf(limit));
    return ReadRecords(&use);
}

std::vector<ArchivedRecord> Archive::Latest(const std::string &bench, size_t count) const
{
    std::lock_guard lock(db_->read_lock);
    Use use(db_->select_latest);
    use.Bind(bench);
    use.Bind(LimitOf(count));
    std::vector<ArchivedRecord> records = ReadRecords(&use);
    std::reverse(records.begin(), records.end());
    return records;
}

std::optional<ArchivedRun> Archive::Run(const std::string &bench, const std::string &run) const
{
    std::lock_guard lock(db_->read_lock);
    Use use(db_->select_run);
    use.Bind(bench);
    use.Bind(run);
    if (use.Step() != SQLITE_ROW) return std::nullopt;
    return ReadRun(use);
}

std::vector<ArchivedRun> Archive::Runs(const std::string &bench) const
{
    std::lock_guard lock(db_->read_lock);
    Use use(db_->select_runs);
    use.Bind(bench);
    std::vector<ArchivedRun> runs;
    while (use.Step() == SQLITE_ROW) runs.push_back(ReadRun(use));
    return runs;
}

std::vector<std::string> Archive::Benches() const
{
    std::lock_guard lock(db_->read_lock);
    Use use(db_->select_benches);
    std::vector<std::string> benches;
    while (use.Step() == SQLITE_ROW) benches.push_back(use.Text(0));
    return benches;
}

unsigned long Archive::RecordCount(const std::string &bench) const
{
    std::lock_guard lock(db_->read_lock);
    Use use(db_->count_records);
    use.Bind(bench);
    return use.Step() == SQLITE_ROW ? static_cast<unsigned long>(use.Integer(0)) : 0;
}

namespace {

// Copies text into a header's field, cut to its room as a loaded file's is.
template <size_t N>
void Put(char (&field)[N], const std::string &text)
{
    std::snprintf(field, N, "%s", text.c_str());
}

// The date a record's Time cell counts from, "yyyy-mm-dd": the day of its time, less the
// whole days of the cell (an Interval run's "25:00:01" counts from the day before its
// time's). "" when the time has no date.
std::string DayOf(const ArchivedRecord &record)
{
    int y = 0;
    unsigned m = 0, d = 0;
    int used = 0;
    if (record.time.size() < 10 || std::sscanf(record.time.c_str(), "%4d-%2u-%2u%n", &y, &m, &d, &used) != 3 ||
        used != 10)
        return "";
    namespace ch = std::chrono;
    const ch::year_month_day day{ch::year{y}, ch::month{m}, ch::day{d}};
    if (!day.ok()) return "";
    const int hours = std::atoi(record.row_time.c_str());
    const ch::year_month_day counted{ch::sys_days{day} - ch::days{std::max(hours, 0) / 24}};
    char text[kDateRoom + 8];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(counted.year()),
                  static_cast<unsigned>(counted.month()), static_cast<unsigned>(counted.day()));
    return text;
}

bool AllOfRun(const std::vector<ArchivedRecord> &records, const ArchivedRun &run)
{
    return std::all_of(records.begin(), records.end(),
                       [&](const ArchivedRecord &r) { return r.bench == run.bench && r.run == run.run; });
}

}  // namespace

std::string RecordFileOf(const std::vector<ArchivedRecord> &records, const std::optional<ArchivedRun> &run)
{
    RecordHeader header;
    if (run && AllOfRun(records, *run)) {
        Put(header.start_date, run->start_date);
        Put(header.start_time, run->start_time);
        Put(header.end_date, run->end_date);
        Put(header.end_time, run->end_time);
    } else if (!records.empty()) {
        Put(header.start_date, DayOf(records.front()));
        Put(header.start_time, records.front().row_time);
        Put(header.end_date, DayOf(records.back()));
        Put(header.end_time, records.back().row_time);
    }
    if (run) {
        // A mode no bench sends is written as the first, which the header has room for.
        header.mode = run->mode >= 0 && run->mode < 3 ? run->mode : 0;
        header.interval = run->interval;
    }
    std::string text = RecordHeaderText(header, static_cast<unsigned>(records.size()));
    std::string line;
    for (const ArchivedRecord &r : records) {
        PutRecordLine(RecordCells{r.row_time, r.mode, r.freq, r.value, r.q, r.df, r.theta}, &line);
        text += line;
    }
    return text;
}
