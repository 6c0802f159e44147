// Publishing readings and records to an MQTT broker, as an extra copy beside the local
// record file, which stays the source of truth. Topics under PREFIX/BENCH/:
//   reading  every accepted reading (at most `rate` a second when set), QoS 0, not kept
//            while the broker is away;
//   record   every record taken, QoS 1, kept in a bounded queue while the broker is away
//            and sent in order once it is back;
//   status   "online" when connected, "offline" (the broker's last will, and the word sent
//            on a clean stop), both retained;
//   run      the recording's header (RunJson) each time it changes, QoS 1, retained; while
//            the broker is away each run's latest waits, and the last is said again on
//            each new connection.
// The publisher's own thread drives the client library: it connects, hands over what the
// program queued, and after a failed or lost connection tries again after pauses that
// double (PublishRetryPause). The program's side only puts a message in a queue under a
// short lock, so a broker that is down, slow or refusing never delays the recording; the
// program reads PublisherStatus() when it wants to show the state. A stop never cancels the
// thread: it ends by itself, at the latest once an address lookup under way returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// Records kept while the broker is away; the oldest are dropped beyond it.
constexpr size_t kRecordQueueMax = 10000;
constexpr int kMqttPort = 1883;
constexpr int kMqttTlsPort = 8883;
// Longest topic prefix and bench name, in bytes; a topic may be 65535 bytes, but names
// this long are a mistake (a pasted file, say) rather than a name.
constexpr size_t kTopicPrefixMax = 200;
constexpr size_t kBenchNameMax = 100;

struct PublishSettings {
    std::string host;
    int port = kMqttPort;
    std::string prefix;  // topic prefix, "lab/lcr"
    std::string bench;   // this bench's name, the next level of the topics
    std::string user;    // "" for none
    std::string password;
    bool tls = false;
    std::string cafile;  // "" for the system's certificates
    double rate = 0.0;   // most readings a second; 0 for every reading
    size_t queue_max = kRecordQueueMax;
};

// Checks what needs no broker: a host, a port from 1 to 65535; a prefix of levels that are
// not empty, without + or # and not beginning with $ (the broker's own topics), at most
// kTopicPrefixMax bytes; a bench name without /, + or #, at most kBenchNameMax bytes (both
// UTF-8 text without NUL or other control characters); a rate not below 0; with TLS, a
// CA file that is a readable file holding PEM certificates. "" when good, else a sentence
// saying what is wrong.
std::string CheckPublishSettings(const PublishSettings &settings);

// The topic PREFIX/BENCH/leaf ("reading", "record", "status" or "run"); a prefix's own trailing
// slashes are dropped.
std::string PublishTopic(const PublishSettings &settings, const char *leaf);

// The pause before the attempt-th connection attempt (from 1) since the last connection the
// broker accepted, or since the start: 1 s, doubling, at most 30 s.
std::chrono::seconds PublishRetryPause(unsigned attempt);

enum class PublishState {
    kOff,         // not publishing
    kConnecting,  // the first connection is being made
    kConnected,
    kDown,  // no connection; tried again with growing pauses
};

// A consistent copy of the publisher's state, for showing it.
struct PublishStatus {
    PublishState state = PublishState::kOff;
    std::string where;                                  // "host:port"
    std::string reason;                                 // why it is down (or was last down), a sentence
    std::string brief;                                  // the same in a few words: "refused", "unknown host"
    size_t queued = 0;                                  // records waiting or not yet acknowledged by the broker
    size_t unacknowledged = 0;                          // of those, the ones handed to the broker
    unsigned long sent = 0;                             // records the broker acknowledged
    unsigned long dropped = 0;                          // records dropped because the queue was full
    unsigned long first_dropped = 0, last_dropped = 0;  // their numbers
    unsigned long failures = 0;                         // connection attempts that failed since the start
    bool ever_connected = false;
};

// Starts publishing with settings (checked first). Never waits for the broker: the
// connection is made on the publisher's threads. False with the reason in *error for bad
// settings or a client library that cannot start. Retires a publisher already running.
bool StartPublisher(const PublishSettings &settings, std::string *error);

// Sends what is queued when connected (waiting at most flush for it), says "offline" and
// stops, waiting for that and for any retired publisher; for the end of a program. Returns
// the status at the end (queued: the records the broker did not acknowledge); the status of
// a publisher that is off when none was running.
PublishStatus StopPublisher(std::chrono::milliseconds flush = std::chrono::seconds{2});

// Sets the running publisher aside and returns at once: another thread sends what it has
// queued (at most flush long while connected), says "offline" and ends it. A publisher
// started next connects once that is done. The operator's OK never waits for a slow broker.
void RetirePublisher(std::chrono::milliseconds flush = std::chrono::seconds{2});

bool PublisherRunning();

// Whether a reading queued now would be sent: connected, and the rate allows one. Lets the
// caller skip forming a message that would be dropped.
bool ReadingWanted();

// Queues a reading's message (MessageJson). Dropped when not connected or, with a rate,
// when the last one queued is more recent than 1/rate seconds.
void PublishReading(std::string json);

// Queues a record's message; number is the record's number, to name dropped records.
void PublishRecord(unsigned long number, std::string json);

// Queues the description of run (its start, as RunJson names it), replacing one of the
// same run that still waits.
void PublishRun(const std::string &run, std::string json);

PublishStatus PublisherStatus();

// The state in words: "off", "connecting to host:port", "connected to host:port",
// "down: <reason>".
std::string PublishStateText(const PublishStatus &status);

// What the queue dropped, in words ("" when nothing): "dropped 12 records (3 to 14): the
// queue of 10000 was full".
std::string PublishDroppedText(const PublishStatus &status, size_t queue_max);

// What became of the records, for the end of a run: "12 records sent", then what was not:
// "; 2 not acknowledged by the broker", "; 5 not sent: the broker was away", and the drops.
std::string PublishSummaryText(const PublishStatus &status, size_t queue_max);
