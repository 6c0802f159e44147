// The publisher against a real broker: what arrives on which topic, records kept in order
// while the broker is away, a full queue, and the reasons a connection fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "publishing/broker_fixture.h"
#include "publishing/publisher.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls done every 10 ms until it holds or timeout has passed. done is asked before the clock is
// looked at, so it runs at least once even with a timeout of 0, and a condition that came true
// during the last sleep still counts although the deadline has gone by.
bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Waits by polling PublisherStatus(), so a state that comes and goes between two polls can be
// missed; tests wait for states that last. The default of 15 s also has to cover the publisher
// giving up on a broker that accepts the connection and stays silent.
bool WaitState(PublishState state, std::chrono::milliseconds timeout = 15s)
{
    return WaitUntil([state] { return PublisherStatus().state == state; }, timeout);
}

// The shape is fixed: Numbers() skips the ten characters before the number, so a change here needs
// one there.
std::string RecordJson(unsigned long n)
{
    return "{\"record\":" + std::to_string(n) + "}";
}

// The record numbers of the record messages, in arrival order.
std::vector<unsigned long> Numbers(const std::vector<std::string> &payloads)
{
    std::vector<unsigned long> numbers;
    // {"record": is 10 characters long, so for {"record":42} the rest is 42} and stoul stops at
    // the brace. A payload of another shape throws or gives a wrong number, so only messages made
    // by RecordJson() belong here.
    for (const std::string &p : payloads) numbers.push_back(std::stoul(p.substr(10)));
    return numbers;
}

// Whether numbers holds first..last, each first seen in that order; a record sent again
// after a reconnection may come twice (QoS 1 is at least once).
bool AllInOrder(const std::vector<unsigned long> &numbers, unsigned long first, unsigned long last)
{
    // next is the lowest number not yet seen. With 1 to 4 expected, 1 2 3 2 3 4 moves next to 5
    // and passes, the repeats being below next; 1 3 fails at once, as 3 is above the 2 still due.
    unsigned long next = first;
    for (const unsigned long n : numbers) {
        if (n == next)
            ++next;
        else if (n > next)
            return false;
    }
    // Fails when the series ends early, an empty list included, and also when it runs on past
    // last, since next then ends above last + 1.
    return next == last + 1;
}

// A local port that takes connections and never says a word, as a hung broker does.
class SilentListener {
public:
    // Listens but never calls accept: the kernel completes the TCP handshake by itself for
    // connections waiting in the backlog. The client therefore sees a connection that opens and
    // then no answer at all, which is a different failure from a refused port.
    SilentListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one at bind; getsockname below then
        // tells which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { close(fd_); }
    // The object owns its descriptor; a copy would close the same number a second time, perhaps
    // after another part of the program had got it.
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A local port where something else than a broker answers: each connection gets an HTTP
// error and stays open, as with a web proxy in the way.
class WrongListener {
public:
    // With port 0 the kernel picks a free port; with a given one the listener takes that address,
    // so a test can occupy the port a broker is to use later. The socket and the pipe are set up
    // before the thread starts, because the thread uses both at once.
    explicit WrongListener(int port = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // Lets bind take a given port while old connections on it still linger in TIME_WAIT;
        // without it such a bind can fail.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) != 0 || pipe2(stop_, O_CLOEXEC) != 0)
            ADD_FAILURE() << "no listening socket";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                // The pipe's read end is polled beside the socket because poll waits without a
                // time limit: the byte Close() writes is what wakes the thread when no client
                // comes. It is looked at before accept, so a stop wins over a connection waiting
                // at the same moment.
                pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
                const int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer < 0) continue;
                const char answer[] = "HTTP/1.1 400 Bad Request\r\nconnection: close\r\ncontent-length: 0\r\n"
                                      "date: Thu, 17 Dec 2026 00:57:06 GMT\r\n\r\n";
                // sizeof counts the terminating NUL of the literal, which is no part of the
                // answer, hence the - 1.
                if (write(peer, answer, sizeof answer - 1) < 0) {
                    // The client went first.
                }
                // Kept open until Close(), so that the client has to judge the answer it got and
                // does not merely see a closed connection.
                peers_.push_back(peer);
            }
        });
    }
    ~WrongListener() { Close(); }
    WrongListener(const WrongListener &) = delete;
    WrongListener &operator=(const WrongListener &) = delete;
    int port() const { return port_; }
    // Frees the port while the object is still in scope, so that a broker can take it over. The
    // destructor calls it again; by then the thread is joined, so joinable() is false and nothing
    // is closed twice.
    void Close()
    {
        if (!thread_.joinable()) return;
        if (write(stop_[1], "x", 1) < 0) ADD_FAILURE() << "the listener cannot be stopped";
        // The join comes before the closes: the thread adds to peers_ and polls fd_ and the pipe
        // until it ends, so touching them earlier would be a data race or would close descriptors
        // still in use.
        thread_.join();
        for (const int peer : peers_) close(peer);
        close(fd_);
        close(stop_[0]);
        close(stop_[1]);
    }

