// ombrel-log end to end: the program runs as its own process, with no display, and reads a
// pseudo-terminal the test writes meter frames on.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "logger/logger_testing.h"
#include "publishing/broker_fixture.h"
#include "runtime/testkit.h"
#include "simulator/frame_encoder.h"
#include "simulator/sim_pty.h"

namespace {

using namespace std::chrono_literals;
using namespace logger_testing;

// Cp 1kHz: 470.0 nF; the same 150 counts higher; an Rp.
const char kCapacitor[] = "20230470028330012:893 ";
const char kCapacitorMoved[] = "20230485028330012:893 ";
const char kResistor[] = "402312345400020000000 ";

// Gives each test its own temporary folder and its own pseudo-terminal: the test writes frames on
// the master end, and the program opens the slave end by name as if it were the meter's port.
class Logger : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure here makes GoogleTest skip the test's body, so no test runs without a
        // terminal.
        ASSERT_TRUE(OpenMeterPty(&pty_, &error)) << error;
    }
    void TearDown() override { CloseMeterPty(&pty_); }

    // Starts ombrel-log on the pseudo-terminal and waits until it reads it.
    std::unique_ptr<LoggerProcess> Start(std::vector<std::string> arguments)
    {
        // The device goes in front of the test's own arguments. A test that needs another device,
        // or none, builds its LoggerProcess directly.
        arguments.insert(arguments.begin(), {"--device", pty_.slave_path});
        auto logger = std::make_unique<LoggerProcess>(folder_, arguments);
        // The program's end also stops the wait, so a run that refuses its settings comes back at
        // once instead of after 5 s. EXPECT is used because ASSERT returns without a value and
        // cannot stand in a function that returns one.
        EXPECT_TRUE(WaitUntil([&] { return logger->ErrSays("reading ") || logger->Ended(); }, 5s)) << logger->Err();
        return logger;
    }

    void Send(const char *body) { SendBytes(pty_.master, WireFrame(body), 200); }

    // Sends body every 50 ms, as a meter does, until done() holds; false after timeout.
    template <typename Done>
    bool SendUntil(const char *body, Done done, std::chrono::milliseconds timeout)
    {
        int n = 0;
        return WaitUntil(done, timeout, [&] {
            // Only every fifth call sends, starting with the first: calls 0, 5 and 10 send and
            // those between only let done() be checked again. The condition is thus looked at more
            // often than frames go out.
            if (n++ % 5 == 0) Send(body);
        });
    }

    std::string Path(const std::string &name) const { return folder_ / name; }

    testkit::TempDir folder_;
    MeterPty pty_;
};

// Whether text holds, from at, a time in ISO 8601 with its offset: 2026-12-16T10:00:05+01:00.
bool IsoTimeAt(const std::string &text, size_t at)
{
    const std::string mask = "0000-00-00T00:00:00+00:00";  // 0 a digit, + a sign
    // The first test keeps the subtraction from wrapping, as size_t has no negative values: at 30
    // in a text of 20 characters would otherwise seem to leave a huge rest.
    if (at > text.size() || text.size() - at < mask.size()) return false;
    for (size_t i = 0; i < mask.size(); ++i) {
        const char c = text[at + i];
        const bool fits = mask[i] == '0' ? c >= '0' && c <= '9' : mask[i] == '+' ? c == '+' || c == '-' : c == mask[i];
        if (!fits) return false;
    }
    return true;
}

