#include "publishing/publisher.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mosquitto.h>
#include <mutex>
#include <netdb.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKeepAliveSeconds = 30;
// Pauses between connection attempts grow from the first to the longest.
constexpr std::chrono::seconds kRetryFirst{1};
constexpr std::chrono::seconds kRetryLongest{30};
// Records handed to the client library and not yet acknowledged: enough to keep the line
// busy, few enough that what the library holds stays small.
constexpr size_t kInFlightMax = 100;
// Readings waiting for the thread; a reading is worth sending only while it is new.
constexpr size_t kReadingQueueMax = 16;
// How long the thread sleeps when nothing wakes it, to look at the state again.
constexpr std::chrono::milliseconds kIdlePeriod{200};
// A first connection under way gets this long for the broker's answer. The client library
// tries again by itself without telling why it failed (a TLS handshake that fails after
// the connect call returned, a remote host that refuses late): the wait says it instead.
constexpr std::chrono::seconds kAnswerTimeout{5};

// How long a stop waits for the broker to acknowledge "offline".
constexpr std::chrono::seconds kOfflineWait{2};

const char kOnline[] = "online";
const char kOffline[] = "offline";

struct Entry {
    unsigned long number = 0;
    std::string payload;
};

// One publisher: what StartPublisher builds and StopPublisher takes down.
struct Publisher {
    PublishSettings settings;
    std::string reading_topic, record_topic, status_topic;
    mosquitto *client = nullptr;
    std::thread feeder;

    // Shared by the program's threads, the feeder and the library's callbacks.
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Entry> records;         // waiting, not yet handed to the library
    std::deque<std::string> readings;  // waiting, sent only while connected
    std::vector<int> acknowledged;     // message ids the broker acknowledged
    Clock::time_point last_reading{};
    bool connected = false;
    bool refused = false;    // the broker refused the connection being ended
    std::string last_error;  // the client library's last error message, "" for none
    Clock::time_point attempt_started{};
    bool stop = false;
    Clock::time_point flush_until{};
    size_t in_flight = 0;  // a copy of the feeder's count, for the status
    PublishStatus status;
};

// The running publisher, null when off. Only Start and Stop change it.
Publisher *publisher = nullptr;
// Keeps Start and Stop apart from the program's calls that read publisher.
std::mutex publisher_lock;
// The thread that ends publishers set aside by RetirePublisher, one after the other; the
// next publisher's feeder takes it over and connects only once it has ended, so that the
// old "offline" never follows the new "online".
std::thread retiring;

bool TopicWord(const std::string &text)
{
    return !text.empty() && text.find_first_of("+#") == std::string::npos;
}

std::string Where(const PublishSettings &s)
{
    return s.host + ":" + std::to_string(s.port);
}

std::string TlsFailure(const std::string &where)
{
    return "the TLS connection to the broker at " + where +
           " failed: check the CA file and that the broker takes TLS on that port";
}

// Why mosquitto_connect_async failed, as a sentence.
std::string ConnectFailure(const PublishSettings &s, int rc, int error)
{
    if (rc == MOSQ_ERR_EAI)
        return "the broker's host name \"" + s.host + "\" is not known (" + gai_strerror(error) + ")";
    if (rc == MOSQ_ERR_ERRNO) {
        if (error == ECONNREFUSED)
            return "the broker at " + Where(s) + " refused the connection: is it running, and on that port?";
        return "cannot reach the broker at " + Where(s) + ": " + std::strerror(error);
    }
    if (rc == MOSQ_ERR_TLS) return TlsFailure(Where(s));
    return "cannot reach the broker at " + Where(s) + ": " + mosquitto_strerror(rc);
}