private:
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::vector<int> peers_;  // the listener's thread's until it ends
    std::thread thread_;
};

class Publishing : public ::testing::Test {
protected:
    // Gives the topics lab/lcr/bench7/..., which the tests spell out in full. The port keeps its
    // default here, so each test that starts a publisher sets its own broker's port first.
    void SetUp() override
    {
        settings_.host = "127.0.0.1";
        settings_.prefix = "lab/lcr";
        settings_.bench = "bench7";
    }
    // The publisher belongs to the whole process, not to the fixture. Stopping it here, also after
    // a failed ASSERT, and waiting for retired ones keeps one test's publisher out of the next.
    // The test body's local brokers and subscribers are already destroyed when this runs.
    void TearDown() override { StopPublisher(); }

    // Reports the reason itself and returns the outcome, because an ASSERT in here would only
    // leave this function; the caller's ASSERT_TRUE(Start()) is what ends the test.
    bool Start()
    {
        std::string error;
        const bool ok = StartPublisher(settings_, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }

    PublishSettings settings_;
};

TEST_F(Publishing, ReadingsRecordsAndStatusArriveOnTheirTopics)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    TestSubscriber watch(broker.port(), "lab/lcr/#");
    // Readings and records are not retained, so the subscription must be in force before the first
    // one is sent, or the broker has nobody to pass it to.
    ASSERT_TRUE(watch.WaitSubscribed());
    settings_.port = broker.port();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitState(PublishState::kConnected)) << PublishStateText(PublisherStatus());
    EXPECT_EQ(PublishStateText(PublisherStatus()), "connected to 127.0.0.1:" + std::to_string(broker.port()));
    // Waits for the "online" message, so that it is known to have reached the subscriber before
    // the readings and records follow.
    ASSERT_TRUE(watch.WaitFor([](const auto &m) { return !m.empty(); }, 5s));

    PublishReading("{\"reading\":1}");
    for (unsigned long n = 1; n <= 3; ++n) PublishRecord(n, RecordJson(n));
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return watch.Payloads("lab/lcr/bench7/record").size() == 3; }, 5s));
    EXPECT_EQ(Numbers(watch.Payloads("lab/lcr/bench7/record")), (std::vector<unsigned long>{1, 2, 3}));
    EXPECT_EQ(watch.Payloads("lab/lcr/bench7/reading"), std::vector<std::string>{"{\"reading\":1}"});
    // The broker's acknowledgement to the publisher and its delivery to the subscriber travel
    // separately. The three records having arrived does not mean that sent is 3 yet, so this waits
    // too.
    ASSERT_TRUE(WaitUntil([] { return PublisherStatus().sent == 3 && PublisherStatus().queued == 0; }, 5s));

    for (const ReceivedMessage &m : watch.Messages()) {
        SCOPED_TRACE(m.topic);
        // The broker delivers at the lower of the publishing and the subscribing QoS, so the 1
        // seen here also needs a subscriber that asked for at least 1. The status messages fall
        // under the 1 as well.
        EXPECT_EQ(m.qos, m.topic.ends_with("/reading") ? 0 : 1);
    }
    // The status is kept by the broker for those who subscribe later.
    TestSubscriber late(broker.port(), "lab/lcr/bench7/status");
    ASSERT_TRUE(late.WaitFor([](const auto &m) { return !m.empty(); }, 5s));
    EXPECT_EQ(late.Messages()[0].payload, "online");
    EXPECT_TRUE(late.Messages()[0].retain);

    StopPublisher();
    // The "online" from the start and the "offline" of the stop make two; watch has kept both in
    // its list.
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return watch.Payloads("lab/lcr/bench7/status").size() == 2; }, 5s));
    EXPECT_EQ(watch.Payloads("lab/lcr/bench7/status"), (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(PublisherStatus().state, PublishState::kOff);
}

// New settings retire the running publisher on another thread: its records still go out,
// and its "offline" comes before the new one's "online", so the kept status is right.
TEST_F(Publishing, ARestartSendsTheOldRecordsAndKeepsTheStatusInOrder)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    TestSubscriber watch(broker.port(), "lab/lcr/#");
    ASSERT_TRUE(watch.WaitSubscribed());
    settings_.port = broker.port();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitState(PublishState::kConnected)) << PublishStateText(PublisherStatus());
    // Queued just before the restart, so that some may still be waiting or unacknowledged when the
    // publisher is replaced.
    for (unsigned long n = 1; n <= 50; ++n) PublishRecord(n, RecordJson(n));
    ASSERT_TRUE(Start());  // the same settings again, as an OK in the popup gives them
    // These go to the new publisher's queue. It connects only once the retired one has finished,
    // which is why 51 to 60 must follow 1 to 50.
    for (unsigned long n = 51; n <= 60; ++n) PublishRecord(n, RecordJson(n));
    ASSERT_TRUE(WaitState(PublishState::kConnected)) << PublishStateText(PublisherStatus());
    // At least 60 and not exactly 60, since a record sent again may arrive twice; AllInOrder()
    // below allows for that.
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return watch.Payloads("lab/lcr/bench7/record").size() >= 60; }, 10s));
    EXPECT_TRUE(AllInOrder(Numbers(watch.Payloads("lab/lcr/bench7/record")), 1, 60));
    EXPECT_EQ(watch.Payloads("lab/lcr/bench7/status"), (std::vector<std::string>{"online", "offline", "online"}));

    RetirePublisher();
    // Off at once, although the retired publisher may still be saying goodbye on its own thread;
    // its "offline" is therefore waited for as the fourth status message.
    EXPECT_EQ(PublisherStatus().state, PublishState::kOff);
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return watch.Payloads("lab/lcr/bench7/status").size() == 4; }, 5s));
    EXPECT_EQ(watch.Payloads("lab/lcr/bench7/status").back(), "offline");
}

