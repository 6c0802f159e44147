#include "board/subscriber.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mosquitto.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>

#include "logging/log.h"
#include "publishing/publisher.h"

namespace {

using Clock = std::chrono::steady_clock;

// A broker that stops answering (hung, or the network gone) is found within 1.5 times this.
constexpr int kKeepAliveSeconds = 10;
// How long the thread waits when nothing wakes it, to let the library keep the connection.
constexpr std::chrono::milliseconds kIdlePeriod{200};
// A connection under way gets this long for the broker's answer.
constexpr std::chrono::seconds kAnswerTimeout{10};
// How long a stop gives the acknowledgements and the goodbye to go out.
constexpr std::chrono::seconds kGoodbyeWait{2};
// A connection lost sooner than this after the broker accepted it may have been taken over.
constexpr std::chrono::seconds kSoonLost{3};
// Records that the archive refused are tried again this often while the broker is away.
constexpr std::chrono::milliseconds kStoreRetry{1000};

struct Leaf {
    const char *name;
    int qos;
};
const Leaf kLeaves[] = {{"status", 1}, {"reading", 0}, {"record", 1}, {"run", 1}};

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Where(const BrokerSettings &s)
{
    const bool v6 = s.host.find(':') != std::string::npos;
    return (v6 ? "[" + s.host + "]" : s.host) + ":" + std::to_string(s.port);
}

}  // namespace

struct Subscriber::State {
    Floor *floor = nullptr;
    Intake *intake = nullptr;
    Archive *archive = nullptr;
    BrokerSettings settings;
    std::string prefix;  // without trailing slashes
    mosquitto *client = nullptr;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stop{false};

    // The thread's own; the library's callbacks run on it too.
    bool connected = false;
    bool told = false;      // the library told how the last attempt went
    bool accepted = false;  // the broker accepted the last attempt
    bool refused = false;
    bool lost = false;  // the last accepted connection broke; later attempts keep that reason
    Clock::time_point accepted_at{};
    std::set<std::string> dropped;  // subscriptions of another prefix given up
    BrokerView view;
    std::string said;  // the state as last said on standard error

    ~State()
    {
        if (client) mosquitto_destroy(client);
        for (const int fd : wake)
            if (fd >= 0) close(fd);
    }

    // Shows and says the state; said again only when it changed.
    void Show(BrokerState state, std::string reason = "", std::string brief = "")
    {
        if (state != view.state || reason != view.reason) view.since = NowMs();
        view.state = state;
        if (state != BrokerState::kDown || !reason.empty()) {
            view.reason = std::move(reason);
            view.brief = std::move(brief);
        }
        floor->Broker(view);
        const std::string text = state == BrokerState::kConnected    ? "connected to " + view.where
                                 : state == BrokerState::kConnecting ? "connecting to " + view.where
                                                                     : "down: " + view.reason;
        if (text == said) return;
        said = text;
        LogLine("broker", "%s", text.c_str());
    }
    void Down(std::string reason, std::string brief) { Show(BrokerState::kDown, std::move(reason), std::move(brief)); }
};

