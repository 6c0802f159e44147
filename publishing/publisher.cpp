#include "publishing/publisher.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mosquitto.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeepAliveSeconds = 30;
// Pauses between connection attempts double from the first to the longest.
constexpr std::chrono::seconds kRetryFirst{1};
constexpr std::chrono::seconds kRetryLongest{30};
// Records handed to the client library and not yet acknowledged: enough to keep the line
// busy, few enough that what the library holds stays small.
constexpr size_t kInFlightMax = 100;
// Readings waiting for the thread; a reading is worth sending only while it is new.
constexpr size_t kReadingQueueMax = 16;
// Runs whose descriptions wait while the broker is away.
constexpr size_t kRunQueueMax = 64;
// How long the thread waits when nothing wakes it, to look at the state again (and let the
// library keep the connection alive).
constexpr std::chrono::milliseconds kIdlePeriod{200};
// A first connection under way gets this long for the broker's answer. A TLS handshake or
// a remote host may fail without a word: the wait says it instead.
constexpr std::chrono::seconds kAnswerTimeout{5};
// How long a stop waits for the broker to acknowledge "offline", then for the goodbye to go out.
constexpr std::chrono::seconds kOfflineWait{2};
constexpr std::chrono::seconds kGoodbyeWait{1};
// Beyond those, how long a stop waits for the thread before leaving it to end by itself:
// an address lookup cannot be cut short, and cancelling the thread would leak its memory.
constexpr std::chrono::seconds kEndWait{1};

const char kOnline[] = "online";
const char kOffline[] = "offline";

struct Entry {
    unsigned long number = 0;
    std::string payload;
};

struct RunEntry {
    std::string run;
    std::string payload;
};

// One publisher: what StartPublisher builds and its thread runs. The thread and the
// program each hold it; the last to let go destroys the client.
struct Publisher {
    PublishSettings settings;
    std::string reading_topic, record_topic, status_topic, run_topic;
    mosquitto *client = nullptr;
    int wake[2] = {-1, -1};  // a byte on wake[1] wakes the thread
    std::thread thread;

    // The thread's own; the library's callbacks run on it too.
    std::map<int, Entry> in_flight;  // records handed over, by message id
    bool accepted = false;           // the broker accepted the connection of the last attempt
    bool told = false;               // the library told how the last attempt went
    int offline_mid = -1;
    bool offline_acknowledged = false;

    // Shared by the program's threads and the publisher's, under lock.
    std::mutex lock;
    std::condition_variable ended_signal;
    bool ended = false;                // the thread has finished
    std::deque<Entry> records;         // waiting, not yet handed to the library
    std::deque<std::string> readings;  // waiting, sent only while connected
    std::deque<RunEntry> runs;         // the runs' descriptions waiting, oldest first
    RunEntry last_run;                 // the latest, said again on each new connection
    Clock::time_point last_reading{};
    bool connected = false;
    bool refused = false;    // the broker refused the connection being ended
    bool lost = false;       // the last connection the broker accepted broke
    std::string last_error;  // the client library's last error message, "" for none
    Clock::time_point attempt_started{};
    bool stop = false;
    Clock::time_point flush_until{};
    size_t in_flight_count = 0;  // a copy of in_flight.size(), for the status
    PublishStatus status;

    ~Publisher()
    {
        if (client) mosquitto_destroy(client);
        for (const int fd : wake)
            if (fd >= 0) close(fd);
    }
};

// The running publisher, null when off. Only Start and Stop change it.
std::shared_ptr<Publisher> publisher;
// Keeps Start and Stop apart from the program's calls that read publisher.
std::mutex publisher_lock;
// The thread that ends publishers set aside by RetirePublisher, one after the other; the
// next publisher's thread takes it over and connects only once it has ended, so that the
// old "offline" never follows the new "online".
std::thread retiring;

void Wake(Publisher *p)
{
    const char byte = 1;
    if (write(p->wake[1], &byte, 1) < 0) {
        // A full pipe wakes the thread already.
    }
}

void Drain(Publisher *p)
{
    char bytes[64];
    while (read(p->wake[0], bytes, sizeof bytes) > 0) {
    }
}