TEST_F(Publishing, ReadingsAreThinnedToTheRate)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    TestSubscriber watch(broker.port(), "lab/lcr/bench7/+");
    ASSERT_TRUE(watch.WaitSubscribed());
    settings_.port = broker.port();
    settings_.rate = 2;
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitState(PublishState::kConnected));

    // The clock is read before the first call and again after the last, so the measured span is
    // never shorter than the one in which the readings were queued, and the limit below holds on a
    // slow machine too.
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < 200; ++i) PublishReading("{}");
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Messages of one client arrive in order: once the record is there, so are the readings.
    PublishRecord(1, RecordJson(1));
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return !watch.Payloads("lab/lcr/bench7/record").empty(); }, 5s));
    const size_t readings = watch.Payloads("lab/lcr/bench7/reading").size();
    EXPECT_GE(readings, 1u);
    // The first reading goes out at once and then one each 1/rate = 0.5 s. A loop of 0.01 s gives
    // 0.02, cut to 0, plus 1: one reading; a loop held up for 1.2 s gives 2.4, cut to 2, plus 1:
    // three.
    EXPECT_LE(readings, static_cast<size_t>(seconds * settings_.rate) + 1);
}

TEST_F(Publishing, RecordsWaitForABrokerThatIsBackAndArriveInOrder)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    TestSubscriber watch(broker.port(), "lab/lcr/bench7/record");
    ASSERT_TRUE(watch.WaitSubscribed());
    settings_.port = broker.port();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitState(PublishState::kConnected));
    for (unsigned long n = 1; n <= 5; ++n) PublishRecord(n, RecordJson(n));
    ASSERT_TRUE(watch.WaitFor([&](const auto &m) { return m.size() == 5; }, 5s));

    broker.Stop();
    // The publisher must have noticed the loss first: while it still counts as connected, the
    // reading below would be accepted and the records could be handed to a connection that is
    // gone.
    ASSERT_TRUE(WaitState(PublishState::kDown));
    EXPECT_EQ(PublisherStatus().reason, "the connection to the broker was lost");
    // Readings are not kept while the broker is away; records are.
    PublishReading("{}");
    for (unsigned long n = 6; n <= 300; ++n) PublishRecord(n, RecordJson(n));
    // 6 to 300 are 295 records. queued also counts records handed over but not acknowledged, so
    // the figure holds once the first five are acknowledged.
    EXPECT_EQ(PublisherStatus().queued, 295u);

    ASSERT_TRUE(broker.Start()) << broker.Log();
    // Longer than the other waits because the pause between attempts may grow to 30 s, and the
    // connection itself takes time on top.
    ASSERT_TRUE(WaitState(PublishState::kConnected, 40s)) << PublishStateText(PublisherStatus());
    ASSERT_TRUE(WaitUntil([] { return PublisherStatus().queued == 0; }, 10s)) << PublisherStatus().queued;
    // watch dates from before the broker stopped and its list begins with 1 to 5, so this checks
    // the whole series across the interruption, with repeats allowed.
    ASSERT_TRUE(watch.WaitFor(
        [&](const auto &) { return AllInOrder(Numbers(watch.Payloads("lab/lcr/bench7/record")), 1, 300); }, 10s));
    EXPECT_EQ(PublisherStatus().dropped, 0u);
}