namespace {

using State = Subscriber::State;

void Drain(State *s)
{
    char bytes[64];
    while (read(s->wake[0], bytes, sizeof bytes) > 0) {
    }
}

bool NoHostAnswered(int error)
{
    return error == EHOSTUNREACH || error == ENETUNREACH || error == ETIMEDOUT || error == EHOSTDOWN ||
           error == EADDRNOTAVAIL;
}

// Why a connection could not start or ended before the broker accepted it.
void ShowFailure(State *s, int rc, int error)
{
    const std::string where = s->view.where;
    if (rc == MOSQ_ERR_EAI)
        s->Down("the broker's host name \"" + s->settings.host + "\" is not known (" + gai_strerror(error) + ")",
                "unknown host");
    else if (rc == MOSQ_ERR_TLS)
        s->Down("the TLS connection to the broker at " + where +
                    " failed: check the CA file and that the broker takes TLS on that port",
                "TLS failed");
    else if (rc == MOSQ_ERR_ERRNO && error == ECONNREFUSED)
        s->Down("the broker at " + where + " refused the connection: is it running, and on that port?", "refused");
    else if (rc == MOSQ_ERR_ERRNO && NoHostAnswered(error))
        s->Down("the broker at " + where + " could not be reached (" + std::strerror(error) + ")", "unreachable");
    else if (rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_MALFORMED_PACKET)
        s->Down("what answers at " + where + " is no MQTT broker", "unreachable");
    else if (rc == MOSQ_ERR_ERRNO)
        s->Down("the connection to the broker at " + where +
                    " failed: " + (error ? std::strerror(error) : "closed before the broker accepted it"),
                "failed");
    else
        s->Down("the connection to the broker at " + where + " failed: " + mosquitto_strerror(rc), "failed");
}

void OnConnect(mosquitto *client, void *data, int code)
{
    auto *s = static_cast<State *>(data);
    s->told = true;
    if (code != 0) {
        s->refused = true;
        if (code == 4 || code == 5)
            s->Down("the broker refused the user name or password (not authorised)", "login refused");
        else if (code == 2)
            s->Down("the broker refused the client id \"" + s->settings.client_id + "\"", "refused");
        else
            s->Down(std::string("the broker refused the connection: ") + mosquitto_connack_string(code), "refused");
        return;
    }
    s->accepted = true;
    s->accepted_at = Clock::now();
    s->connected = true;
    s->lost = false;
    // Subscribed again on every connection: the broker then gives every kept status and run.
    for (const Leaf &leaf : kLeaves) {
        const std::string filter = s->prefix + "/+/" + leaf.name;
        mosquitto_subscribe(client, nullptr, filter.c_str(), leaf.qos);
    }
    s->Show(BrokerState::kConnected);
}

void OnDisconnect(mosquitto *, void *data, int code)
{
    const int error = errno;
    auto *s = static_cast<State *>(data);
    s->told = true;
    const bool was = s->connected;
    s->connected = false;
    if (s->stop) return;
    if (was && code != 0) {
        s->lost = true;
        // The broker ends the older of two connections with one client id at once.
        const bool soon = Clock::now() - s->accepted_at < kSoonLost;
        s->Down("the connection to the broker at " + s->view.where + " was lost" +
                    (soon ? " right after it was made: does another board use the client id \"" +
                                s->settings.client_id + "\"? (--client-id)"
                          : ""),
                "connection lost");
    } else if (!was && !s->refused && !s->lost) {
        ShowFailure(s, code, error);
    } else if (!s->refused) {
        s->Show(BrokerState::kDown);
    }
    s->refused = false;
}

// A message outside the prefix comes from a subscription the broker kept for this client id
// from a run of the board with another prefix: PREFIX/BENCH/LEAF came through PREFIX/+/LEAF,
// which is dropped.
void DropOldSubscription(mosquitto *client, State *s, const std::string &topic)
{
    if (topic.compare(0, s->prefix.size() + 1, s->prefix + "/") == 0) return;
    const size_t leaf = topic.rfind('/');
    const size_t bench = leaf == std::string::npos || leaf == 0 ? std::string::npos : topic.rfind('/', leaf - 1);
    if (bench == std::string::npos) return;
    const std::string filter = topic.substr(0, bench) + "/+" + topic.substr(leaf);
    if (!s->dropped.insert(filter).second) return;
    mosquitto_unsubscribe(client, nullptr, filter.c_str());
    LogLine("broker",
            "unsubscribed from %s, kept by the broker for the client id \"%s\" from a run with another prefix",
            filter.c_str(), s->settings.client_id.c_str());
}

void OnMessage(mosquitto *client, void *data, const mosquitto_message *message)
{
    auto *s = static_cast<State *>(data);
    const std::string topic = message->topic ? message->topic : "";
    const std::string_view payload(static_cast<const char *>(message->payload),
                                   message->payload ? static_cast<size_t>(message->payloadlen) : 0);
    if (!s->intake->Take(topic, payload, message->retain, NowMs()).empty()) DropOldSubscription(client, s, topic);
}

// Waits for pause unless the client stops first, keeping the archive tried; true on stop.
bool Pause(State *s, std::chrono::seconds pause)
{
    const Clock::time_point until = Clock::now() + pause;
    for (;;) {
        if (s->stop) return true;
        if (s->intake->HasPending()) s->intake->Store(*s->archive, Clock::now(), kStoreRetry);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd woken{s->wake[0], POLLIN, 0};
        if (poll(&woken, 1, static_cast<int>(std::min(left, kStoreRetry).count())) > 0) Drain(s);
    }
}

// Lets the library read, then stores what arrived, and only then writes (the
// acknowledgements among it); waits at most wait for the socket or a wake. False once the
// connection has ended.
bool Step(State *s, std::chrono::milliseconds wait)
{
    const int socket = mosquitto_socket(s->client);
    if (socket < 0) return false;
    pollfd fds[2] = {{socket, static_cast<short>(POLLIN | (mosquitto_want_write(s->client) ? POLLOUT : 0)), 0},
                     {s->wake[0], POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(wait.count())) < 0 && errno != EINTR) return true;
    if (fds[1].revents) Drain(s);
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) mosquitto_loop_read(s->client, 1);
    if (s->intake->HasPending()) s->intake->Store(*s->archive, Clock::now(), kStoreRetry);
    if (mosquitto_socket(s->client) >= 0 && mosquitto_want_write(s->client)) mosquitto_loop_write(s->client, 1);
    if (mosquitto_socket(s->client) >= 0) mosquitto_loop_misc(s->client);
    return mosquitto_socket(s->client) >= 0;
}

