/*
 * Runs a mosquitto broker as a child process and records what a libmosquitto client receives from
 * it. Constructing a TestBroker picks the port and writes broker.conf into the scratch folder;
 * Start() forks the broker on that file and polls the port, and the process id it leaves in pid_
 * is what Stop(), Pause() and Resume() act on. A TestSubscriber has the library's network loop on
 * its own thread: the callbacks subscribe and fill messages_ and subscribed_ under lock_, while
 * the waiting methods poll these from the caller's thread.
 */
#include "publishing/broker_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kStartTimeout{10};

// Only the TCP connection is tried and closed at once; no MQTT or TLS is spoken, so the same check
// serves every configuration.
bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A file that cannot be opened gives "", so Log() is empty before the first start.
std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Port 0, left by the zeroed address, makes the kernel choose a free port, which getsockname then
// reads back. The result is 0 when either call fails.
int FreeLocalPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

namespace {

// Makes a CA and a server certificate for localhost signed by it in folder; false when
// openssl failed.
bool MakeCertificates(const testkit::TempDir &folder)
{
    // -nodes leaves the keys without a passphrase, which the broker would otherwise ask for at its
    // start.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(folder / "server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    // Each command gets a shell of its own, so each has to change into the folder again before its
    // relative names hold.
    const std::string in = "cd '" + folder.path() + "' && ";
    const std::string commands[] = {
        in + "openssl req -x509 -days 2 -subj /CN=ombrel-test-ca" + key + " -keyout ca.key -out ca.crt",
        in + "openssl req -subj /CN=localhost" + key + " -keyout server.key -out server.csr",
        in + "openssl x509 -req -days 2 -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
             "-extfile server.ext -out server.crt",
    };
    // Stops at the first failure, since the last command reads what the first two wrote.
    for (const std::string &command : commands)
        if (std::system((command + " >>openssl.log 2>&1").c_str()) != 0) return false;
    return true;
}

}  // namespace

// The port is chosen once and written into the configuration, so a restart listens where clients
// expect it. A failing tool marks the test as failed but does not end the constructor.
TestBroker::TestBroker(bool credentials, bool tls) : port_(FreeLocalPort())
{
    // Run as root, the broker would change to its own user, who cannot read this folder.
    const passwd *me = getpwuid(getuid());
    std::ofstream config(folder_ / "broker.conf");
    config << "listener " << port_ << " 127.0.0.1\n"
           << "persistence true\n"
           << "persistence_location " << folder_.path() << "/\n"
           << "user " << (me ? me->pw_name : "root") << "\n";
    if (tls) {
        if (!MakeCertificates(folder_)) ADD_FAILURE() << "openssl failed: " << FileText(folder_ / "openssl.log");
        config << "cafile " << CaFile() << "\ncertfile " << (folder_ / "server.crt") << "\nkeyfile "
               << (folder_ / "server.key") << "\n";
    }
    if (credentials) {
        const std::string passwords = folder_ / "passwords";
        const std::string command = "mosquitto_passwd -b -c '" + passwords + "' " + kBrokerUser + " " + kBrokerPassword;
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "mosquitto_passwd failed";
        config << "allow_anonymous false\npassword_file " << passwords << "\n";
    } else {
        config << "allow_anonymous true\n";
    }
}

TestBroker::~TestBroker()
{
    // The body runs before folder_ is destroyed, so the broker still has its folder while it saves
    // its sessions.
    Stop();
}