TEST_F(Publishing, AFullQueueDropsTheOldestRecordsAndSaysWhich)
{
    // The port is known before the broker runs, so the publisher can be pointed at it while every
    // attempt is still refused.
    TestBroker broker;  // not started yet: nothing listens on its port
    settings_.port = broker.port();
    settings_.queue_max = 5;
    ASSERT_TRUE(Start());
    for (unsigned long n = 1; n <= 8; ++n) PublishRecord(n, RecordJson(n));
    // One copy for all the checks, so that the figures belong to the same moment. With room for 5,
    // record 6 pushes out 1, 7 pushes out 2 and 8 pushes out 3: 3 dropped, and 4 to 8 are left.
    const PublishStatus status = PublisherStatus();
    EXPECT_EQ(status.queued, 5u);
    EXPECT_EQ(status.dropped, 3u);
    EXPECT_EQ(PublishDroppedText(status, settings_.queue_max), "dropped 3 records (1 to 3): the queue of 5 was full");

    ASSERT_TRUE(broker.Start()) << broker.Log();
    TestSubscriber watch(broker.port(), "lab/lcr/bench7/record");
    // Records are not retained, so the subscriber sees 4 to 8 only when its subscription is in
    // force before the publisher gets through.
    ASSERT_TRUE(watch.WaitSubscribed());
    ASSERT_TRUE(WaitState(PublishState::kConnected, 40s)) << PublishStateText(PublisherStatus());
    ASSERT_TRUE(watch.WaitFor([&](const auto &m) { return m.size() == 5; }, 10s));
    EXPECT_EQ(Numbers(watch.Payloads("lab/lcr/bench7/record")), (std::vector<unsigned long>{4, 5, 6, 7, 8}));
}

