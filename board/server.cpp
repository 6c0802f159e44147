// Why cpp-httplib: Debian 12 packages it, it streams a response from a provider called on one
// of a pool of threads whose size we set, which is what Server-Sent Events need. The Qt HTTP
// Server of Debian 12 is a 6.4 technical preview that cannot stream a response, and would
// pull Qt into a program that otherwise needs none.
#include "board/server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <httplib.h>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "board/page.h"
#include "board/times.h"
#include "options/options.h"
#include "publishing/publisher.h"
#include "record/record.h"
#include "values/civil.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// How often a waiting event stream looks whether the server stops or a probe is asked for.
constexpr std::chrono::milliseconds kLook{100};
// How long a page asking for a stream when all are taken waits for one of them to end.
constexpr std::chrono::milliseconds kRoomWait{500};
// The page's EventSource connects again this long after a stream ended.
constexpr int kRetryMs = 3000;
// An idle connection kept open for the next request holds a thread that long.
constexpr time_t kKeepAliveSeconds = 2;
constexpr time_t kIoTimeoutSeconds = 5;
constexpr size_t kRequestMax = size_t{64} * 1024;
constexpr unsigned long kLimitDefault = 1000;
// Records read from the archive at once while gathering a run.
constexpr size_t kRunPage = 5000;
// A run's start is the bench's local time; its offset from UTC is within this either way.
constexpr std::int64_t kOffsetRoom = std::int64_t{15} * 3600;
// The default range of a query: the last hour.
constexpr std::int64_t kDefaultRange = 3600;

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Refuse(httplib::Response &res, int status, const std::string &reason)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

void Json(httplib::Response &res, const std::string &body)
{
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
}

std::string Dump(const json &j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

json RunObject(const ArchivedRun &r)
{
    return {{"run", r.run},
            {"start_date", r.start_date},
            {"start_time", r.start_time},
            {"end_date", r.end_date},
            {"end_time", r.end_time},
            {"mode", r.mode >= 0 && r.mode <= 2 ? recmode_string[r.mode] : ""},
            {"interval", r.interval},
            {"records", r.records}};
}

json RecordObject(const ArchivedRecord &r)
{
    return {{"run", r.run},   {"record", r.number},     {"time", r.time},
            {"at", r.at},     {"row_time", r.row_time}, {"mode", r.mode},
            {"freq", r.freq}, {"value", r.value},       {"q", r.q},
            {"df", r.df},     {"theta", r.theta},       {"si", r.si ? json(*r.si) : json(nullptr)},
            {"unit", r.unit}, {"result", r.result}};
}

// A name fit for a downloaded file: letters, digits, '.', '-' and '_'; others become '_'.
std::string SafeFileName(const std::string &text)
{
    constexpr size_t kLongest = 150;
    std::string out;
    for (const char c : text.substr(0, kLongest)) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-' || c == '_';
        out += fits ? c : '_';
    }
    return out;
}

// "20261217-033224" for the board's local time of t.
std::string FileTime(std::int64_t t)
{
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// What an event stream has sent, kept between the calls of its provider.
struct StreamState {
    bool started = false;
    std::uint64_t generation = 0;
    std::map<std::string, SentBench> sent;
    std::map<std::string, Clock::time_point> last_sent;
    std::uint64_t broker_sent = 0;
    Clock::time_point last_write{};
    Clock::time_point pending{Clock::time_point::max()};  // when a bench held back comes due
    std::uint64_t probe_seen = 0;
};

}  // namespace

struct BoardServer::Impl {
    const Floor *floor = nullptr;
    const Archive *archive = nullptr;
    std::mutex archive_lock;  // one query at a time on the archive's connection
    ServerSettings settings;
    httplib::Server server;
    std::thread thread;
    std::atomic<size_t> streams{0};
    std::atomic<std::uint64_t> probe{0};  // bumped to have every stream write at once
    std::atomic<bool> stopping{false};

    // The bench of a query; false (answered) when missing, too long or unknown.
    bool Bench(const httplib::Request &req, httplib::Response &res, std::string *bench)
    {
        if (!req.has_param("bench")) {
            Refuse(res, 400, "name the bench: bench=NAME");
            return false;
        }
        *bench = req.get_param_value("bench");
        if (bench->empty() || bench->size() > kBenchNameMax) {
            Refuse(res, 400, "a bench name is 1 to " + std::to_string(kBenchNameMax) + " bytes long");
            return false;
        }
        bool known = floor->Knows(*bench);
        if (!known) {
            const std::lock_guard<std::mutex> hold(archive_lock);
            known = archive->RecordCount(*bench) > 0 || !archive->Runs(*bench).empty();
        }
        if (!known) Refuse(res, 400, "there is no bench of that name");
        return known;
    }