// The same in a few words, for a narrow indicator.
const char *ConnectBrief(int rc, int error)
{
    if (rc == MOSQ_ERR_EAI) return "unknown host";
    if (rc == MOSQ_ERR_TLS) return "TLS failed";
    if (rc == MOSQ_ERR_ERRNO && error == ECONNREFUSED) return "refused";
    return "unreachable";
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
    if (code == 0) mosquitto_publish(client, nullptr, p->status_topic.c_str(), sizeof kOnline - 1, kOnline, 1, true);
    {
        const std::lock_guard<std::mutex> hold(p->lock);
        if (code == 0) {
            p->connected = true;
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
    p->wake.notify_all();
}

void OnDisconnect(mosquitto *, void *data, int code)
{
    auto *p = static_cast<Publisher *>(data);
    {
        const std::lock_guard<std::mutex> hold(p->lock);
        const bool was_connected = p->connected;
        p->connected = false;
        if (!p->stop) p->status.state = PublishState::kDown;
        // A refusal said why already; a connection that worked and ended says so now, and
        // one that failed on the way (TLS, say) says how.
        if (was_connected && code != 0) {
            p->status.reason = "the connection to the broker was lost";
            p->status.brief = "connection lost";
            ++p->status.failures;
        } else if (!was_connected && !p->refused && !p->stop) {
            p->status.brief = code == MOSQ_ERR_TLS ? "TLS failed" : "failed";
            p->status.reason = code == MOSQ_ERR_TLS ? TlsFailure(p->status.where)
                                                    : "the connection to the broker at " + p->status.where +
                                                          " failed: " + mosquitto_strerror(code);
            ++p->status.failures;
        }
        p->refused = false;
        p->readings.clear();
    }
    p->wake.notify_all();
}

void OnLog(mosquitto *, void *data, int level, const char *text)
{
    if (!(level & MOSQ_LOG_ERR) || !text) return;
    auto *p = static_cast<Publisher *>(data);
    const std::lock_guard<std::mutex> hold(p->lock);
    p->last_error = text;
}

// The first connection got no answer in time; under p->lock.
std::string NoAnswer(const Publisher *p)
{
    const std::string why = p->last_error.empty() ? "" : " (" + p->last_error + ")";
    if (p->settings.tls) return TlsFailure(p->status.where) + why;
    return "no answer from the broker at " + p->status.where +
           ": is it reachable, and does it take MQTT on that port?" + why;
}

void OnPublish(mosquitto *, void *data, int mid)
{
    auto *p = static_cast<Publisher *>(data);
    {
        const std::lock_guard<std::mutex> hold(p->lock);
        p->acknowledged.push_back(mid);
    }
    p->wake.notify_all();
}

// Makes the first connection, trying again with growing pauses until it is under way or
// the publisher stops. True when under way.
bool Connect(Publisher *p)
{
    auto pause = std::chrono::duration_cast<Clock::duration>(kRetryFirst);
    for (;;) {
        const int rc =
            mosquitto_connect_async(p->client, p->settings.host.c_str(), p->settings.port, kKeepAliveSeconds);
        const int error = errno;
        if (rc == MOSQ_ERR_SUCCESS) return true;
        std::unique_lock<std::mutex> hold(p->lock);
        p->status.state = PublishState::kDown;
        p->status.reason = ConnectFailure(p->settings, rc, error);
        p->status.brief = ConnectBrief(rc, error);
        ++p->status.failures;
        if (p->wake.wait_for(hold, pause, [p] { return p->stop; })) return false;
        pause = std::min<Clock::duration>(pause * 2, kRetryLongest);
    }
}

// The feeder's thread: connects, then hands what the program queued to the client library
// while connected, and on stop sends what is left (for a while) and says "offline".
void Feed(Publisher *p, std::thread before)
{
    if (before.joinable()) before.join();
    if (!Connect(p)) return;
    {
        const std::lock_guard<std::mutex> hold(p->lock);
        p->attempt_started = Clock::now();
    }
    mosquitto_loop_start(p->client);
    std::map<int, Entry> in_flight;  // records handed over, by message id
    bool stop_seen = false;          // the stop has woken the thread once already
    for (;;) {
        std::vector<int> acks;
        std::deque<std::string> readings;
        std::deque<Entry> batch;
        bool stopping = false;
        bool connected = false;
        {
            std::unique_lock<std::mutex> hold(p->lock);
            const auto work = [&] {
                const bool room = p->connected && !p->records.empty() && in_flight.size() < kInFlightMax;
                return (p->stop && !stop_seen) || !p->acknowledged.empty() || room ||
                       (p->connected && !p->readings.empty());
            };
            p->wake.wait_for(hold, kIdlePeriod, work);
            acks.swap(p->acknowledged);
            // An id that leaves in_flight is a record the broker acknowledged.
            for (const int mid : acks) p->status.sent += in_flight.erase(mid);
            p->in_flight = in_flight.size();
            if (p->status.state == PublishState::kConnecting && Clock::now() - p->attempt_started >= kAnswerTimeout) {
                p->status.state = PublishState::kDown;
                p->status.reason = NoAnswer(p);
                p->status.brief = p->settings.tls ? "TLS failed" : "no answer";
                ++p->status.failures;
            }
            connected = p->connected;
            stopping = p->stop;
            stop_seen = stopping;
            // The last records go out while connected, until all are acknowledged or the
            // flush time is up.
            if (stopping && (!connected || Clock::now() >= p->flush_until || (p->records.empty() && in_flight.empty())))
                break;
            if (connected) {
                readings.swap(p->readings);
                while (!p->records.empty() && in_flight.size() + batch.size() < kInFlightMax) {
                    batch.push_back(std::move(p->records.front()));
                    p->records.pop_front();
                }
                p->in_flight += batch.size();  // still counted while being handed over
            }
        }
        for (const std::string &r : readings)
            mosquitto_publish(p->client, nullptr, p->reading_topic.c_str(), static_cast<int>(r.size()), r.data(), 0,
                              false);
        std::deque<Entry> refused;
        for (Entry &e : batch) {
            int mid = 0;
            if (refused.empty() &&
                mosquitto_publish(p->client, &mid, p->record_topic.c_str(), static_cast<int>(e.payload.size()),
                                  e.payload.data(), 1, false) == MOSQ_ERR_SUCCESS)
                in_flight.emplace(mid, std::move(e));
            else
                refused.push_back(std::move(e));  // the connection went meanwhile: keep the order
        }
        const std::lock_guard<std::mutex> hold(p->lock);
        p->records.insert(p->records.begin(), std::make_move_iterator(refused.begin()),
                          std::make_move_iterator(refused.end()));
        p->in_flight = in_flight.size();
    }
    bool connected = false;
    {
        const std::lock_guard<std::mutex> hold(p->lock);
        connected = p->connected;
    }
    // A clean disconnection cancels the last will, so it follows only an "offline" the
    // broker acknowledged; otherwise the connection is dropped and the will says it.
    int mid = 0;
    bool said = false;
    if (connected && mosquitto_publish(p->client, &mid, p->status_topic.c_str(), sizeof kOffline - 1, kOffline, 1,
                                       true) == MOSQ_ERR_SUCCESS) {
        std::unique_lock<std::mutex> hold(p->lock);
        said = p->wake.wait_for(hold, kOfflineWait, [p, mid] {
            return !p->connected ||
                   std::find(p->acknowledged.begin(), p->acknowledged.end(), mid) != p->acknowledged.end();
        }) && p->connected;
    }
    if (said) {
        mosquitto_disconnect(p->client);
        mosquitto_loop_stop(p->client, false);
    } else {
        // A reconnection may be waiting out its pause or a slow connect: cut it short.
        mosquitto_loop_stop(p->client, true);
    }
}

}  // namespace

std::string CheckPublishSettings(const PublishSettings &s)
{
    if (s.host.empty()) return "Name the broker's host.";
    if (s.host.find_first_of(" \t/") != std::string::npos)
        return "The broker's host \"" + s.host + "\" is not a host name or address.";
    if (s.port < 1 || s.port > 65535) return "The broker's port must be from 1 to 65535.";
    if (!TopicWord(s.prefix)) return "The topic prefix must not be empty nor hold + or #.";
    if (!TopicWord(s.bench) || s.bench.find('/') != std::string::npos)
        return "The bench name must not be empty nor hold /, + or #.";
    if (s.rate < 0.0) return "The rate of readings must not be below 0.";
    if (s.tls && !s.cafile.empty() && access(s.cafile.c_str(), R_OK) != 0)
        return "The CA file " + s.cafile + " cannot be read: " + std::strerror(errno) + ".";
    if (s.queue_max == 0) return "The record queue must hold at least one record.";
    return "";
}

std::string PublishTopic(const PublishSettings &s, const char *leaf)
{
    std::string prefix = s.prefix;
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    return prefix + "/" + s.bench + "/" + leaf;
}

bool StartPublisher(const PublishSettings &settings, std::string *error)
{
    RetirePublisher();
    *error = CheckPublishSettings(settings);
    if (!error->empty()) return false;
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });

    auto p = std::make_unique<Publisher>();
    p->settings = settings;
    p->reading_topic = PublishTopic(settings, "reading");
    p->record_topic = PublishTopic(settings, "record");
    p->status_topic = PublishTopic(settings, "status");
    p->status.state = PublishState::kConnecting;
    p->status.where = Where(settings);
    const std::string id = "ombrel-" + settings.bench + "-" + std::to_string(getpid());
    p->client = mosquitto_new(id.c_str(), true, p.get());
    if (!p->client) {
        *error = std::string("The MQTT client cannot start: ") + std::strerror(errno) + ".";
        return false;
    }
    const auto fail = [&](const std::string &why) {
        mosquitto_destroy(p->client);
        *error = why;
        return false;
    };
    mosquitto_reconnect_delay_set(p->client, static_cast<unsigned>(kRetryFirst.count()),
                                  static_cast<unsigned>(kRetryLongest.count()), true);
    if (!settings.user.empty() &&
        mosquitto_username_pw_set(p->client, settings.user.c_str(),
                                  settings.password.empty() ? nullptr : settings.password.c_str()) != MOSQ_ERR_SUCCESS)
        return fail("The user name or password cannot be used.");
    if (mosquitto_will_set(p->client, p->status_topic.c_str(), sizeof kOffline - 1, kOffline, 1, true) !=
        MOSQ_ERR_SUCCESS)
        return fail("The topic " + p->status_topic + " cannot be used.");
    if (settings.tls) {
        const char *cafile = settings.cafile.empty() ? nullptr : settings.cafile.c_str();
        const int rc =
            mosquitto_tls_set(p->client, cafile, cafile ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) return fail(std::string("TLS cannot be set up: ") + mosquitto_strerror(rc) + ".");
    }
    mosquitto_connect_callback_set(p->client, OnConnect);
    mosquitto_disconnect_callback_set(p->client, OnDisconnect);
    mosquitto_publish_callback_set(p->client, OnPublish);
    mosquitto_log_callback_set(p->client, OnLog);

    Publisher *started = p.release();
    const std::lock_guard<std::mutex> hold(publisher_lock);
    started->feeder = std::thread(Feed, started, std::move(retiring));
    publisher = started;
    return true;
}