TEST_F(Publishing, AConnectionThatFailsSaysWhy)
{
    TestBroker open_broker;
    ASSERT_TRUE(open_broker.Start()) << open_broker.Log();
    // This broker asks for a user name and password; the cases below try it with a wrong password,
    // with none and with the right pair.
    TestBroker guarded(true);
    ASSERT_TRUE(guarded.Start()) << guarded.Log();
    SilentListener silent;
    WrongListener wrong;
    // Each reason is a piece of the sentence, not all of it: the one for the silent listener stops
    // before the port, which differs from run to run.
    const struct {
        const char *host;
        int port;
        const char *user;
        const char *password;
        const char *reason;  // "" when it connects
    } cases[] = {
        {"nosuch.invalid", open_broker.port(), "", "", "the broker's host name \"nosuch.invalid\" is not known"},
        {"127.0.0.1", FreeLocalPort(), "", "", "refused the connection: is it running, and on that port?"},
        {"127.0.0.1", silent.port(), "", "", "no answer from the broker at 127.0.0.1:"},
        {"127.0.0.1", wrong.port(), "", "",
         "could not be reached: what answers on that port is no MQTT broker (check the host and its port)"},
        {"127.0.0.1", guarded.port(), kBrokerUser, "wrong", "the broker refused the user name or password"},
        {"127.0.0.1", guarded.port(), "", "", "the broker refused the user name or password"},
        {"127.0.0.1", guarded.port(), kBrokerUser, kBrokerPassword, ""},
        {"localhost", open_broker.port(), "", "", ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        settings_.host = cases[i].host;
        settings_.port = cases[i].port;
        settings_.user = cases[i].user;
        settings_.password = cases[i].password;
        ASSERT_TRUE(Start());
        const std::string reason = cases[i].reason;
        // The empty reason does double duty: it selects kConnected as the state to wait for, and
        // as a search text it is found in any string, so the reason check below passes for the
        // cases that connect.
        const PublishState expected = reason.empty() ? PublishState::kConnected : PublishState::kDown;
        EXPECT_TRUE(WaitState(expected)) << PublishStateText(PublisherStatus());
        const PublishStatus status = PublisherStatus();
        EXPECT_NE(status.reason.find(reason), std::string::npos) << status.reason;
        // Checked both ways: a case that connects must do so without one failed attempt, and a
        // case that fails must have counted at least one.
        EXPECT_EQ(status.failures > 0, !reason.empty());
        // Ends this case fully before the next, so that failures starts from 0 again and the next
        // connection does not first wait for a retired publisher.
        StopPublisher();
    }
}

// A connection that fails in any way is tried again: here the broker's port first belongs
// to something that answers in another protocol, then to the broker.
TEST_F(Publishing, AFailedConnectionIsTriedAgainWhateverTheFailure)
{
    TestBroker broker;  // not started yet: its port is free
    // Takes the very port the broker will use, so the publisher's settings stay the same while
    // what answers there changes.
    WrongListener wrong(broker.port());
    settings_.port = broker.port();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(WaitState(PublishState::kDown)) << PublishStateText(PublisherStatus());
    EXPECT_NE(PublisherStatus().reason.find("no MQTT broker"), std::string::npos) << PublisherStatus().reason;
    wrong.Close();
    ASSERT_TRUE(broker.Start()) << broker.Log();
    // The pauses before the first four attempts are 1, 2, 4 and 8 s, 15 s together, so 20 s leaves
    // room for several tries after the port has changed hands.
    EXPECT_TRUE(WaitState(PublishState::kConnected, 20s)) << PublishStateText(PublisherStatus());
}

TEST(PublishRetry, PausesDoubleFromOneSecondUpToThirty)
{
    const struct {
        unsigned attempt;
        long seconds;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {7, 30}, {1000, 30}, {~0U, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.attempt);
        EXPECT_EQ(PublishRetryPause(c.attempt).count(), c.seconds);
    }
}

TEST_F(Publishing, TlsChecksTheBrokersCertificate)
{
    TestBroker broker(false, true);
    ASSERT_TRUE(broker.Start()) << broker.Log();
    TestBroker stranger(false, true);  // only its CA, which did not sign the broker's certificate
    // The last case speaks plain MQTT to the TLS port. Its text and the one before differ by the
    // word TLS right after "the", so neither piece can be found in the other's sentence and a
    // mix-up of the two failures shows.
    const struct {
        std::string cafile;
        bool tls;
        const char *reason;  // "" when it connects
    } cases[] = {
        {broker.CaFile(), true, ""},
        {stranger.CaFile(), true, "the TLS connection to the broker at localhost:"},
        {"", false, "the connection to the broker at localhost:"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        settings_.host = "localhost";
        settings_.port = broker.port();
        settings_.tls = cases[i].tls;
        settings_.cafile = cases[i].cafile;
        ASSERT_TRUE(Start());
        const std::string reason = cases[i].reason;
        EXPECT_TRUE(WaitState(reason.empty() ? PublishState::kConnected : PublishState::kDown))
            << PublishStateText(PublisherStatus());
        EXPECT_NE(PublisherStatus().reason.find(reason), std::string::npos) << PublisherStatus().reason;
        if (reason.empty()) {
            // The broker acknowledges a record over TLS.
            PublishRecord(1, RecordJson(1));
            // Being connected is not taken as enough: sent rises only with the broker's
            // acknowledgement, so this shows data going both ways over TLS.
            EXPECT_TRUE(WaitUntil([] { return PublisherStatus().sent == 1; }, 5s));
        }
        StopPublisher();
    }
}

// Files to try as a CA file: a good certificate, and what is no certificate.
class CaFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string ca = tls_.CaFile();
        // The same certificate in binary form, which the check must turn down because it wants PEM
        // text. The ASSERT matters: after a fatal failure in SetUp the test body is not run, so it
        // never works with files that were not made.
        ASSERT_EQ(std::system(
                      ("openssl x509 -in '" + ca + "' -outform DER -out '" + Path("ca.der") + "' 2>/dev/null").c_str()),
                  0);
        std::ifstream in(ca);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_GT(lines.size(), 4u);
        // A line of the base64 text lost, as a careless copy does.
        std::ofstream cut(Path("cut.pem"));
        for (size_t i = 0; i < lines.size(); ++i)
            if (i != 2) cut << lines[i] << "\n";
        std::ofstream odd(Path("odd.pem"));
        // A * is no base64 character. The line keeps its length, so this damage differs from the
        // lost line in cut.pem: the count of characters is right but one of them cannot be
        // decoded.
        for (size_t i = 0; i < lines.size(); ++i) odd << (i == 2 ? "*" + lines[i].substr(1) : lines[i]) << "\n";
        // A key and a certificate in one file, as some keep them.
        std::ofstream both(Path("both.pem"));
        // The key comes first, so the certificate does not begin on the first line; the check has
        // to find it further down and accept the file.
        both << FileText(tls_.folder() / "ca.key") << FileText(ca);
        std::ofstream(Path("notes.txt")) << "not a certificate\n";
    }
    std::string Path(const std::string &name) const { return scratch_ / name; }
    static std::string FileText(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TestBroker tls_{false, true};  // not started: only its CA
    testkit::TempDir scratch_;
};

TEST_F(CaFiles, BadSettingsAreToldBeforeAnyConnection)
{
    // The length is given because a string made from the bare literal would end at the NUL and be
    // "b", a good bench name, and the case would test nothing.
    const std::string nul_bench("b\0x", 3);
    // The messages are pieces to be found in the answer. Limits are tried on both sides: port
    // 65535 and 65536, a prefix of 200 bytes and of 201. Lengths count bytes, not letters, so é
    // and ä take two each in UTF-8.
    const struct {
        const char *host;
        int port;
        std::string prefix;
        std::string bench;
        double rate;
        std::string cafile;
        const char *message;  // "" when good
    } cases[] = {
        {"broker.lab", 1883, "lab", "b1", 0, "", ""},
        {"10.0.0.5", 65535, "lab/lcr", "bench-7", 2.5, "", ""},
        {"broker.lab", 1883, "lab/lcr/é", "bänk 7", 0, "", ""},
        {"broker.lab", 1883, "/", "b1", 0, "", "The topic prefix must not have an empty level"},
        {"broker.lab", 1883, std::string(kTopicPrefixMax, 'p'), std::string(kBenchNameMax, 'b'), 0, "", ""},
        {"", 1883, "lab", "b1", 0, "", "Name the broker's host."},
        {"broker lab", 1883, "lab", "b1", 0, "", "is not a host name or address"},
        {"broker.lab", 0, "lab", "b1", 0, "", "port must be from 1 to 65535"},
        {"broker.lab", 65536, "lab", "b1", 0, "", "port must be from 1 to 65535"},
        {"broker.lab", 1883, "", "b1", 0, "", "The topic prefix must not be empty."},
        {"broker.lab", 1883, "lab/#", "b1", 0, "", "The topic prefix must not hold + or #"},
        {"broker.lab", 1883, "lab/+/x", "b1", 0, "", "The topic prefix must not hold + or #"},
        {"broker.lab", 1883, "$SYS/lcr", "b1", 0, "", "The topic prefix must not begin with $"},
        {"broker.lab", 1883, "/lab", "b1", 0, "", "The topic prefix must not have an empty level"},
        // A prefix's own trailing slashes are dropped, as kept settings have always had them.
        {"broker.lab", 1883, "lab/lcr/", "b1", 0, "", ""},
        {"broker.lab", 1883, "//", "b1", 0, "", "The topic prefix must not have an empty level"},
        {"broker.lab", 1883, "lab//lcr", "b1", 0, "", "The topic prefix must not have an empty level"},
        {"broker.lab", 1883, std::string("la\0b", 4), "b1", 0, "", "The topic prefix must not hold a NUL character."},
        {"broker.lab", 1883, "lab\tlcr", "b1", 0, "",
         "The topic prefix must be UTF-8 text without control characters."},
        {"broker.lab", 1883, "lab\xff", "b1", 0, "", "The topic prefix must be UTF-8 text"},
        {"broker.lab", 1883, std::string(kTopicPrefixMax + 1, 'p'), "b1", 0, "",
         "The topic prefix is 201 bytes long; at most 200 are allowed."},
        {"broker.lab", 1883, "lab", "", 0, "", "The bench name must not be empty."},
        {"broker.lab", 1883, "lab", "a/b", 0, "", "The bench name must not hold /, + or #."},
        {"broker.lab", 1883, "lab", "b+", 0, "", "The bench name must not hold /, + or #."},
        {"broker.lab", 1883, "lab", "b#", 0, "", "The bench name must not hold /, + or #."},
        {"broker.lab", 1883, "lab", nul_bench, 0, "", "The bench name must not hold a NUL character."},
        {"broker.lab", 1883, "lab", "b\n1", 0, "", "The bench name must be UTF-8 text without control characters."},
        {"broker.lab", 1883, "lab", std::string(70000, 'b'), 0, "",
         "The bench name is 70000 bytes long; at most 100 are allowed."},
        {"broker.lab", 1883, "lab", "b1", -1, "", "rate of readings must not be below 0"},
        {"broker.lab", 8883, "lab", "b1", 0, tls_.CaFile(), ""},
        {"broker.lab", 8883, "lab", "b1", 0, Path("both.pem"), ""},
        {"broker.lab", 8883, "lab", "b1", 0, "/nonexistent/ca.crt",
         "The CA file /nonexistent/ca.crt cannot be read: No such file or directory."},
        {"broker.lab", 8883, "lab", "b1", 0, scratch_.path(), "is not a file but a folder."},
        {"broker.lab", 8883, "lab", "b1", 0, "/dev/null", "The CA file /dev/null is not a file."},
        {"broker.lab", 8883, "lab", "b1", 0, Path("notes.txt"), "holds no PEM certificate"},
        {"broker.lab", 8883, "lab", "b1", 0, tls_.folder() / "ca.key", "holds no PEM certificate"},
        {"broker.lab", 8883, "lab", "b1", 0, Path("ca.der"), "holds no PEM certificate"},
        {"broker.lab", 8883, "lab", "b1", 0, Path("cut.pem"), "holds a damaged certificate (the one from line 1)."},
        {"broker.lab", 8883, "lab", "b1", 0, Path("odd.pem"), "holds a damaged certificate"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        PublishSettings s;
        s.host = cases[i].host;
        s.port = cases[i].port;
        s.prefix = cases[i].prefix;
        s.bench = cases[i].bench;
        s.rate = cases[i].rate;
        s.cafile = cases[i].cafile;
        // A CA file is checked only with TLS, so naming one in a row turns TLS on and the other
        // rows leave it off.
        s.tls = !s.cafile.empty();
        const std::string message = CheckPublishSettings(s);
        const std::string expected = cases[i].message;
        // A good row needs its own exact comparison: an empty text is found in every string, so a
        // search would pass whatever the message said.
        if (expected.empty())
            EXPECT_EQ(message, "");
        else
            EXPECT_NE(message.find(expected), std::string::npos) << message.substr(0, 300);
        // A publisher with bad settings does not start.
        std::string error;
        // Only the bad rows go on to StartPublisher(); a good one would start a publisher that
        // tries to reach the host named in the row. The error must equal the text of
        // CheckPublishSettings(), so both ways of asking tell the user the same.
        if (!expected.empty()) {
            EXPECT_FALSE(StartPublisher(s, &error));
            EXPECT_EQ(error, message);
            EXPECT_FALSE(PublisherRunning());
        }
    }
}

TEST(PublishSettings, TopicsAreThePrefixTheBenchAndTheLeaf)
{
    PublishSettings s;
    s.bench = "b1";
    // One slash or several at the end give the same topic. Kept as they are, they would leave an
    // empty level, as in lab/lcr//b1/record, which is a different topic to a broker.
    for (const char *prefix : {"lab/lcr", "lab/lcr/", "lab/lcr//"}) {
        SCOPED_TRACE(prefix);
        s.prefix = prefix;
        EXPECT_EQ(PublishTopic(s, "record"), "lab/lcr/b1/record");
    }
}

}  // namespace