size_t CountOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    // Each search resumes one character after the last match, so overlapping matches count too.
    // The tests count "\n" this way, which counts a printed record only once its whole line has
    // arrived.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(Logger, IntervalRecordsEveryIntervalUntilTheCountAndSavesThem)
{
    const std::string out = Path("interval.csv");
    auto logger = Start({"--interval", "2", "--count", "2", "--out", out});
    // The count of 2 ends the program by itself, so the wait is for its end, with frames coming
    // all the while. The 15 s are a limit, not the expected time.
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return logger->Ended(); }, 15s))
        << logger->Err();
    EXPECT_EQ(logger->Status(), 0) << logger->Err();

    const std::vector<std::string> printed = Lines(logger->Out());
    ASSERT_EQ(printed.size(), 2u) << logger->Out();
    EXPECT_NE(printed[0].find("Cp 1kHz 470.0 nF Q 83.3 DF .012 Theta -89.3"), std::string::npos) << printed[0];
    const std::vector<std::string> records = RecordLines(out);
    ASSERT_EQ(records.size(), 2u);
    // Stamped two seconds apart, from the start of the run.
    const int first = std::stoi(records[0].substr(0, 2)) * 3600 + std::stoi(records[0].substr(3, 2)) * 60 +
                      std::stoi(records[0].substr(6, 2));
    const int second = std::stoi(records[1].substr(0, 2)) * 3600 + std::stoi(records[1].substr(3, 2)) * 60 +
                       std::stoi(records[1].substr(6, 2));
    EXPECT_EQ(second - first, 2);
    EXPECT_EQ(records[0].substr(8), ",Cp,1kHz,470.0 nF,83.3,.012,-89.3");
    const std::string file = FileText(out);
    EXPECT_NE(file.find("Records mode,Interval\r\nRecords,2\r\nInterval,2,sec\r\n"), std::string::npos) << file;
    EXPECT_TRUE(logger->ErrSays("2 records taken")) << logger->Err();
}

TEST_F(Logger, AutoRecordsEachSettledReadingOnceAsJsonUntilTheBufferIsFull)
{
    const std::string out = Path("auto.csv");
    auto logger = Start({"--mode", "auto", "--buffer", "2", "--json", "--out", out});
    // The same frame goes on being sent until one line is printed. The exact comparison with 1
    // matters: had the unchanged reading been recorded twice, the later count of 2 lines would
    // hold no moved value.
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 1; }, 5s))
        << logger->Err();
    // Still settled: nothing more until the reading changes.
    ASSERT_TRUE(SendUntil(
        kCapacitorMoved, [&] { return logger->Ended(); }, 5s))
        << logger->Err();
    EXPECT_EQ(logger->Status(), 0);

    const std::vector<std::string> printed = Lines(logger->Out());
    ASSERT_EQ(printed.size(), 2u);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the line begins with the text.
    EXPECT_EQ(printed[0].rfind(R"({"record":1,"time":")", 0), 0u) << printed[0];
    // The text before the time, from the brace to the opening quote, is 20 characters long, so the
    // time starts at index 20. This holds for record numbers of one digit.
    EXPECT_TRUE(IsoTimeAt(printed[0], 20)) << printed[0];
    EXPECT_NE(printed[0].find(R"("mode":"Cp","freq":"1kHz","value":"470.0 nF","si":4.7e-07,"unit":"F","q":83.3,)"
                              R"("df":0.012,"theta":-89.3})"),
              std::string::npos)
        << printed[0];
    EXPECT_NE(printed[1].find("\"value\":\"485.0 nF\""), std::string::npos) << printed[1];
    EXPECT_EQ(RecordLines(out).size(), 2u);
    EXPECT_TRUE(logger->ErrSays("the buffer of 2 records is full")) << logger->Err();
    // A full buffer ends the recording in the file as it does in the window.
    EXPECT_EQ(FileText(out).find("End time,,--:--:--"), std::string::npos);
}

TEST_F(Logger, ManualTakesARecordOnEachEnterAndEndsWithItsInput)
{
    const std::string out = Path("manual.csv");
    auto logger = Start({"--mode", "manual", "--out", out});
    // Enter before the meter is heard takes nothing, and says why.
    logger->Type("\n");
    // This wait must come before any frame is sent, or the first Enter could find a reading and
    // take a record.
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("the meter has not been heard yet"); }, 5s)) << logger->Err();
    // A resistor frame is used to get the meter heard, and capacitor frames follow only after the
    // next Enter.
    ASSERT_TRUE(SendUntil(
        kResistor, [&] { return logger->ErrSays("the meter is heard"); }, 5s));
    logger->Type("\n");
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 1; }, 5s));
    Send(kCapacitor);
    // Two Enters in one write must give two records, with no frame sent after them. With the one
    // before, that makes 3 lines; the first Enter of all, refused, adds none.
    logger->Type("\n\n");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(logger->Out(), "\n") == 3; }, 5s)) << logger->Out();
    // Closing standard input is the normal way to end this mode, so status 0 is expected and all 3
    // records must be in the file.
    logger->CloseInput();
    ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 5s));
    EXPECT_EQ(logger->Status(), 0);
    EXPECT_EQ(RecordLines(out).size(), 3u);
    EXPECT_TRUE(logger->ErrSays("standard input closed: 3 records")) << logger->Err();
}