bool TestBroker::Start()
{
    if (pid_ > 0) return true;
    const std::string config = folder_ / "broker.conf";
    const std::string log = folder_ / "broker.log";
    // Appending keeps the output of earlier starts in the log.
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // Keeps the broker from inheriting the test's open files and sockets; only the standard
        // streams, two of them now the log, stay open.
        close_range(3, ~0U, 0);
        execl("/usr/sbin/mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    close(out);
    const Clock::time_point end = Clock::now() + kStartTimeout;
    while (Clock::now() < end) {
        if (Accepts(port_)) return true;
        int status = 0;
        // The broker ended before taking a connection. It is reaped here, so pid_ is cleared and
        // Stop() won't signal a process that is gone.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On a timeout pid_ stays set, so Stop() can still end the broker.
    return false;
}

void TestBroker::Stop()
{
    if (pid_ <= 0) return;
    // A paused process would leave SIGTERM pending, and waitpid would then block for good.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void TestBroker::Pause()
{
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void TestBroker::Resume()
{
    if (pid_ > 0) kill(pid_, SIGCONT);
}

std::string TestBroker::Log() const
{
    return FileText(folder_ / "broker.log");
}

TestSubscriber::TestSubscriber(int port, const std::string &filter) : filter_(filter)
{
    mosquitto_lib_init();
    static int made = 0;
    // The process id and the counter keep client ids apart; a broker drops a client when another
    // connects with the same id.
    const std::string id = "ombrel-test-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    client_ = mosquitto_new(id.c_str(), false, this);
    mosquitto_connect_callback_set(client_, OnConnect);
    mosquitto_subscribe_callback_set(client_, OnSubscribe);
    mosquitto_message_callback_set(client_, OnMessage);
    // A constant delay of one second, so reconnecting after a broker restart doesn't slow down
    // with each try.
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    mosquitto_connect(client_, "127.0.0.1", port, 30);
    mosquitto_loop_start(client_);
}

TestSubscriber::~TestSubscriber()
{
    mosquitto_disconnect(client_);
    // The network thread must have ended before the client and the members its callbacks use go
    // away.
    mosquitto_loop_stop(client_, true);
    mosquitto_destroy(client_);
}

void TestSubscriber::OnConnect(mosquitto *client, void *data, int code)
{
    auto *self = static_cast<TestSubscriber *>(data);
    // Runs after each reconnection too, so the filter is subscribed again even if the broker lost
    // the session.
    if (code == 0) mosquitto_subscribe(client, nullptr, self->filter_.c_str(), 1);
}

void TestSubscriber::OnSubscribe(mosquitto *, void *data, int, int, const int *)
{
    auto *self = static_cast<TestSubscriber *>(data);
    const std::lock_guard<std::mutex> hold(self->lock_);
    self->subscribed_ = true;
}

void TestSubscriber::OnMessage(mosquitto *, void *data, const mosquitto_message *message)
{
    auto *self = static_cast<TestSubscriber *>(data);
    ReceivedMessage m;
    m.topic = message->topic;
    // The payload is bytes with a length, not a terminated string, and the library frees the
    // message after the callback, hence the copies.
    m.payload.assign(static_cast<const char *>(message->payload), static_cast<size_t>(message->payloadlen));
    m.qos = message->qos;
    m.retain = message->retain;
    const std::lock_guard<std::mutex> hold(self->lock_);
    self->messages_.push_back(std::move(m));
}

bool TestSubscriber::WaitSubscribed(std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (subscribed_) return true;
        }
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<ReceivedMessage> TestSubscriber::Messages()
{
    // Returns a copy, so callers can go through it while OnMessage appends more.
    const std::lock_guard<std::mutex> hold(lock_);
    return messages_;
}

std::vector<std::string> TestSubscriber::Payloads(const std::string &topic)
{
    std::vector<std::string> payloads;
    for (const ReceivedMessage &m : Messages())
        if (m.topic == topic) payloads.push_back(m.payload);
    return payloads;
}

bool TestSubscriber::WaitFor(const std::function<bool(const std::vector<ReceivedMessage> &)> &done,
                             std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        // The predicate gets a snapshot and runs without lock_. It is tested before the clock, so
        // even a zero timeout checks once.
        if (done(Messages())) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Checks the form only, over 25 characters: "2026-99-99T10:00:05-01:00" passes, and text after
// them is ignored.
bool IsoTimeAt(const std::string &text, size_t at)
{
    const std::string mask = "0000-00-00T00:00:00+00:00";  // 0 a digit, + a sign
    // Testing at first keeps the unsigned subtraction from wrapping; 25 characters read from 1
    // leave 24, too few.
    if (at > text.size() || text.size() - at < mask.size()) return false;
    for (size_t i = 0; i < mask.size(); ++i) {
        const char c = text[at + i];
        const bool fits = mask[i] == '0' ? c >= '0' && c <= '9' : mask[i] == '+' ? c == '+' || c == '-' : c == mask[i];
        if (!fits) return false;
    }
    return true;
}