std::string Where(const PublishSettings &s)
{
    // An IPv6 address is bracketed, as on the command line.
    const bool v6 = s.host.find(':') != std::string::npos;
    return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

std::string TlsFailure(const std::string &where)
{
    return "the TLS connection to the broker at " + where +
           " failed: check the CA file and that the broker takes TLS on that port";
}

std::string Unreachable(const std::string &where, const char *why)
{
    return "the broker at " + where + " could not be reached (" + why + "): check the host, its port and the network";
}

// Whether errno error says that no host answered at all.
bool NoHostAnswered(int error)
{
    return error == EHOSTUNREACH || error == ENETUNREACH || error == ETIMEDOUT || error == EHOSTDOWN ||
           error == EADDRNOTAVAIL;
}

// Why mosquitto_connect_async failed, as a sentence.
std::string ConnectFailure(const PublishSettings &s, int rc, int error)
{
    if (rc == MOSQ_ERR_EAI)
        return "the broker's host name \"" + s.host + "\" is not known (" + gai_strerror(error) + ")";
    if (rc == MOSQ_ERR_ERRNO) {
        if (error == ECONNREFUSED)
            return "the broker at " + Where(s) + " refused the connection: is it running, and on that port?";
        return Unreachable(Where(s), std::strerror(error));
    }
    if (rc == MOSQ_ERR_TLS) return TlsFailure(Where(s));
    return "the broker at " + Where(s) + " could not be reached: " + mosquitto_strerror(rc);
}

// The same in a few words, for a narrow indicator.
const char *ConnectBrief(int rc, int error)
{
    if (rc == MOSQ_ERR_EAI) return "unknown host";
    if (rc == MOSQ_ERR_TLS) return "TLS failed";
    if (rc == MOSQ_ERR_ERRNO && error == ECONNREFUSED) return "refused";
    return "unreachable";
}

// Why a connection under way ended before the broker accepted it, as a sentence.
std::string FailedOnTheWay(const Publisher *p, int code, int error)
{
    const std::string &where = p->status.where;
    if (code == MOSQ_ERR_TLS) return TlsFailure(where);
    // What answered there sent something that is no MQTT.
    if (code == MOSQ_ERR_PROTOCOL || code == MOSQ_ERR_MALFORMED_PACKET)
        return "the broker at " + where +
               " could not be reached: what answers on that port is no MQTT broker (check the host and its port)";
    if (code == MOSQ_ERR_ERRNO && error == ECONNREFUSED)
        return "the broker at " + where + " refused the connection: is it running, and on that port?";
    if (code == MOSQ_ERR_ERRNO && NoHostAnswered(error)) return Unreachable(where, std::strerror(error));
    if (code == MOSQ_ERR_ERRNO && error == 0)
        return "the connection to the broker at " + where +
               " was closed before the broker accepted it: is an MQTT broker on that port?";
    if (code == MOSQ_ERR_ERRNO) return "the connection to the broker at " + where + " failed: " + std::strerror(error);
    return "the connection to the broker at " + where + " failed: " + mosquitto_strerror(code);
}

const char *FailedOnTheWayBrief(int code, int error)
{
    if (code == MOSQ_ERR_TLS) return "TLS failed";
    if (code == MOSQ_ERR_ERRNO && error == ECONNREFUSED) return "refused";
    if (code == MOSQ_ERR_PROTOCOL || code == MOSQ_ERR_MALFORMED_PACKET ||
        (code == MOSQ_ERR_ERRNO && NoHostAnswered(error)))
        return "unreachable";
    return "failed";
}

// Why the broker refused the connection (its CONNACK code), as a sentence.
std::string Refusal(int code)
{
    switch (code) {
    case 1:
        return "the broker refused the protocol version";
    case 2:
        return "the broker refused this client's identifier";
    case 3:
        return "the broker is unavailable";
    case 4:
    case 5:
        return "the broker refused the user name or password (not authorised)";
    default:
        return std::string("the broker refused the connection: ") + mosquitto_connack_string(code);
    }
}

const char *RefusalBrief(int code)
{
    return code == 4 || code == 5 ? "login refused" : "refused";
}

void OnConnect(mosquitto *client, void *data, int code)
{
    auto *p = static_cast<Publisher *>(data);
    p->told = true;
    if (code == 0) {
        p->accepted = true;
        mosquitto_publish(client, nullptr, p->status_topic.c_str(), sizeof kOnline - 1, kOnline, 1, true);
    }
    const std::lock_guard<std::mutex> hold(p->lock);
    if (code == 0) {
        // The run's retained description may have been lost with the last connection.
        if (p->runs.empty() && !p->last_run.payload.empty()) p->runs.push_back(p->last_run);
        p->connected = true;
        p->lost = false;
        p->status.state = PublishState::kConnected;
        p->status.ever_connected = true;
    } else {
        p->status.state = PublishState::kDown;
        p->status.reason = Refusal(code);
        p->status.brief = RefusalBrief(code);
        p->refused = true;
        ++p->status.failures;
    }
}

void OnDisconnect(mosquitto *, void *data, int code)
{
    const int error = errno;
    auto *p = static_cast<Publisher *>(data);
    p->told = true;
    const std::lock_guard<std::mutex> hold(p->lock);
    const bool was_connected = p->connected;
    p->connected = false;
    if (!p->stop) p->status.state = PublishState::kDown;
    // A refusal said why already; a connection that worked and ended says so now, and one
    // that failed on the way (TLS, say) says how. Attempts after a loss keep its reason
    // unless the broker refuses.
    if (was_connected && code != 0) {
        p->status.reason = "the connection to the broker was lost";
        p->status.brief = "connection lost";
        p->lost = true;
        ++p->status.failures;
    } else if (!was_connected && !p->refused && !p->stop) {
        if (!p->lost) {
            p->status.reason = FailedOnTheWay(p, code, error);
            p->status.brief = FailedOnTheWayBrief(code, error);
        }
        ++p->status.failures;
    }
    p->refused = false;
    p->readings.clear();
}

void OnLog(mosquitto *, void *data, int level, const char *text)
{
    if (!(level & MOSQ_LOG_ERR) || !text) return;
    auto *p = static_cast<Publisher *>(data);
    const std::lock_guard<std::mutex> hold(p->lock);
    p->last_error = text;
}

// A connection attempt ended without the library saying how (a TLS handshake that failed
// within the connect call, say); under p->lock.
void EndedUntold(Publisher *p)
{
    p->status.state = PublishState::kDown;
    ++p->status.failures;
    if (p->lost) return;
    const std::string why = p->last_error.empty() ? "" : " (" + p->last_error + ")";
    p->status.reason = p->settings.tls ? TlsFailure(p->status.where) + why
                                       : "the connection to the broker at " + p->status.where + " failed" + why;
    p->status.brief = p->settings.tls ? "TLS failed" : "failed";
}

// The first connection got no answer in time; under p->lock.
std::string NoAnswer(const Publisher *p)
{
    const std::string why = p->last_error.empty() ? "" : " (" + p->last_error + ")";
    if (p->settings.tls) return TlsFailure(p->status.where) + why;
    return "no answer from the broker at " + p->status.where +
           ": is it reachable, and does it take MQTT on that port?" + why;
}

// The broker acknowledged message mid: a record, or the "offline" of a stop.
void OnPublish(mosquitto *, void *data, int mid)
{
    auto *p = static_cast<Publisher *>(data);
    if (mid == p->offline_mid) p->offline_acknowledged = true;
    const size_t acknowledged = p->in_flight.erase(mid);
    const std::lock_guard<std::mutex> hold(p->lock);
    p->status.sent += acknowledged;
    p->in_flight_count = p->in_flight.size();
}

bool Stopping(Publisher *p)
{
    const std::lock_guard<std::mutex> hold(p->lock);
    return p->stop;
}

// Waits for pause unless the publisher stops first; true when it stops.
bool Pause(Publisher *p, std::chrono::seconds pause)
{
    const Clock::time_point until = Clock::now() + pause;
    for (;;) {
        if (Stopping(p)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd woken{p->wake[0], POLLIN, 0};
        if (poll(&woken, 1, static_cast<int>(left)) > 0) Drain(p);
    }
}

// Starts a connection; false (said in the status) when it cannot even start.
bool Open(Publisher *p)
{
    {
        const std::lock_guard<std::mutex> hold(p->lock);
        p->last_error.clear();
    }
    const int rc = mosquitto_connect_async(p->client, p->settings.host.c_str(), p->settings.port, kKeepAliveSeconds);
    const int error = errno;
    const std::lock_guard<std::mutex> hold(p->lock);
    if (rc == MOSQ_ERR_SUCCESS) {
        p->attempt_started = Clock::now();
        return true;
    }
    p->status.state = PublishState::kDown;
    if (!p->lost) {
        p->status.reason = ConnectFailure(p->settings, rc, error);
        p->status.brief = ConnectBrief(rc, error);
    }
    ++p->status.failures;
    return false;
}

// Lets the library read, write and keep the connection alive, waiting at most wait for the
// socket or a wake. False once the connection has ended.
bool Step(Publisher *p, std::chrono::milliseconds wait)
{
    const int socket = mosquitto_socket(p->client);
    if (socket < 0) return false;
    pollfd fds[2] = {{socket, static_cast<short>(POLLIN | (mosquitto_want_write(p->client) ? POLLOUT : 0)), 0},
                     {p->wake[0], POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(wait.count())) < 0 && errno != EINTR) return true;
    const bool woken = fds[1].revents != 0;
    if (woken) Drain(p);
    // As the library's own loop does: a broken socket is read and written to find out why,
    // and a wake may mean something new to write.
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) mosquitto_loop_read(p->client, 1);
    if (mosquitto_socket(p->client) >= 0 && (woken || (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))))
        mosquitto_loop_write(p->client, 1);
    if (mosquitto_socket(p->client) >= 0) mosquitto_loop_misc(p->client);
    return mosquitto_socket(p->client) >= 0;
}