TEST_F(Logger, ASignalSavesEveryRecordTaken)
{
    // Both signals are tried in turn on the same terminal; the first program has ended before the
    // second is started.
    for (const int number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(number);
        // The signal's number in the name keeps the files apart, so the second run cannot pass on
        // records saved by the first.
        const std::string out = Path("signal" + std::to_string(number) + ".csv");
        auto logger = Start({"--mode", "auto", "--out", out});
        ASSERT_TRUE(SendUntil(
            kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 1; }, 5s))
            << logger->Err();
        // Auto mode records a settled reading once, so the second record needs a reading that
        // differs from the first.
        ASSERT_TRUE(SendUntil(
            kCapacitorMoved, [&] { return CountOf(logger->Out(), "\n") == 2; }, 5s));
        // Sent only after both lines are printed, so both records are known to be taken and the
        // file must hold exactly 2.
        logger->Signal(number);
        ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 5s));
        EXPECT_EQ(logger->Status(), 0) << logger->Err();
        const std::vector<std::string> records = RecordLines(out);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_NE(records[1].find("485.0 nF"), std::string::npos);
        EXPECT_TRUE(logger->ErrSays(number == SIGINT ? "interrupted (SIGINT): 2 records" : "terminated (SIGTERM)"))
            << logger->Err();
    }
}

TEST_F(Logger, TheJournalKeepsTheFileUpToDateAfterEveryRecord)
{
    const std::string out = Path("journal.csv");
    // The run gets neither a signal nor an end of input before the file is read, so the record
    // found there can only come from the journal and not from a save at the end.
    auto logger = Start({"--mode", "auto", "--out", out, "--journal"});
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 1; }, 5s))
        << logger->Err();
    // Written before the record is printed: already there, while the run goes on.
    EXPECT_EQ(RecordLines(out).size(), 1u);
    EXPECT_FALSE(logger->Ended());
}

TEST_F(Logger, ALineThatGoesAwayIsWaitedForAndTheGapNamed)
{
    // The program is given a symbolic link instead of the terminal's own name, because a terminal
    // opened again may get another name. The link can be pointed at the new one, as an adapter
    // comes back under the name it had.
    const std::string link = Path("meter");
    std::filesystem::create_symlink(pty_.slave_path, link);
    // Built directly, since Start would name the slave end itself as the device and not the link.
    auto logger =
        std::make_unique<LoggerProcess>(folder_, std::vector<std::string>{"--device", link, "--mode", "auto"});
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("reading "); }, 5s)) << logger->Err();
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 1; }, 5s))
        << logger->Err();

    // The adapter pulled out: the terminal closes and its name goes.
    CloseMeterPty(&pty_);
    std::filesystem::remove(link);
    // The program must report the loss and keep running, which the next check confirms; only then
    // is the line brought back.
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("is gone at"); }, 5s)) << logger->Err();
    EXPECT_FALSE(logger->Ended());

    // Plugged back under the same name.
    std::string error;
    // The new terminal takes the place of the old one in pty_, so Send writes to it and TearDown
    // closes it.
    ASSERT_TRUE(OpenMeterPty(&pty_, &error)) << error;
    std::filesystem::create_symlink(pty_.slave_path, link);
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("is back at"); }, 5s)) << logger->Err();
    EXPECT_TRUE(logger->ErrSays("no records from ")) << logger->Err();
    // A changed reading brings the second record, which proves that frames are read again after
    // the gap and not merely that the device was reopened.
    ASSERT_TRUE(SendUntil(
        kCapacitorMoved, [&] { return CountOf(logger->Out(), "\n") == 2; }, 5s))
        << logger->Err();
    logger->Signal(SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 5s));
    EXPECT_EQ(logger->Status(), 0);
}