    // The from and to of a query (default: the hour up to now); false (answered) when one
    // is no time or from is after to.
    static bool Range(const httplib::Request &req, httplib::Response &res, std::int64_t *from, std::int64_t *to)
    {
        *to = NowMs() / 1000;
        const char *const keys[] = {"to", "from"};
        std::int64_t *const values[] = {to, from};
        for (int i = 0; i < 2; ++i) {
            if (!req.has_param(keys[i])) {
                if (i == 1) *from = *to - kDefaultRange;
                continue;
            }
            if (!QueryTimeSeconds(req.get_param_value(keys[i]), values[i])) {
                Refuse(res, 400,
                       std::string(keys[i]) + " is no time: give seconds since 1970, an ISO 8601 time with its offset "
                                              "(2026-12-17T03:32:26+01:00) or a local time (2026-12-17T03:32)");
                return false;
            }
        }
        if (*from > *to) {
            Refuse(res, 400, "from is after to");
            return false;
        }
        return true;
    }

    // Every record of run of bench, by number. The archive gives records by time: they are
    // read from a little before the run's start (its offset from UTC is not known) until a
    // later run shows or they end.
    std::vector<ArchivedRecord> RecordsOfRun(const std::string &bench, const std::string &run)
    {
        std::int64_t start = 0;
        RunSeconds(run, &start);
        std::vector<ArchivedRecord> records;
        std::set<unsigned long> seen;
        std::int64_t from = start - kOffsetRoom;
        const std::lock_guard<std::mutex> hold(archive_lock);
        for (;;) {
            const std::vector<ArchivedRecord> page =
                archive->Records(bench, from, std::numeric_limits<std::int64_t>::max(), kRunPage);
            bool later = false;
            for (const ArchivedRecord &r : page) {
                if (r.run == run && seen.insert(r.number).second) records.push_back(r);
                later = later || r.run > run;
            }
            if (page.size() < kRunPage || later) break;
            // The next page starts at the last second read (records of one second may
            // straddle the pages); a page all of one second moves on.
            from = page.back().at > from ? page.back().at : from + 1;
        }
        std::sort(records.begin(), records.end(),
                  [](const ArchivedRecord &a, const ArchivedRecord &b) { return a.number < b.number; });
        return records;
    }

    void Records(const httplib::Request &req, httplib::Response &res)
    {
        std::string bench;
        std::int64_t from = 0, to = 0;
        if (!Bench(req, res, &bench) || !Range(req, res, &from, &to)) return;
        unsigned long limit = kLimitDefault;
        if (req.has_param("limit") &&
            !ReadWholeNumber(req.get_param_value("limit").c_str(), 1, kLargestBuffer, &limit)) {
            Refuse(res, 400, "limit is a number of records from 1 to " + std::to_string(kLargestBuffer));
            return;
        }
        std::vector<ArchivedRecord> records;
        {
            const std::lock_guard<std::mutex> hold(archive_lock);
            records = archive->Records(bench, from, to, limit + 1);
        }
        const bool more = records.size() > limit;
        if (more) records.pop_back();
        json list = json::array();
        for (const ArchivedRecord &r : records) list.push_back(RecordObject(r));
        Json(res, Dump({{"bench", bench},
                        {"from", from},
                        {"to", to},
                        {"limit", limit},
                        {"more", more},
                        {"records", std::move(list)}}));
    }

