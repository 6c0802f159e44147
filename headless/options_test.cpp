// The command line of ombrel-log: every option, its bounds, and the combinations refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "headless/options.h"

namespace {

// A value of every field, written so that a case can name the fields it expects.
struct Expected {
    // The defaults here repeat those of LogOptions, so a row that changes one field also checks
    // that parsing left the others alone.
    int port = 0;
    const char *device = "";
    int mode = 0;
    unsigned interval = 2;
    unsigned buffer = 30000;
    const char *out = "";
    unsigned long count = 0;
    // Seconds, whatever the unit given: 15m is expected as 15 * 60 = 900 and 2h as 2 * 3600 =
    // 7200, while 999999h, which would be 3599996400, is refused.
    long duration = 0;
    bool journal = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

// The base of most accepted rows, since a command line that names neither a port nor a device is
// refused unless it asks for help or the version.
Expected Port1()
{
    Expected e;
    e.port = 1;
    return e;
}

}  // namespace

// Each row is one command line, parsed on its own. An accepted row compares every field of
// Expected, so a value that leaks into another option shows; a refused row compares only a part of
// the message.
TEST(LogOptions, ReadsEveryOptionAndRefusesWhatDoesNotFit)
{
    const auto with = [](auto change) {
        Expected e = Port1();
        change(e);
        return e;
    };
    const struct {
        std::vector<const char *> arguments;
        bool ok;
        Expected expected;
        // Looked up with find, which finds an empty string in any message, so a refused row must
        // give some text.
        const char *error;  // a part of the message, for the refused
    } cases[] = {
        {{"--port", "1"}, true, Port1(), ""},
        {{"--port", "16"}, true, with([](Expected &e) { e.port = 16; }), ""},
        {{"--device", "/dev/ttyUSB0"},
         true,
         [] {
             // Starts from the bare defaults because port must stay 0 when a device path names the
             // line; giving both is refused below.
             Expected e;
             e.device = "/dev/ttyUSB0";
             return e;
         }(),
         ""},
        {{"--port", "1", "--mode", "AUTO"}, true, with([](Expected &e) { e.mode = 1; }), ""},
        {{"--port", "1", "--mode", "manual", "--json"},
         true,
         with([](Expected &e) {
             // Manual is 2 and the AUTO of the row above is 1: the names are accepted in small
             // letters and in capitals.
             e.mode = 2;
             e.json = true;
         }),
         ""},
        {{"--port", "1", "--interval", "999"}, true, with([](Expected &e) { e.interval = 999; }), ""},
        {{"--port", "1", "--buffer", "1", "--count", "5"},
         true,
         with([](Expected &e) {
             // The smallest buffer accepted, 0 being refused below. A count of 5 above a buffer of
             // 1 is not a refused combination.
             e.buffer = 1;
             e.count = 5;
         }),
         ""},
        {{"--port", "1", "--duration", "90"}, true, with([](Expected &e) { e.duration = 90; }), ""},
        {{"--port", "1", "--duration", "15m"}, true, with([](Expected &e) { e.duration = 900; }), ""},
        {{"--port", "1", "--duration", "2h"}, true, with([](Expected &e) { e.duration = 7200; }), ""},
        {{"--port", "1", "--out", "a.csv", "--journal"},
         true,
         with([](Expected &e) {
             e.out = "a.csv";
             e.journal = true;
         }),
         ""},
        {{"--help"},
         true,
         [] {
             Expected e;
             // Port stays 0 and device empty: a request for help lifts the need to name a line.
             e.help = true;
             return e;
         }(),
         ""},
        {{"--version", "--bogus"}, false, {}, "unknown argument \"--bogus\""},
        {{"--version"},
         true,
         [] {
             Expected e;
             // The version alone is enough too, but the row before shows that it does not excuse
             // an unknown argument after it.
             e.version = true;
             return e;
         }(),
         ""},
        {{}, false, {}, "either --port N or --device PATH"},
        {{"--port", "1", "--device", "/dev/ttyS0"}, false, {}, "either --port N or --device PATH"},
        {{"--port", "0"}, false, {}, "--port takes a COM port number from 1 to 16, not \"0\""},
        {{"--port", "17"}, false, {}, "not \"17\""},
        {{"--port", "+1"}, false, {}, "not \"+1\""},
        {{"--port", "1x"}, false, {}, "not \"1x\""},
        {{"--port"}, false, {}, "--port needs a value"},
        {{"--device", ""}, false, {}, "--device takes a device path"},
        {{"--port", "1", "--mode", "fast"}, false, {}, "--mode takes interval, auto or manual"},
        {{"--port", "1", "--interval", "1"}, false, {}, "--interval takes seconds from 2 to 999"},
        {{"--port", "1", "--interval", "1000"}, false, {}, "not \"1000\""},
        {{"--port", "1", "--mode", "auto", "--interval", "5"}, false, {}, "--interval applies to --mode interval only"},
        {{"--port", "1", "--buffer", "0"}, false, {}, "--buffer takes a number of records from 1 to 30000"},
        {{"--port", "1", "--buffer", "30001"}, false, {}, "not \"30001\""},
        {{"--port", "1", "--count", "0"}, false, {}, "--count takes"},
        {{"--port", "1", "--count", "-3"}, false, {}, "not \"-3\""},
        {{"--port", "1", "--duration", "0"}, false, {}, "--duration takes"},
        {{"--port", "1", "--duration", "m"}, false, {}, "not \"m\""},
        {{"--port", "1", "--duration", "10d"}, false, {}, "not \"10d\""},
        {{"--port", "1", "--duration", "999999h"}, false, {}, "not \"999999h\""},
        {{"--port", "1", "--journal"}, false, {}, "--journal needs --out FILE"},
        {{"--port", "1", "--out", ""}, false, {}, "--out takes a file name"},
        {{"--port", "1", "-v"}, false, {}, "unknown argument \"-v\""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(i);
        LogOptions options;
        std::string error;
        // The row without arguments passes a count of 0, and data() of an empty vector may be
        // null, so the parser must not read the array then.
        const bool ok = ParseLogOptions(static_cast<int>(c.arguments.size()), c.arguments.data(), &options, &error);
        // Ends the whole test on a mismatch, since the fields mean nothing once the outcome is
        // wrong.
        ASSERT_EQ(ok, c.ok) << error;
        if (!ok) {
            // Searching for a part lets a row such as --port 17 check just the quoted value. What
            // a refusal leaves in options is not checked.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        const Expected &e = c.expected;
        EXPECT_EQ(options.port, e.port);
        EXPECT_EQ(options.device, e.device);
        EXPECT_EQ(options.mode, e.mode);
        EXPECT_EQ(options.interval, e.interval);
        EXPECT_EQ(options.buffer, e.buffer);
        EXPECT_EQ(options.out, e.out);
        EXPECT_EQ(options.count, e.count);
        EXPECT_EQ(options.duration, e.duration);
        EXPECT_EQ(options.journal, e.journal);
        EXPECT_EQ(options.json, e.json);
        EXPECT_EQ(options.line.help, e.help);
        EXPECT_EQ(options.line.version, e.version);
    }
}

TEST(LogOptions, ReadsThePublishingOptions)
{
    struct Publishing {
        const char *host = "";
        // Stays 0 when no port is given, even with --tls: the parser does not fill in the usual
        // port.
        int port = 0;
        const char *topic = "";
        const char *bench = "";
        double rate = 0.0;
        const char *user = "";
        const char *password = "";
        // Tells an empty password that was given from none at all; password is "" in both cases.
        bool password_given = false;
        bool tls = false;
        const char *cafile = "";
    };
    // broker.lab and lab/lcr are what the rows using this pass; accepted rows with another host
    // build their own value.
    const auto with = [](auto change) {
        Publishing p;
        p.host = "broker.lab";
        p.topic = "lab/lcr";
        change(p);
        return p;
    };
    const struct {
        std::vector<const char *> arguments;  // after --port 1
        bool ok;
        Publishing expected;
        // The refusals mark the bounds: broker ports 0 and 65536 and rates 0 and 1001 are outside.
        const char *error;
    } cases[] = {
        {{}, true, {}, ""},
        {{"--mqtt", "broker.lab", "--topic", "lab/lcr"}, true, with([](Publishing &) {}), ""},
        {{"--mqtt", "broker.lab:1884", "--topic", "lab/lcr", "--bench", "b7", "--rate", "2.5"},
         true,
         with([](Publishing &p) {
             p.port = 1884;
             p.bench = "b7";
             p.rate = 2.5;
         }),
         ""},
        {{"--mqtt", "broker.lab", "--topic", "lab/lcr", "--user", "u", "--password", "", "--cafile", "ca.pem"},
         true,
         with([](Publishing &p) {
             p.user = "u";
             p.password_given = true;
             // No --tls in this row: naming a CA file turns TLS on by itself.
             p.tls = true;
             p.cafile = "ca.pem";
         }),
         ""},
        {{"--mqtt", "broker.lab", "--topic", "lab/lcr", "--tls", "--password", "pw"},
         true,
         with([](Publishing &p) {
             p.tls = true;
             p.password = "pw";
             p.password_given = true;
         }),
         ""},
        {{"--mqtt", "[::1]:8883", "--topic", "t"},
         true,
         [] {
             Publishing p;
             // The brackets are taken off and mark where the host ends, so 8883 is the port. That
             // port alone does not turn TLS on.
             p.host = "::1";
             p.port = 8883;
             p.topic = "t";
             return p;
         }(),
         ""},
        {{"--mqtt", "fe80::1", "--topic", "t"},
         true,
         [] {
             Publishing p;
             // Without brackets, text with several colons is all host: the 1 after the last colon
             // is not read as a port, and port stays 0.
             p.host = "fe80::1";
             p.topic = "t";
             return p;
         }(),
         ""},
        {{"--mqtt", "broker.lab"}, false, {}, "--mqtt needs --topic PREFIX"},
        {{"--topic", "lab"}, false, {}, "need --mqtt HOST"},
        {{"--tls"}, false, {}, "need --mqtt HOST"},
        {{"--mqtt", "broker.lab:0", "--topic", "t"}, false, {}, "--mqtt takes a broker's host"},
        {{"--mqtt", "broker.lab:65536", "--topic", "t"}, false, {}, "not \"broker.lab:65536\""},
        {{"--mqtt", ":1883", "--topic", "t"}, false, {}, "not \":1883\""},
        {{"--mqtt", "[::1", "--topic", "t"}, false, {}, "not \"[::1\""},
        {{"--mqtt", "h", "--topic", ""}, false, {}, "--topic takes a topic prefix, not \"\""},
        {{"--mqtt", "h", "--topic", "t", "--bench", ""}, false, {}, "--bench takes a bench name, not \"\""},
        {{"--mqtt", "h", "--topic", "t", "--rate", "0"}, false, {}, "--rate takes readings a second"},
        {{"--mqtt", "h", "--topic", "t", "--rate", "1001"}, false, {}, "not \"1001\""},
        {{"--mqtt", "h", "--topic", "t", "--rate", "-1"}, false, {}, "not \"-1\""},
        {{"--mqtt", "h", "--topic", "t", "--rate", "2x"}, false, {}, "not \"2x\""},
        {{"--mqtt", "h", "--topic", "t", "--user", ""}, false, {}, "--user takes a user name"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(i);
        // The line is named first, so that a refused row is refused for its publishing arguments
        // and not for want of a port.
        std::vector<const char *> arguments{"--port", "1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        LogOptions options;
        std::string error;
        const bool ok = ParseLogOptions(static_cast<int>(arguments.size()), arguments.data(), &options, &error);
        ASSERT_EQ(ok, c.ok) << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        const Publishing &e = c.expected;
        EXPECT_EQ(options.mqtt_host, e.host);
        EXPECT_EQ(options.mqtt_port, e.port);
        EXPECT_EQ(options.topic, e.topic);
        EXPECT_EQ(options.bench, e.bench);
        // Exact equality suits the values used, 0.0 and 2.5, which binary floating point holds
        // exactly.
        EXPECT_EQ(options.rate, e.rate);
        EXPECT_EQ(options.user, e.user);
        EXPECT_EQ(options.password, e.password);
        EXPECT_EQ(options.password_given, e.password_given);
        EXPECT_EQ(options.tls, e.tls);
        EXPECT_EQ(options.cafile, e.cafile);
    }
}