TEST_F(Logger, ABadDeviceEndsWithStatusOneAndTheReason)
{
    const std::string plain = Path("plain.txt");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program looks at it.
    std::ofstream(plain) << "not a device\n";
    const struct {
        std::string device;
        const char *reason;
    } cases[] = {
        {Path("missing"), "no such device"},
        {plain, "not a serial port"},
        {"/dev/null", "not a serial port"},
    };
    // Covers a name that does not exist, an ordinary file, and a character device that is no
    // terminal; each must end with the path and its own reason.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        LoggerProcess logger(folder_, {"--device", c.device});
        ASSERT_TRUE(WaitUntil([&] { return logger.Ended(); }, 5s));
        EXPECT_EQ(logger.Status(), 1);
        EXPECT_TRUE(logger.ErrSays("cannot open the meter's line: " + c.device + ": " + c.reason)) << logger.Err();
    }
    // A port number names its mapped device.
    setenv("OMBREL_COM7", Path("missing").c_str(), 1);
    LoggerProcess logger(folder_, {"--port", "7"});
    unsetenv("OMBREL_COM7");
    ASSERT_TRUE(WaitUntil([&] { return logger.Ended(); }, 5s));
    EXPECT_EQ(logger.Status(), 1);
    EXPECT_TRUE(logger.ErrSays(Path("missing") + ": no such device")) << logger.Err();
}