// Sends what waits to go out (the last acknowledgements) and ends the connection cleanly.
void Goodbye(State *s)
{
    if (!s->connected) return;
    const Clock::time_point until = Clock::now() + kGoodbyeWait;
    while (mosquitto_want_write(s->client) && Clock::now() < until)
        if (!Step(s, kIdlePeriod)) return;
    mosquitto_disconnect(s->client);
    while (Clock::now() < until && Step(s, kIdlePeriod)) {
    }
}

// The client's thread: connects, takes what arrives, tries again after a failed or lost
// connection.
void Serve(State *s)
{
    unsigned attempt = 0;  // attempts since the last connection the broker accepted
    while (!s->stop) {
        s->told = false;
        s->accepted = false;
        s->refused = false;
        const int rc =
            mosquitto_connect_async(s->client, s->settings.host.c_str(), s->settings.port, kKeepAliveSeconds);
        const int error = errno;
        if (rc != MOSQ_ERR_SUCCESS) {
            if (!s->lost) ShowFailure(s, rc, error);
        } else {
            const Clock::time_point started = Clock::now();
            while (Step(s, kIdlePeriod) && !s->stop) {
                if (!s->connected && !s->told && Clock::now() - started > kAnswerTimeout) {
                    s->Down("no answer from the broker at " + s->view.where + " within " +
                                std::to_string(kAnswerTimeout.count()) + " s",
                            s->settings.tls ? "TLS failed" : "no answer");
                    break;
                }
            }
            if (s->stop) {
                Goodbye(s);
                break;
            }
            if (!s->told && !s->lost && s->view.state != BrokerState::kDown)
                s->Down("the connection to the broker at " + s->view.where + " failed", "failed");
            // A connection given up on (no answer) is closed before the next one.
            if (mosquitto_socket(s->client) >= 0) mosquitto_disconnect(s->client);
            s->connected = false;
        }
        if (s->accepted) attempt = 0;
        if (Pause(s, PublishRetryPause(++attempt))) break;
    }
    // Whatever arrived last goes into the archive before the end.
    if (s->intake->HasPending()) s->intake->Store(*s->archive, Clock::now(), std::chrono::milliseconds{0});
}

}  // namespace

Subscriber::Subscriber(Floor *floor, Intake *intake, Archive *archive) : state_(std::make_unique<State>())
{
    state_->floor = floor;
    state_->intake = intake;
    state_->archive = archive;
}

Subscriber::~Subscriber()
{
    Stop();
}

bool Subscriber::Start(const BrokerSettings &settings, std::string *error)
{
    static std::once_flag library;
    std::call_once(library, [] { mosquitto_lib_init(); });
    State *s = state_.get();
    s->settings = settings;
    const size_t end = settings.prefix.find_last_not_of('/');
    s->prefix = end == std::string::npos ? "" : settings.prefix.substr(0, end + 1);
    s->view.where = Where(settings);
    s->view.state = BrokerState::kConnecting;
    s->view.since = NowMs();
    if (pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("the MQTT client cannot start: ") + std::strerror(errno);
        return false;
    }
    // The broker keeps the session of this id: what arrives while the board is away waits.
    s->client = mosquitto_new(settings.client_id.c_str(), false, s);
    if (!s->client) {
        *error = std::string("the MQTT client cannot start: ") + std::strerror(errno);
        return false;
    }
    // The acknowledgements wait in the library until Step writes them, after the archive.
    mosquitto_threaded_set(s->client, true);
    if (!settings.user.empty() &&
        mosquitto_username_pw_set(s->client, settings.user.c_str(),
                                  settings.password.empty() ? nullptr : settings.password.c_str()) !=
            MOSQ_ERR_SUCCESS) {
        *error = "the user name or password cannot be used";
        return false;
    }
    if (settings.tls) {
        const char *cafile = settings.cafile.empty() ? nullptr : settings.cafile.c_str();
        const int rc =
            mosquitto_tls_set(s->client, cafile, cafile ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = std::string("TLS cannot be set up: ") + mosquitto_strerror(rc);
            return false;
        }
    }
    mosquitto_connect_callback_set(s->client, OnConnect);
    mosquitto_disconnect_callback_set(s->client, OnDisconnect);
    mosquitto_message_callback_set(s->client, OnMessage);
    s->Show(BrokerState::kConnecting);
    s->thread = std::thread([s] { Serve(s); });
    return true;
}

void Subscriber::Stop()
{
    State *s = state_.get();
    if (!s->thread.joinable()) return;
    s->stop = true;
    const char byte = 1;
    if (write(s->wake[1], &byte, 1) < 0) {
        // A full pipe wakes the thread already.
    }
    s->thread.join();
}