// Hands what the program queued to the library while connected; true to go on, false when
// the stop's flush is over.
bool Hand(Publisher *p)
{
    std::deque<std::string> readings;
    std::deque<RunEntry> runs;
    std::deque<Entry> batch;
    {
        const std::lock_guard<std::mutex> hold(p->lock);
        const Clock::time_point now = Clock::now();
        if (p->status.state == PublishState::kConnecting && now - p->attempt_started >= kAnswerTimeout) {
            p->status.state = PublishState::kDown;
            p->status.reason = NoAnswer(p);
            p->status.brief = p->settings.tls ? "TLS failed" : "no answer";
            ++p->status.failures;
        }
        // The last records go out while connected, until all are acknowledged or the
        // flush time is up.
        if (p->stop && (!p->connected || now >= p->flush_until || (p->records.empty() && p->in_flight.empty())))
            return false;
        if (!p->connected) return true;
        readings.swap(p->readings);
        runs.swap(p->runs);
        while (!p->records.empty() && p->in_flight.size() + batch.size() < kInFlightMax) {
            batch.push_back(std::move(p->records.front()));
            p->records.pop_front();
        }
        p->in_flight_count += batch.size();  // still counted while being handed over
    }
    for (const std::string &r : readings)
        mosquitto_publish(p->client, nullptr, p->reading_topic.c_str(), static_cast<int>(r.size()), r.data(), 0, false);
    for (const RunEntry &r : runs)
        mosquitto_publish(p->client, nullptr, p->run_topic.c_str(), static_cast<int>(r.payload.size()),
                          r.payload.data(), 1, true);
    std::deque<Entry> refused;
    for (Entry &e : batch) {
        int mid = 0;
        if (refused.empty() &&
            mosquitto_publish(p->client, &mid, p->record_topic.c_str(), static_cast<int>(e.payload.size()),
                              e.payload.data(), 1, false) == MOSQ_ERR_SUCCESS)
            p->in_flight.emplace(mid, std::move(e));
        else
            refused.push_back(std::move(e));  // the connection went meanwhile: keep the order
    }
    const std::lock_guard<std::mutex> hold(p->lock);
    p->records.insert(p->records.begin(), std::make_move_iterator(refused.begin()),
                      std::make_move_iterator(refused.end()));
    p->in_flight_count = p->in_flight.size();
    return true;
}

