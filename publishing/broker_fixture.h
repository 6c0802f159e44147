// A real MQTT broker for tests, and a subscriber that records what arrives.
//
// TestBroker runs /usr/sbin/mosquitto on a free local port with a configuration of its own
// in a scratch folder: a listener on 127.0.0.1, anonymous clients allowed (or, with
// credentials, only the user kBrokerUser with kBrokerPassword, from a file made with
// mosquitto_passwd), and persistence, so a subscriber's session survives a restart on the
// same port. With TLS the listener takes only TLS, with a server certificate for localhost
// and 127.0.0.1 signed by a CA made for it (CaFile()); the CA and the keys are made with
// openssl. TestSubscriber connects with a session of its own and records every message
// of its topic filter.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "runtime/testkit.h"

struct mosquitto;

constexpr char kBrokerUser[] = "bench";
constexpr char kBrokerPassword[] = "s3cret";

class TestBroker {
public:
    explicit TestBroker(bool credentials = false, bool tls = false);
    ~TestBroker();
    TestBroker(const TestBroker &) = delete;
    TestBroker &operator=(const TestBroker &) = delete;

    // Starts the broker (again, on the same port) and waits until it takes connections.
    bool Start();
    // Stops it with SIGTERM and waits for its end; it saves its sessions first.
    void Stop();
    // Freezes it (SIGSTOP): its connections stay open and it answers nothing, as a hung
    // broker does. Resume() lets it go on.
    void Pause();
    void Resume();
    int port() const { return port_; }
    // What the broker wrote on its standard output and error.
    std::string Log() const;
    const testkit::TempDir &folder() const { return folder_; }
    // The CA certificate that signed the broker's certificate (PEM), with TLS.
    std::string CaFile() const { return folder_ / "ca.crt"; }

private:
    testkit::TempDir folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A local port nothing listens on now.
int FreeLocalPort();

// Whether a message holds, from at, a time in ISO 8601 with its offset:
// 2026-12-16T10:00:05+01:00.
bool IsoTimeAt(const std::string &text, size_t at);

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
};

class TestSubscriber {
public:
    // Connects to the broker on port of 127.0.0.1 and subscribes to filter at QoS 1; the
    // session stays with the broker while the subscriber is away.
    TestSubscriber(int port, const std::string &filter);
    ~TestSubscriber();
    TestSubscriber(const TestSubscriber &) = delete;
    TestSubscriber &operator=(const TestSubscriber &) = delete;

    // Whether the first subscription was acknowledged within the time.
    bool WaitSubscribed(std::chrono::milliseconds timeout = std::chrono::seconds{5});
    std::vector<ReceivedMessage> Messages();
    // Payloads of the messages on topic, in arrival order.
    std::vector<std::string> Payloads(const std::string &topic);
    // Waits until done(Messages()) holds; false when timeout passed first.
    bool WaitFor(const std::function<bool(const std::vector<ReceivedMessage> &)> &done,
                 std::chrono::milliseconds timeout);

private:
    static void OnConnect(mosquitto *client, void *data, int code);
    static void OnSubscribe(mosquitto *client, void *data, int mid, int count, const int *granted);
    static void OnMessage(mosquitto *client, void *data, const struct mosquitto_message *message);

    mosquitto *client_ = nullptr;
    std::string filter_;
    std::mutex lock_;
    std::vector<ReceivedMessage> messages_;
    bool subscribed_ = false;
};