namespace {

// Ends p: sends what is queued while connected (at most flush long), says "offline", and
// frees it. Returns its last status.
PublishStatus Finish(Publisher *p, std::chrono::milliseconds flush)
{
    {
        const std::lock_guard<std::mutex> hold(p->lock);
        p->stop = true;
        p->flush_until = Clock::now() + flush;
    }
    p->wake.notify_all();
    p->feeder.join();
    mosquitto_destroy(p->client);
    PublishStatus status = p->status;
    status.queued = p->records.size() + p->in_flight;
    delete p;
    return status;
}

}  // namespace

void RetirePublisher(std::chrono::milliseconds flush)
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    Publisher *p = nullptr;
    std::swap(p, publisher);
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
    Publisher *p = nullptr;
    std::thread before;
    {
        const std::lock_guard<std::mutex> hold(publisher_lock);
        std::swap(p, publisher);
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
    return TakesReading(publisher, Clock::now());
}

void PublishReading(std::string json)
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    Publisher *p = publisher;
    if (!p) return;
    {
        const std::lock_guard<std::mutex> inner(p->lock);
        const Clock::time_point now = Clock::now();
        if (!TakesReading(p, now)) return;
        p->last_reading = now;
        if (p->readings.size() >= kReadingQueueMax) p->readings.pop_front();
        p->readings.push_back(std::move(json));
    }
    p->wake.notify_all();
}