// Says "offline" on a connection that is up and, once the broker acknowledged it, ends the
// connection cleanly, which cancels the last will. Otherwise the connection is simply
// dropped with the client, and the will says it.
void Goodbye(Publisher *p)
{
    {
        const std::lock_guard<std::mutex> hold(p->lock);
        if (!p->connected) return;
    }
    if (mosquitto_publish(p->client, &p->offline_mid, p->status_topic.c_str(), sizeof kOffline - 1, kOffline, 1,
                          true) != MOSQ_ERR_SUCCESS)
        return;
    const Clock::time_point said_until = Clock::now() + kOfflineWait;
    while (!p->offline_acknowledged && Clock::now() < said_until)
        if (!Step(p, kIdlePeriod)) return;
    if (!p->offline_acknowledged) return;
    mosquitto_disconnect(p->client);
    const Clock::time_point gone_until = Clock::now() + kGoodbyeWait;
    while (Clock::now() < gone_until && Step(p, kIdlePeriod)) {
    }
}

// The publisher's thread: connects, hands over what the program queues while connected,
// tries again after a failed or lost connection, and on stop sends what is left (for a
// while) and says "offline".
void Serve(const std::shared_ptr<Publisher> &p)
{
    unsigned attempt = 0;  // attempts since the last connection the broker accepted
    while (!Stopping(p.get())) {
        p->accepted = false;
        p->told = false;
        if (Open(p.get())) {
            while (Hand(p.get()) && Step(p.get(), kIdlePeriod)) {
            }
            if (!p->told) {
                const std::lock_guard<std::mutex> hold(p->lock);
                if (!p->stop) EndedUntold(p.get());
            }
            if (Stopping(p.get())) {
                Goodbye(p.get());
                break;
            }
        }
        if (p->accepted) attempt = 0;
        if (Pause(p.get(), PublishRetryPause(++attempt))) break;
    }
}

}  // namespace