    void RecordFile(const httplib::Request &req, httplib::Response &res)
    {
        std::string bench;
        if (!Bench(req, res, &bench)) return;
        std::vector<ArchivedRecord> records;
        std::optional<ArchivedRun> run;
        std::string name;
        if (req.has_param("run")) {
            if (req.has_param("from") || req.has_param("to")) {
                Refuse(res, 400, "give either run or from and to");
                return;
            }
            const std::string start = req.get_param_value("run");
            if (!IsRunText(start)) {
                Refuse(res, 400, "run is a run's start, yyyy-mm-ddThh:mm:ss");
                return;
            }
            records = RecordsOfRun(bench, start);
            {
                const std::lock_guard<std::mutex> hold(archive_lock);
                run = archive->Run(bench, start);
            }
            if (records.empty() && !run) {
                Refuse(res, 400, "the bench has no run that started " + start);
                return;
            }
            name = bench + "-" + start;
        } else {
            std::int64_t from = 0, to = 0;
            if (!Range(req, res, &from, &to)) return;
            const std::lock_guard<std::mutex> hold(archive_lock);
            records = archive->Records(bench, from, to, kLargestBuffer);
            if (!records.empty()) run = archive->Run(bench, records.front().run);
            name = bench + "-" + FileTime(from) + "-" + FileTime(to);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Disposition", "attachment; filename=\"" + SafeFileName(name) + ".csv\"");
        res.set_content(RecordFileOf(records, run), "text/csv; charset=utf-8");
    }

    void Runs(const httplib::Request &req, httplib::Response &res)
    {
        std::string bench;
        if (!Bench(req, res, &bench)) return;
        std::vector<ArchivedRun> runs;
        {
            const std::lock_guard<std::mutex> hold(archive_lock);
            runs = archive->Runs(bench);
        }
        json list = json::array();
        for (const ArchivedRun &r : runs) list.push_back(RunObject(r));
        Json(res, Dump({{"bench", bench}, {"runs", std::move(list)}}));
    }

    // One turn of an event stream: waits for something to send (at most kLook) and sends
    // it. False ends the stream.
    bool Pump(StreamState &st, httplib::DataSink &sink)
    {
        if (!st.started) {
            st.started = true;
            st.generation = floor->Generation();
            st.broker_sent = floor->BrokerVersion();
            st.probe_seen = probe;
            // The versions before the snapshot: a change meanwhile is sent again.
            for (const auto &[name, version] : floor->ChangedSince({})) st.sent[name] = version;
            const std::string text = "retry: " + std::to_string(kRetryMs) +
                                     "\n\nevent: snapshot\ndata: " + floor->SnapshotJson(NowMs()) + "\n\n";
            st.last_write = Clock::now();
            return sink.write(text.data(), text.size());
        }
        const Clock::time_point look = std::min(Clock::now() + kLook, st.last_write + settings.heartbeat);
        if (st.pending != Clock::time_point::max())
            std::this_thread::sleep_until(std::min(st.pending, look));
        else
            st.generation = floor->WaitChange(st.generation, look);
        if (stopping) return false;
        const Clock::time_point now = Clock::now();
        st.pending = Clock::time_point::max();
        std::string text;
        for (const auto &[name, version] : floor->ChangedSince(st.sent)) {
            Clock::time_point &last = st.last_sent[name];
            if (now - last < settings.coalesce) {
                st.pending = std::min(st.pending, last + settings.coalesce);
                continue;
            }
            const auto before = st.sent.find(name);
            const bool with_trend = before == st.sent.end() || before->second.trend_version != version.trend_version;
            SentBench shown;
            const std::string bench = floor->BenchJson(name, with_trend, &shown);
            // A trend changed since the look goes with the next event.
            if (!with_trend && shown.trend_version != before->second.trend_version) shown.version = 0;
            if (!with_trend) shown.trend_version = before->second.trend_version;
            st.sent[name] = shown;
            last = now;
            text += "event: bench\ndata: " + bench + "\n\n";
        }
        const std::uint64_t broker = floor->BrokerVersion();
        if (broker != st.broker_sent) {
            st.broker_sent = broker;
            text += "event: broker\ndata: " + floor->BrokerJson() + "\n\n";
        }
        if (text.empty() && (now - st.last_write >= settings.heartbeat || probe != st.probe_seen))
            text = ": still here\n\n";
        st.probe_seen = probe;
        if (text.empty()) return true;
        st.last_write = now;
        return sink.write(text.data(), text.size());
    }

    bool TakeStream()
    {
        if (streams.fetch_add(1) < settings.streams) return true;
        --streams;
        return false;
    }

    // Takes a place for a stream. A page closed while its stream waited for something to
    // send holds its place until a write fails: when all are taken, every stream writes
    // twice (the first write to a closed page still goes out), and places freed are taken.
    bool Room()
    {
        if (TakeStream()) return true;
        for (int i = 0; i < 2; ++i) {
            ++probe;
            std::this_thread::sleep_for(kLook + kLook / 2);
        }
        for (const Clock::time_point until = Clock::now() + kRoomWait; Clock::now() < until;) {
            if (TakeStream()) return true;
            std::this_thread::sleep_for(kLook / 5);
        }
        return false;
    }