void PublishRecord(unsigned long number, std::string json)
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    Publisher *p = publisher;
    if (!p) return;
    {
        const std::lock_guard<std::mutex> inner(p->lock);
        if (p->records.size() + p->in_flight >= p->settings.queue_max) {
            // The oldest waiting record makes room; with none waiting, this one is dropped.
            const unsigned long lost = p->records.empty() ? number : p->records.front().number;
            if (!p->records.empty()) p->records.pop_front();
            if (p->status.dropped == 0) p->status.first_dropped = lost;
            p->status.last_dropped = lost;
            ++p->status.dropped;
            if (p->records.size() + p->in_flight >= p->settings.queue_max) return;
        }
        p->records.push_back({number, std::move(json)});
    }
    p->wake.notify_all();
}

PublishStatus PublisherStatus()
{
    const std::lock_guard<std::mutex> hold(publisher_lock);
    if (!publisher) return PublishStatus();
    const std::lock_guard<std::mutex> inner(publisher->lock);
    PublishStatus status = publisher->status;
    status.queued = publisher->records.size() + publisher->in_flight;
    return status;
}

std::string PublishStateText(const PublishStatus &status)
{
    switch (status.state) {
    case PublishState::kOff:
        return "off";
    case PublishState::kConnecting:
        return "connecting to " + status.where;
    case PublishState::kConnected:
        return "connected to " + status.where;
    case PublishState::kDown:
        return "down: " + status.reason;
    }
    return "";
}

std::string PublishDroppedText(const PublishStatus &status, size_t queue_max)
{
    if (status.dropped == 0) return "";
    std::string text = "dropped " + std::to_string(status.dropped) + (status.dropped == 1 ? " record (" : " records (");
    text += std::to_string(status.first_dropped);
    if (status.last_dropped != status.first_dropped) text += " to " + std::to_string(status.last_dropped);
    return text + "): the queue of " + std::to_string(queue_max) + " was full";
}