std::chrono::seconds PublishRetryPause(unsigned attempt)
{
    std::chrono::seconds pause = kRetryFirst;
    for (unsigned i = 1; i < attempt && pause < kRetryLongest; ++i) pause *= 2;
    return std::min(pause, kRetryLongest);
}

bool StartPublisher(const PublishSettings &settings, std::string *error)
{
    RetirePublisher();
    *error = CheckPublishSettings(settings);
    if (!error->empty()) return false;
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });

    auto p = std::make_shared<Publisher>();
    p->settings = settings;
    p->reading_topic = PublishTopic(settings, "reading");
    p->record_topic = PublishTopic(settings, "record");
    p->status_topic = PublishTopic(settings, "status");
    p->run_topic = PublishTopic(settings, "run");
    p->status.state = PublishState::kConnecting;
    p->status.where = Where(settings);
    if (pipe2(p->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("The publisher cannot start: ") + std::strerror(errno) + ".";
        return false;
    }
    const std::string id = "ombrel-" + settings.bench + "-" + std::to_string(getpid());
    p->client = mosquitto_new(id.c_str(), true, p.get());
    if (!p->client) {
        *error = std::string("The MQTT client cannot start: ") + std::strerror(errno) + ".";
        return false;
    }
    if (!settings.user.empty() &&
        mosquitto_username_pw_set(p->client, settings.user.c_str(),
                                  settings.password.empty() ? nullptr : settings.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        *error = "The user name or password cannot be used.";
        return false;
    }
    if (mosquitto_will_set(p->client, p->status_topic.c_str(), sizeof kOffline - 1, kOffline, 1, true) !=
        MOSQ_ERR_SUCCESS) {
        *error = "The topic " + p->status_topic + " cannot be used.";
        return false;
    }
    if (settings.tls) {
        const char *cafile = settings.cafile.empty() ? nullptr : settings.cafile.c_str();
        const int rc =
            mosquitto_tls_set(p->client, cafile, cafile ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = std::string("TLS cannot be set up: ") + mosquitto_strerror(rc) + ".";
            return false;
        }
    }
    mosquitto_connect_callback_set(p->client, OnConnect);
    mosquitto_disconnect_callback_set(p->client, OnDisconnect);
    mosquitto_publish_callback_set(p->client, OnPublish);
    mosquitto_log_callback_set(p->client, OnLog);

    const std::lock_guard<std::mutex> hold(publisher_lock);
    p->thread = std::thread(
        [p](std::thread before) {
            if (before.joinable()) before.join();
            Serve(p);
            const std::lock_guard<std::mutex> done(p->lock);
            p->ended = true;
            p->ended_signal.notify_all();
        },
        std::move(retiring));
    publisher = std::move(p);
    return true;
}

namespace {

// Ends p: sends what is queued while connected (at most flush long), says "offline", and
// lets go of it. Returns its last status.
PublishStatus Finish(const std::shared_ptr<Publisher> &p, std::chrono::milliseconds flush)
{
    std::unique_lock<std::mutex> hold(p->lock);
    p->stop = true;
    p->flush_until = Clock::now() + flush;
    Wake(p.get());
    const bool ended =
        p->ended_signal.wait_for(hold, flush + kOfflineWait + kGoodbyeWait + kEndWait, [&] { return p->ended; });
    PublishStatus status = p->status;
    status.unacknowledged = p->in_flight_count;
    status.queued = p->records.size() + p->in_flight_count;
    hold.unlock();
    // A thread still waiting for an address lookup ends by itself once it returns.
    if (ended)
        p->thread.join();
    else
        p->thread.detach();
    return status;
}

}  // namespace

void RetirePublisher(std::chrono::milliseconds flush)
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    std::shared_ptr<Publisher> p = std::move(publisher);
    publisher.reset();
    if (!p) return;
    retiring = std::thread(
        [p, flush](std::thread before) {
            if (before.joinable()) before.join();
            Finish(p, flush);
        },
        std::move(retiring));
}