    void Events(const httplib::Request &, httplib::Response &res)
    {
        if (!Room()) {
            res.set_header("Retry-After", "10");
            Refuse(res, 503,
                   "too many pages are open on this board: at most " + std::to_string(settings.streams) +
                       " at once; close one and load the page again");
            return;
        }
        auto st = std::make_shared<StreamState>();
        res.set_header("Cache-Control", "no-store");
        // Exactly this type: the library compresses other text, which would hold the events back.
        res.set_chunked_content_provider(
            "text/event-stream", [this, st](size_t, httplib::DataSink &sink) { return Pump(*st, sink); },
            [this](bool) { --streams; });
    }

    void Routes()
    {
        for (size_t i = 0; i < kPageFileCount; ++i) {
            const PageFile *file = &kPageFiles[i];
            std::string pattern;
            for (const char c : std::string(file->path)) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
            server.Get(pattern, [file](const httplib::Request &, httplib::Response &res) {
                res.set_header("Cache-Control", "no-cache");
                res.set_content(reinterpret_cast<const char *>(file->bytes), file->size, file->type);
            });
        }
        // The page has no icon; the browser's asking for one is answered without an error.
        server.Get("/favicon\\.ico", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });
        server.Get("/events", [this](const httplib::Request &req, httplib::Response &res) { Events(req, res); });
        server.Get("/api/benches", [this](const httplib::Request &, httplib::Response &res) {
            Json(res, floor->SnapshotJson(NowMs()));
        });
        server.Get("/api/records", [this](const httplib::Request &req, httplib::Response &res) { Records(req, res); });
        server.Get("/api/records\\.csv",
                   [this](const httplib::Request &req, httplib::Response &res) { RecordFile(req, res); });
        server.Get("/api/runs", [this](const httplib::Request &req, httplib::Response &res) { Runs(req, res); });
        server.set_error_handler(
            httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &res) {
                if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
                Refuse(res, res.status, res.status == 404 ? "there is nothing at this address" : "the request failed");
                return httplib::Server::HandlerResponse::Handled;
            }));
        server.set_exception_handler([](const httplib::Request &, httplib::Response &res, const std::exception_ptr &) {
            Refuse(res, 500, "the request failed inside the board");
        });
        server.set_default_headers({{"Content-Security-Policy", "default-src 'self'"},
                                    {"X-Content-Type-Options", "nosniff"},
                                    {"X-Frame-Options", "DENY"},
                                    {"Referrer-Policy", "no-referrer"}});
    }
};

BoardServer::BoardServer(const Floor *floor, const Archive *archive) : impl_(std::make_unique<Impl>())
{
    impl_->floor = floor;
    impl_->archive = archive;
}

BoardServer::~BoardServer()
{
    Stop();
}

bool BoardServer::Start(const ServerSettings &settings, std::string *error)
{
    Impl &im = *impl_;
    im.settings = settings;
    const size_t threads = settings.threads;
    im.server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    im.server.set_keep_alive_timeout(kKeepAliveSeconds);
    im.server.set_read_timeout(kIoTimeoutSeconds, 0);
    im.server.set_write_timeout(kIoTimeoutSeconds, 0);
    im.server.set_payload_max_length(kRequestMax);
    // The library's default also sets SO_REUSEPORT, with which a second board would share the
    // port of the first instead of being told that it is in use.
    im.server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    im.Routes();
    errno = 0;
    if (!im.server.bind_to_port(settings.host, settings.port)) {
        const int why = errno;
        const bool v6 = settings.host.find(':') != std::string::npos;
        *error = "cannot listen on " + (v6 ? "[" + settings.host + "]" : settings.host) + ":" +
                 std::to_string(settings.port) + ": " +
                 (why ? std::strerror(why) : "the address cannot be used on this machine");
        return false;
    }
    im.thread = std::thread([&im] { im.server.listen_after_bind(); });
    return true;
}

void BoardServer::Stop()
{
    Impl &im = *impl_;
    if (!im.thread.joinable()) return;
    im.stopping = true;
    im.server.stop();
    im.thread.join();
}