TEST_F(Logger, BadArgumentsEndWithStatusTwoAndHelpAndVersionWithZero)
{
    // The version row joins three literals at compile time, which needs OMBREL_VERSION to be a
    // string literal itself. Its closing line break makes sure that nothing follows the version on
    // that line.
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char *says;  // on standard error for 2, standard output for 0
    } cases[] = {
        {{"--port", "1", "--mode", "sometimes"}, 2, "--mode takes interval, auto or manual"},
        {{"--count"}, 2, "--count needs a value"},
        {{}, 2, "Usage: ombrel-log"},
        {{"--help"}, 0, "Usage: ombrel-log"},
        {{"--version"}, 0, "ombrel-log " OMBREL_VERSION "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        // Made without a device, which Start would add: the row with no arguments must stay empty
        // to bring up the usage text.
        LoggerProcess logger(folder_, c.arguments);
        ASSERT_TRUE(WaitUntil([&] { return logger.Ended(); }, 5s));
        EXPECT_EQ(logger.Status(), c.status);
        const std::string said = c.status == 0 ? logger.Out() : logger.Err();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

}  // namespace

namespace {

// Whether the record messages hold the records 1..last, each first seen in order (a record
// sent again after a reconnection may come twice).
bool RecordsInOrder(const std::vector<std::string> &payloads, int last)
{
    // The number expected next; it moves on only when that number comes. With last 3, the payloads
    // 1, 2, 1, 2, 3 pass, as the repeats are below next and are skipped, while 1, 3 fails at the
    // gap. Ending at last + 1 also rules out records missing from the end and records beyond last.
    int next = 1;
    for (const std::string &p : payloads) {
        // The text {"record": is 10 characters long, so the number starts at index 10, and stoi
        // stops at the comma after it.
        const int n = std::stoi(p.substr(10));
        if (n == next)
            ++next;
        else if (n > next)
            return false;
    }
    return next == last + 1;
}

// Adds publishing to the fixture. The password variable is cleared before and after each test, so
// that neither the caller's environment nor an earlier test can hand a password to the program.
class PublishingLogger : public Logger {
protected:
    void SetUp() override
    {
        Logger::SetUp();
        unsetenv("OMBREL_MQTT_PASSWORD");
    }
    void TearDown() override
    {
        unsetenv("OMBREL_MQTT_PASSWORD");
        Logger::TearDown();
    }
    // The manual mode with the meter heard, publishing to port of 127.0.0.1.
    std::unique_ptr<LoggerProcess> StartManual(int port, std::vector<std::string> more = {})
    {
        std::vector<std::string> arguments{
            "--mode",  "manual",  "--json",  "--out", Path("manual.csv"), "--mqtt", "127.0.0.1:" + std::to_string(port),
            "--topic", "lab/lcr", "--bench", "b1"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto logger = Start(arguments);
        // Enter takes no record before the meter is heard, so the tests that type straight after
        // this call depend on the wait.
        EXPECT_TRUE(SendUntil(
            kCapacitor, [&] { return logger->ErrSays("the meter is heard"); }, 5s))
            << logger->Err();
        return logger;
    }
};

}  // namespace

TEST_F(PublishingLogger, SendsReadingsAndRecordsAndLeavesItsLastWillWhenKilled)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    // Subscribed before the program starts, so that the first "online" is not missed. The # takes
    // in the topics for readings, records and status alike.
    TestSubscriber watch(broker.port(), "lab/lcr/b1/#");
    ASSERT_TRUE(watch.WaitSubscribed());
    auto logger = StartManual(broker.port());
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("publishing: connected to 127.0.0.1:"); }, 10s))
        << logger->Err();
    EXPECT_TRUE(logger->ErrSays("records to lab/lcr/b1/record, readings to lab/lcr/b1/reading")) << logger->Err();
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return !watch.Payloads("lab/lcr/b1/reading").empty(); }, 5s));
    logger->Type("\n");
    // Waits for the broker's copy of the record; the comparison that follows takes the whole list,
    // so a second message or a second printed line would fail it too.
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return !watch.Payloads("lab/lcr/b1/record").empty(); }, 5s));

    // The record on the broker is the record printed with --json, byte for byte.
    EXPECT_EQ(watch.Payloads("lab/lcr/b1/record"), Lines(logger->Out()));
    const std::string reading = watch.Payloads("lab/lcr/b1/reading")[0];
    EXPECT_EQ(reading.rfind(R"({"time":")", 0), 0u) << reading;
    // The time starts at index 9, after the brace, the name, the colon and the opening quote.
    EXPECT_TRUE(IsoTimeAt(reading, 9)) << reading;
    EXPECT_TRUE(reading.ends_with(R"(","mode":"Cp","freq":"1kHz","value":"470.0 nF","si":4.7e-07,"unit":"F",)"
                                  R"("q":83.3,"df":0.012,"theta":-89.3})"))
        << reading;
    EXPECT_EQ(watch.Payloads("lab/lcr/b1/status"), std::vector<std::string>{"online"});

    // SIGKILL cannot be caught, so the program has no chance to send a farewell. The "offline"
    // that follows must be the last will, which the broker sends for it.
    logger->Signal(SIGKILL);
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return watch.Payloads("lab/lcr/b1/status").size() == 2; }, 10s));
    EXPECT_EQ(watch.Payloads("lab/lcr/b1/status").back(), "offline");
    // This subscriber comes after the will was sent, so only a retained message can reach it. That
    // is how someone who joins late still learns that the bench is offline.
    TestSubscriber late(broker.port(), "lab/lcr/b1/status");
    ASSERT_TRUE(late.WaitFor([](const auto &m) { return !m.empty(); }, 5s));
    EXPECT_EQ(late.Messages()[0].payload, "offline");
    EXPECT_TRUE(late.Messages()[0].retain);
}

TEST_F(PublishingLogger, RecordsTakenWhileTheBrokerIsAwayReachItOnceItIsBack)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    TestSubscriber watch(broker.port(), "lab/lcr/b1/record");
    ASSERT_TRUE(watch.WaitSubscribed());
    auto logger = StartManual(broker.port());
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("publishing: connected"); }, 10s)) << logger->Err();
    // Two records go through while the connection is up, so the later check also shows that
    // numbering runs on across the break.
    logger->Type("\n\n");
    ASSERT_TRUE(watch.WaitFor([](const auto &m) { return m.size() == 2; }, 5s));

    broker.Stop();
    ASSERT_TRUE(
        WaitUntil([&] { return logger->ErrSays("publishing: down: the connection to the broker was lost"); }, 10s))
        << logger->Err();
    EXPECT_TRUE(logger->ErrSays("the records wait for it and the recording goes on"));
    // Typed only after the loss was reported, so these three are surely taken without a broker.
    // The 5 printed lines, 2 and 3, show that recording does not wait for publishing.
    logger->Type("\n\n\n");
    ASSERT_TRUE(WaitUntil([&] { return Lines(logger->Out()).size() == 5; }, 5s)) << logger->Out();

    ASSERT_TRUE(broker.Start()) << broker.Log();
    // The program and this subscriber must both connect again after the restart, hence the long
    // limit. Records sent twice are accepted, but all of 1 to 5 must come and none may be passed
    // over.
    ASSERT_TRUE(
        watch.WaitFor([&](const auto &) { return RecordsInOrder(watch.Payloads("lab/lcr/b1/record"), 5); }, 40s))
        << logger->Err();
    // Input is closed only after all five have arrived, so the count of sent records in the
    // closing message is settled.
    logger->CloseInput();
    ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 10s));
    EXPECT_EQ(logger->Status(), 0) << logger->Err();
    EXPECT_EQ(RecordLines(Path("manual.csv")).size(), 5u);
    EXPECT_TRUE(logger->ErrSays("publishing: 5 records sent")) << logger->Err();
}

