#include "board/boardmain.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board/floor.h"
#include "board/intake.h"
#include "board/options.h"
#include "board/server.h"
#include "board/subscriber.h"
#include "logging/log.h"
#include "publishing/publisher.h"

namespace {

// How often the cards are looked at for benches gone silent.
constexpr std::chrono::milliseconds kTickPeriod{500};

std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

BrokerSettings BrokerSettingsOf(const BoardOptions &o)
{
    BrokerSettings s;
    s.host = o.mqtt_host;
    s.port = o.mqtt_port != 0 ? o.mqtt_port : o.tls ? kMqttTlsPort : kMqttPort;
    s.prefix = o.topic;
    s.user = o.user;
    const char *variable = std::getenv("OMBREL_MQTT_PASSWORD");
    s.password = o.password_given ? o.password : variable ? variable : "";
    s.tls = o.tls;
    s.cafile = o.cafile;
    s.client_id = o.client_id;
    return s;
}

// What cannot work is refused before anything starts: the same checks as a bench's.
std::string CheckBroker(const BrokerSettings &b)
{
    PublishSettings s;
    s.host = b.host;
    s.port = b.port;
    s.prefix = b.prefix;
    s.bench = "board";
    s.tls = b.tls;
    s.cafile = b.cafile;
    return CheckPublishSettings(s);
}

std::string Url(const BoardOptions &o)
{
    const bool v6 = o.listen_host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + o.listen_host + "]" : o.listen_host) + ":" + std::to_string(o.listen_port) + "/";
}

}  // namespace

int BoardMain(int argc, char *argv[])
{
    BoardOptions options;
    std::string error;
    const bool read = ParseBoardOptions(argc - 1, argv + 1, &options, &error);
    if (const int status = EndBeforeRunning("ombrel-board", read, error, options.line, kBoardUsage); status >= 0)
        return status;
    const BrokerSettings broker = BrokerSettingsOf(options);
    if (const std::string problem = CheckBroker(broker); !problem.empty()) {
        LogLine("broker", "%s", problem.c_str());
        return 2;
    }
    if (const std::string warning = ListenWarning(options); !warning.empty())
        LogLine(nullptr, "warning: %s", warning.c_str());

    // The ending signals are taken by this thread alone, waiting for them below; every
    // thread started from here on inherits the mask.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // A page closed while it is sent to fails the write instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);

    // Two connections to the archive: the MQTT client's thread writes, the web server reads.
    const std::unique_ptr<Archive> writer = Archive::Open(options.db, &error);
    const std::unique_ptr<Archive> reader = writer ? Archive::Open(options.db, &error) : nullptr;
    if (!writer || !reader) {
        if (error.find(options.db) == std::string::npos) error = "the archive " + options.db + ": " + error;
        LogLine(nullptr, "%s", error.c_str());
        return 1;
    }
    Floor floor;
    floor.Rebuild(*reader);

    BoardServer server(&floor, reader.get());
    ServerSettings serving;
    serving.host = options.listen_host;
    serving.port = options.listen_port;
    if (!server.Start(serving, &error)) {
        LogLine(nullptr, "%s", error.c_str());
        return 1;
    }
    Intake intake(broker.prefix, &floor);
    Subscriber subscriber(&floor, &intake, writer.get());
    if (!subscriber.Start(broker, &error)) {
        LogLine("broker", "%s", error.c_str());
        return 1;
    }
    LogLine(nullptr, "the page is at %s; the archive is %s", Url(options).c_str(), options.db.c_str());

    const timespec tick{0, std::chrono::duration_cast<std::chrono::nanoseconds>(kTickPeriod).count()};
    int number = -1;
    while (number < 0) {
        number = sigtimedwait(&ending, nullptr, &tick);
        floor.Tick(NowMs());
    }
    LogLine(nullptr, "ending (%s)", number == SIGINT ? "SIGINT" : "SIGTERM");
    server.Stop();
    subscriber.Stop();
    return 0;
}