PublishStatus StopPublisher(std::chrono::milliseconds flush)
{
    std::shared_ptr<Publisher> p;
    std::thread before;
    {
        const std::lock_guard<std::mutex> hold(publisher_lock);
        p = std::move(publisher);
        publisher.reset();
        std::swap(before, retiring);
    }
    if (before.joinable()) before.join();
    return p ? Finish(p, flush) : PublishStatus();
}

bool PublisherRunning()
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    return publisher != nullptr;
}

namespace {

// Whether p takes a reading now; under p->lock.
bool TakesReading(const Publisher *p, Clock::time_point now)
{
    return p->connected &&
           (p->settings.rate <= 0.0 || now - p->last_reading >= std::chrono::duration<double>(1.0 / p->settings.rate));
}

}  // namespace

bool ReadingWanted()
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    if (!publisher) return false;
    const std::lock_guard<std::mutex> inner(publisher->lock);
    return TakesReading(publisher.get(), Clock::now());
}

void PublishReading(std::string json)
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    Publisher *p = publisher.get();
    if (!p) return;
    {
        const std::lock_guard<std::mutex> inner(p->lock);
        const Clock::time_point now = Clock::now();
        if (!TakesReading(p, now)) return;
        p->last_reading = now;
        if (p->readings.size() >= kReadingQueueMax) p->readings.pop_front();
        p->readings.push_back(std::move(json));
    }
    Wake(p);
}

void PublishRecord(unsigned long number, std::string json)
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    Publisher *p = publisher.get();
    if (!p) return;
    {
        const std::lock_guard<std::mutex> inner(p->lock);
        if (p->records.size() + p->in_flight_count >= p->settings.queue_max) {
            // The oldest waiting record makes room; with none waiting, this one is dropped.
            const unsigned long lost = p->records.empty() ? number : p->records.front().number;
            if (!p->records.empty()) p->records.pop_front();
            if (p->status.dropped == 0) p->status.first_dropped = lost;
            p->status.last_dropped = lost;
            ++p->status.dropped;
            if (p->records.size() + p->in_flight_count >= p->settings.queue_max) return;
        }
        p->records.push_back({number, std::move(json)});
    }
    Wake(p);
}

void PublishRun(const std::string &run, std::string json)
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    Publisher *p = publisher.get();
    if (!p) return;
    {
        const std::lock_guard<std::mutex> inner(p->lock);
        // While the broker is away only the latest descriptions wait: each replaces its
        // run's last, and a long outage keeps the newest kRunQueueMax runs.
        if (!p->runs.empty() && p->runs.back().run == run)
            p->runs.back().payload = json;
        else {
            if (p->runs.size() >= kRunQueueMax) p->runs.pop_front();
            p->runs.push_back({run, json});
        }
        p->last_run = {run, std::move(json)};
    }
    Wake(p);
}

PublishStatus PublisherStatus()
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    if (!publisher) return PublishStatus();
    const std::lock_guard<std::mutex> inner(publisher->lock);
    PublishStatus status = publisher->status;
    status.unacknowledged = publisher->in_flight_count;
    status.queued = publisher->records.size() + publisher->in_flight_count;
    return status;
}