TEST_F(PublishingLogger, ABrokerThatCannotBeUsedIsToldAndTheRecordingGoesOn)
{
    TestBroker guarded(true);
    ASSERT_TRUE(guarded.Start()) << guarded.Log();
    // Three brokers that cannot be used and one that can: a name under .invalid, which is reserved
    // and never resolves, a port with no listener, and a wrong password. The last row uses the
    // right password on the same guarded broker, which shows that the refusal before it was due to
    // the password.
    const struct {
        std::vector<std::string> arguments;
        const char *password;  // in the environment; null for none
        const char *said;
    } cases[] = {
        {{"--mqtt", "nosuch.invalid", "--topic", "lab"},
         nullptr,
         "publishing: down: the broker's host name \"nosuch.invalid\" is not known"},
        {{"--mqtt", "127.0.0.1:" + std::to_string(FreeLocalPort()), "--topic", "lab"},
         nullptr,
         "refused the connection: is it running, and on that port?"},
        {{"--mqtt", "127.0.0.1:" + std::to_string(guarded.port()), "--topic", "lab", "--user", kBrokerUser},
         "wrong",
         "publishing: down: the broker refused the user name or password"},
        {{"--mqtt", "127.0.0.1:" + std::to_string(guarded.port()), "--topic", "lab", "--user", kBrokerUser},
         kBrokerPassword,
         "publishing: connected to 127.0.0.1:"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The password travels in the environment and not among the arguments, and must be set or
        // cleared before the program is started. Clearing it matters for rows without one, since
        // the variable belongs to the whole test process.
        if (cases[i].password)
            setenv("OMBREL_MQTT_PASSWORD", cases[i].password, 1);
        else
            unsetenv("OMBREL_MQTT_PASSWORD");
        std::vector<std::string> arguments{"--mode", "manual"};
        arguments.insert(arguments.end(), cases[i].arguments.begin(), cases[i].arguments.end());
        auto logger = Start(arguments);
        ASSERT_TRUE(SendUntil(
            kCapacitor, [&] { return logger->ErrSays("the meter is heard"); }, 5s))
            << logger->Err();
        // Does not stop the test on failure, so the recording is still checked when the message is
        // wrong or late.
        EXPECT_TRUE(WaitUntil([&] { return logger->ErrSays(cases[i].said); }, 10s)) << logger->Err();
        logger->Type("\n");
        EXPECT_TRUE(WaitUntil([&] { return Lines(logger->Out()).size() == 1; }, 5s)) << logger->Err();
        logger->CloseInput();
        ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 10s));
        EXPECT_EQ(logger->Status(), 0) << logger->Err();
    }
}

TEST_F(PublishingLogger, BadPublishingSettingsEndWithStatusTwo)
{
    // The waiting in Start ends here because the program ends, not because it begins to read.
    // Status 2 is the one that bad arguments give, where a bad device gives 1.
    auto logger = Start({"--mqtt", "broker.lab", "--topic", "lab", "--cafile", "/nonexistent/ca.pem"});
    ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 5s));
    EXPECT_EQ(logger->Status(), 2);
    EXPECT_TRUE(logger->ErrSays("publishing: The CA file /nonexistent/ca.pem cannot be read")) << logger->Err();
}
