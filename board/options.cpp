/*
 * Turns the board's arguments into a BoardOptions and judges the address it is to listen on.
 * ReadOptions matches the arguments with the table of known options and calls back for each one,
 * which sets a flag or has Apply check and store the value. Only after that are the required
 * settings looked for, so their order on the command line is free. Fields not named keep what the
 * caller's object held, so it should come in freshly made, with its defaults.
 */
#include "board/options.h"

#include <arpa/inet.h>
#include <iterator>

// The default address, port and client identifier are written out as text here, so a change to
// their constants has to be repeated in this text.
const char kBoardUsage[] =
    "Usage: ombrel-board --mqtt HOST[:PORT] --topic PREFIX --db FILE [options]\n"
    "Shows every bench that publishes under PREFIX on one web page, live, and keeps each\n"
    "record in an archive, from which the page gives any run or time range as a record file.\n"
    "\n"
    "  --mqtt HOST[:PORT]  read from the broker at HOST (port 1883, 8883 with --tls)\n"
    "  --topic PREFIX    the benches' topics are PREFIX/BENCH/reading, .../record, .../status\n"
    "                    and .../run; levels not empty, no + or #, no leading $, at most 200 bytes\n"
    "  --db FILE         the archive, an SQLite file; made when missing (required)\n"
    "  --listen ADDR:PORT  serve the page at ADDR:PORT (default 127.0.0.1:8180, this machine\n"
    "                    only); the page has no login: whoever reaches the address sees every bench\n"
    "  --user NAME       the broker's user name\n"
    "  --password PW     its password; better in $OMBREL_MQTT_PASSWORD, out of the process list\n"
    "  --tls             connect with TLS, checking the broker with the system's certificates\n"
    "  --cafile FILE     check the broker's certificate with the CA certificate FILE (PEM)\n"
    "  --client-id ID    the board's client identifier at the broker (default ombrel-board);\n"
    "                    the broker keeps the records for it while it is away, so two boards\n"
    "                    on one broker need two identifiers\n"
    "\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Ctrl-C (SIGINT) or SIGTERM end it, with every record received archived. Exit status: 0\n"
    "done, 1 the archive, the listening address or the broker's client could not start, 2 bad\n"
    "arguments.\n";

namespace {

// A null second field marks an option without a value; otherwise it completes the error "NAME
// takes ..., not ...". A new option with a value also needs its line in Apply, which accepts a
// name it does not know without storing anything.
const KnownOption kKnownOptions[] = {
    {"--tls", nullptr},
    {"--mqtt", "a broker's host, optionally with :PORT (1 to 65535)"},
    {"--topic", "a topic prefix"},
    {"--db", "a file name"},
    {"--listen", "an address with its port, ADDR:PORT"},
    {"--user", "a user name"},
    {"--password", "a password"},
    {"--cafile", "a file name"},
    {"--client-id", "a client identifier of 1 to 100 bytes without control characters"},
};

bool HasControlCharacter(const std::string &text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

// Reads value into options for the option name; false when the value does not fit.
bool Apply(const std::string &name, const char *value, BoardOptions *options)
{
    const std::string text = value;
    if (name == "--mqtt") return ReadHostAndPort(text, &options->mqtt_host, &options->mqtt_port);
    if (name == "--listen") {
        options->listen_given = true;
        return ReadHostAndPort(text, &options->listen_host, &options->listen_port) && options->listen_port != 0;
    }
    // This stands before the test for empty text because an empty password is a valid choice;
    // password_given tells it from none given.
    if (name == "--password") {
        options->password = text;
        options->password_given = true;
        return true;
    }
    // What makes a topic is checked with the other broker settings.
    if (text.empty()) return false;
    if (name == "--topic") options->topic = text;
    if (name == "--db") options->db = text;
    if (name == "--user") options->user = text;
    if (name == "--cafile") options->cafile = text;
    if (name == "--client-id") {
        if (text.size() > kClientIdMax || HasControlCharacter(text)) return false;
        options->client_id = text;
    }
    return true;
}

}  // namespace

bool ParseBoardOptions(int count, const char *const arguments[], BoardOptions *options, std::string *error)
{
    const auto take = [&](const std::string &name, const char *value) {
        if (name == "--tls") options->tls = true;
        // A null value belongs to an option without one, and must not reach Apply, which makes a
        // string of it.
        return !value || Apply(name, value, options);
    };
    if (!ReadOptions(count, arguments, kKnownOptions, std::size(kKnownOptions), take, &options->line, error))
        return false;
    // Help and version need no other option, so the required settings may be empty on this
    // success; callers must look at line first.
    if (options->line.help || options->line.version) return true;
    if (options->mqtt_host.empty()) {
        *error = "name the broker with --mqtt HOST[:PORT]";
        return false;
    }
    if (options->topic.empty()) {
        *error = "--mqtt needs --topic PREFIX";
        return false;
    }
    if (options->db.empty()) {
        *error = "name the archive with --db FILE";
        return false;
    }
    // Done after all arguments are read, so --cafile works wherever it stands.
    if (!options->cafile.empty()) options->tls = true;
    return true;
}

bool IsLoopbackHost(const std::string &host)
{
    // Names are not looked up: any other name counts as reachable, even one that resolves to this
    // machine.
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string ListenWarning(const BoardOptions &options)
{
    if (IsLoopbackHost(options.listen_host)) return "";
    return "the page is served on " + options.listen_host +
           ", which other machines may reach: anyone who can reach it sees every bench's readings and records "
           "(there is no login)";
}
