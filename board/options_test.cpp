// The command line of ombrel-board: every option, its bounds, the combinations refused, and
// which listening addresses are warned about.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board/options.h"

TEST(BoardOptions, ReadsEveryOptionAndRefusesWhatDoesNotFit)
{
    // Puts a case's arguments after a complete valid set, so only the added ones can cause a
    // refusal. Some cases repeat an option of the set, as with --db and an empty name; the later
    // value is then checked too.
    const auto base = [](std::vector<const char *> more) {
        std::vector<const char *> a = {"--mqtt", "broker.lab", "--topic", "lab/lcr", "--db", "floor.db"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // One byte over the limit. The table keeps only the pointer from c_str(), so the string has to
    // outlive it.
    static const std::string long_id(kClientIdMax + 1, 'c');
    const struct {
        std::vector<const char *> arguments;
        const char *error;  // a part of the message; "" when read
        std::function<void(const BoardOptions &)> check;
    } cases[] = {
        {base({}), "",
         [](const BoardOptions &o) {
             EXPECT_EQ(o.mqtt_host, "broker.lab");
             // Zero stays in place when no port is given; choosing 1883 or 8883 is left for later,
             // when TLS is known.
             EXPECT_EQ(o.mqtt_port, 0);
             EXPECT_EQ(o.topic, "lab/lcr");
             EXPECT_EQ(o.db, "floor.db");
             EXPECT_EQ(o.listen_host, "127.0.0.1");
             EXPECT_EQ(o.listen_port, 8180);
             EXPECT_FALSE(o.listen_given);
             EXPECT_EQ(o.client_id, "ombrel-board");
             EXPECT_FALSE(o.tls);
         }},
        {{"--mqtt", "[::1]:1884", "--topic", "t", "--db", "x.db", "--listen", "0.0.0.0:80", "--user", "u", "--password",
          "", "--client-id", "board-2"},
         "",
         [](const BoardOptions &o) {
             // The brackets only separate an IPv6 address from its port and are not part of the
             // host.
             EXPECT_EQ(o.mqtt_host, "::1");
             EXPECT_EQ(o.mqtt_port, 1884);
             EXPECT_EQ(o.listen_host, "0.0.0.0");
             EXPECT_EQ(o.listen_port, 80);
             EXPECT_TRUE(o.listen_given);
             EXPECT_EQ(o.user, "u");
             // An empty password still counts as given, which the empty string alone could not
             // show.
             EXPECT_TRUE(o.password_given);
             EXPECT_EQ(o.password, "");
             EXPECT_EQ(o.client_id, "board-2");
         }},
        // A CA file means TLS.
        {base({"--cafile", "ca.pem"}), "", [](const BoardOptions &o) { EXPECT_TRUE(o.tls); }},
        {base({"--tls"}), "", [](const BoardOptions &o) { EXPECT_TRUE(o.tls); }},
        {{"--help"}, "", [](const BoardOptions &o) { EXPECT_TRUE(o.line.help); }},
        {{"--version"}, "", [](const BoardOptions &o) { EXPECT_TRUE(o.line.version); }},
        {{}, "name the broker with --mqtt HOST[:PORT]", nullptr},
        {{"--mqtt", "b", "--db", "x.db"}, "--mqtt needs --topic PREFIX", nullptr},
        {{"--mqtt", "b", "--topic", "t"}, "name the archive with --db FILE", nullptr},
        {base({"--bench", "b1"}), "unknown argument \"--bench\"", nullptr},
        {base({"--listen"}), "--listen needs a value", nullptr},
        {base({"--listen", "127.0.0.1"}), "--listen takes an address with its port, ADDR:PORT, not \"127.0.0.1\"",
         nullptr},
        {base({"--listen", "127.0.0.1:0"}), "not \"127.0.0.1:0\"", nullptr},
        {base({"--listen", "127.0.0.1:65536"}), "not \"127.0.0.1:65536\"", nullptr},
        {base({"--listen", ":8180"}), "not \":8180\"", nullptr},
        {base({"--mqtt", "b:x"}), "--mqtt takes a broker's host, optionally with :PORT (1 to 65535), not \"b:x\"",
         nullptr},
        {base({"--db", ""}), "--db takes a file name", nullptr},
        {base({"--topic", ""}), "--topic takes a topic prefix", nullptr},
        {base({"--client-id", ""}), "--client-id takes a client identifier", nullptr},
        {base({"--client-id", "a\tb"}), "--client-id takes", nullptr},
        {base({"--client-id", long_id.c_str()}), "--client-id takes", nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // A new object for each case, so nothing set by one case can pass for a default in the
        // next.
        BoardOptions options;
        std::string error;
        const auto &c = cases[i];
        // The arguments start after the program's name, so the empty list is a call without any,
        // and its error is the first missing setting, the broker.
        const bool read = ParseBoardOptions(static_cast<int>(c.arguments.size()), c.arguments.data(), &options, &error);
        // An empty error in the table means the arguments must be read; the message is printed if
        // they are not.
        EXPECT_EQ(read, c.error[0] == '\0') << error;
        if (read && c.check) c.check(options);
        if (!read) {
            // A part is enough, so most rows give only the words that tell their refusal from the
            // others.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(BoardOptions, OnlyALoopbackAddressGoesWithoutAWarning)
{
    const struct {
        const char *host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},  {"127.1.2.3", true},         {"localhost", true}, {"::1", true},
        {"0.0.0.0", false},   {"192.168.1.20", false},     {"::", false},       {"lab-pc", false},
        {"128.0.0.1", false}, {"::ffff:127.0.0.1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(IsLoopbackHost(c.host), c.loopback);
        BoardOptions options;
        // The host is set directly, without going through the parser, since the warning depends on
        // this field alone.
        options.listen_host = c.host;
        const std::string warning = ListenWarning(options);
        // The warning must be empty for exactly the hosts that count as loopback, which ties the
        // two functions together.
        EXPECT_EQ(warning.empty(), c.loopback);
        if (!c.loopback) {
            EXPECT_NE(warning.find("anyone who can reach it sees every bench"), std::string::npos);
        }
    }
}
