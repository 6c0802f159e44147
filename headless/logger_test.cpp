// ombrel-log end to end: the program runs as its own process, with no display, and reads a
// pseudo-terminal the test writes meter frames on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "headless/logger_testing.h"
#include "publishing/broker_fixture.h"
#include "runtime/testkit.h"
#include "simulator/frame_encoder.h"
#include "simulator/sim_pty.h"
#include "sorting/example.h"
#include "sorting/sorting.h"

namespace {

using namespace std::chrono_literals;
using namespace logger_testing;

// Cp 1kHz: 470.0 nF; the same 150 counts higher; an Rp.
const char kCapacitor[] = "20230470028330012:893 ";
// The tests read this frame back as 485.0 nF, 15.0 nF or about 3.2 % above kCapacitor. Auto mode
// has to take that step as a new reading, and under the example limits it lands in the second bin,
// so a smaller step could break both kinds of test.
const char kCapacitorMoved[] = "20230485028330012:893 ";
// A reading of another kind than the two capacitor frames. Sent first, it makes the capacitor
// frame that follows a change of value, which auto mode needs before it takes another record.
const char kResistor[] = "402312345400020000000 ";

class Logger : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs against
        // a terminal that did not open.
        ASSERT_TRUE(OpenMeterPty(&pty_, &error)) << error;
    }
    void TearDown() override { CloseMeterPty(&pty_); }

    // Starts ombrel-log on the pseudo-terminal and waits until it reads it.
    std::unique_ptr<LoggerProcess> Start(std::vector<std::string> arguments, const LoggerWiring &wiring = {})
    {
        // The device goes in front of the test's own options. A test that needs another device
        // name, or none, has to build its LoggerProcess itself.
        arguments.insert(arguments.begin(), {"--device", pty_.slave_path});
        auto logger = std::make_unique<LoggerProcess>(folder_, arguments, wiring);
        // The wait also stops when the process ends, so a refused start does not use up the five
        // seconds. A returned logger may therefore have ended already, and the caller's own steps
        // have to notice it. This is an EXPECT because an ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(WaitUntil([&] { return logger->ErrSays("reading ") || logger->Ended(); }, 5s)) << logger->Err();
        return logger;
    }

    // Puts body in its wire form on the master side, with 200 ms for the terminal to take it. The
    // result is not looked at: one missed frame does no harm where SendUntil sends the next one
    // soon after.
    void Send(const char *body) { SendBytes(pty_.master, WireFrame(body), 200); }

    // Sends body every 50 ms, as a meter does, until done() holds; false after timeout.
    template <typename Done>
    bool SendUntil(const char *body, Done done, std::chrono::milliseconds timeout)
    {
        // Counts the calls of the callback below, which sends on calls 0, 5, 10 and so on. The
        // real frame period is thus five times WaitUntil's own pace and changes with it. The count
        // may live on this stack frame because WaitUntil returns before it goes.
        int n = 0;
        return WaitUntil(done, timeout, [&] {
            if (n++ % 5 == 0) Send(body);
        });
    }

    std::string Path(const std::string &name) const { return folder_ / name; }

    testkit::TempDir folder_;
    MeterPty pty_;
};

// Counts the places where part begins, overlaps included, because each search starts one character
// after the last find: "aa" is found twice in "aaa". With "\n" it counts finished lines, so a line
// still being written is left out. An empty part would give the length of text plus one.
size_t CountOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// In a child about to run the logger: a private mount namespace where a tmpfs with options
// (read-only when read_only) covers folder. System calls only.
bool MountTmpfs(const char *folder, const char *options, bool read_only)
{
    // The steps depend on their order. The new namespace comes first, then its mounts are made
    // private from the root down, since on a system with shared mounts the tmpfs would otherwise
    // spread to the parent's namespace. The first call that fails stops the chain and gives false.
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", folder, "tmpfs", read_only ? MS_RDONLY : 0, options) == 0;
}

// Whether a child can mount a file system of its own here (root in a system that allows it).
bool PrivateMountsWork(const testkit::TempDir &scratch)
{
    const std::string probe = scratch / "mount-probe";
    std::filesystem::create_directory(probe);
    const pid_t child = fork();
    // The child leaves with _exit, which runs no exit handlers and flushes no stdio buffers copied
    // from the test process, so nothing is printed or cleaned up twice. Its mount goes with its
    // namespace, which leaves the probe folder empty and removable for the parent.
    if (child == 0) _exit(MountTmpfs(probe.c_str(), "size=64k", false) ? 0 : 1);
    // The start value does not read as a normal exit, so if waitpid stores nothing the answer is
    // that mounts do not work.
    int status = -1;
    waitpid(child, &status, 0);
    std::filesystem::remove(probe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes path until its file system is full; false when it never filled.
bool FillUp(const std::string &path)
{
    // The file is left in place on purpose: it is what keeps the file system full, and the caller
    // removes it to make room again.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string block(4096, 'x');
    ssize_t n = 0;
    // A short write counts as progress, and the next call then reports the full disk. The bound of
    // 100000 blocks stops the loop after about 410 MB if the path is on a large disk by mistake; a
    // 64k tmpfs is full after at most 16 blocks.
    for (int i = 0; i < 100000 && (n = write(fd, block.data(), block.size())) > 0; ++i) {
    }
    // Worked out before close, which may change errno. Another error than a full disk, or reaching
    // the bound, gives false.
    const bool full = n < 0 && errno == ENOSPC;
    close(fd);
    return full;
}

TEST_F(Logger, IntervalRecordsEveryIntervalUntilTheCountAndSavesThem)
{
    const std::string out = Path("interval.csv");
    auto logger = Start({"--interval", "2", "--count", "2", "--out", out});
    // The frames go on for the whole run, since each interval needs a current reading. Two
    // intervals of two seconds take about four seconds; the rest of the 15 is slack for a slow
    // machine.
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
    // Both times are turned into seconds of the day from their HH:MM:SS columns at 0, 3 and 6. For
    // example 10:00:02 is 36002 and 10:00:04 is 36004, which gives the difference of 2 expected
    // below.
    const int second = std::stoi(records[1].substr(0, 2)) * 3600 + std::stoi(records[1].substr(3, 2)) * 60 +
                       std::stoi(records[1].substr(6, 2));
    EXPECT_EQ(second - first, 2);
    // The time fills the first eight characters, so the rest from the comma on is fixed and can be
    // compared whole. The dissipation factor is written .012 here, without the leading zero that
    // the JSON output has to carry.
    EXPECT_EQ(records[0].substr(8), ",Cp,1kHz,470.0 nF,83.3,.012,-89.3");
    const std::string file = FileText(out);
    EXPECT_NE(file.find("Records mode,Interval\r\nRecords,2\r\nInterval,2,sec\r\n"), std::string::npos) << file;
    // The count is said once.
    EXPECT_TRUE(logger->ErrSays("ombrel-log: 2 records taken\n")) << logger->Err();
}

TEST_F(Logger, AutoRecordsEachSettledReadingOnceAsJsonUntilTheBufferIsFull)
{
    const std::string out = Path("auto.csv");
    auto logger = Start({"--mode", "auto", "--buffer", "2", "--json", "--out", out});
    // The same frame is repeated until one line is printed. Frames already on their way may still
    // arrive after that, and the later check for exactly two lines shows that they made no extra
    // record.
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
    // Searching backwards from position 0 can match at the start alone, so this tests a prefix.
    EXPECT_EQ(printed[0].rfind(R"({"record":1,"time":")", 0), 0u) << printed[0];
    // The text {"record":1,"time":" is 20 characters long, so the time begins at index 20. A
    // record number of two digits would move it by one.
    EXPECT_TRUE(IsoTimeAt(printed[0], 20)) << printed[0];
    EXPECT_NE(printed[0].find(R"("mode":"Cp","freq":"1kHz","value":"470.0 nF","si":4.7e-07,"unit":"F","q":83.3,)"
                              R"("df":0.012,"theta":-89.3,"run":")"),
              std::string::npos)
        << printed[0];
    // Each record names its run and carries its row of the record file as written there.
    const std::vector<std::string> rows = RecordLines(out);
    ASSERT_EQ(rows.size(), 2u);
    // The row is compared with the file's own line, so the JSON and the record file cannot drift
    // apart in how they write a record.
    EXPECT_TRUE(printed[0].ends_with(",\"row\":\"" + rows[0] + "\"}")) << printed[0];
    const std::string file = FileText(out);
    const size_t start = file.find("Start time,");
    ASSERT_NE(start, std::string::npos);
    // "Start time," is 11 characters, so the ten-character date begins at start + 11. The comma
    // after it is at start + 21 and the eight-character time begins at start + 22. Joined by a T
    // they are the name that each record of the run carries.
    const std::string run = file.substr(start + 11, 10) + "T" + file.substr(start + 22, 8);
    EXPECT_NE(printed[0].find(",\"run\":\"" + run + "\","), std::string::npos) << printed[0] << " " << run;
    EXPECT_NE(printed[1].find("\"value\":\"485.0 nF\""), std::string::npos) << printed[1];
    EXPECT_TRUE(logger->ErrSays("ombrel-log: the buffer of 2 records is full\n")) << logger->Err();
    // A full buffer ends the recording in the file as it does in the window.
    EXPECT_EQ(file.find("End time,,--:--:--"), std::string::npos);
}

TEST_F(Logger, LimitsSortEachRecordAndTheCountsAreSaidAtTheEnd)
{
    // 470 nF: bin 1 within 1 %, bin 2 within 5 %, D at most .05; 470.0 nF (D .012) is in
    // bin 1, 485.0 nF (+3.2 %) in bin 2.
    std::string error;
    ASSERT_TRUE(SaveLimitsFile(Path("limits.txt"), ExampleCapacitorLimits(), &error)) << error;
    auto logger = Start({"--mode", "auto", "--buffer", "2", "--json", "--limits", Path("limits.txt")});
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 1; }, 5s))
        << logger->Err();
    ASSERT_TRUE(SendUntil(
        kCapacitorMoved, [&] { return logger->Ended(); }, 5s))
        << logger->Err();
    EXPECT_EQ(logger->Status(), 0) << logger->Err();
    const std::vector<std::string> printed = Lines(logger->Out());
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_NE(printed[0].find(R"("theta":-89.3,"result":"BIN 1","run":)"), std::string::npos) << printed[0];
    EXPECT_NE(printed[1].find(R"("result":"BIN 2")"), std::string::npos) << printed[1];
    EXPECT_TRUE(logger->ErrSays("ombrel-log: sorting: 2 bins around 470 nF from " + Path("limits.txt")))
        << logger->Err();
    // One of two records in each bin gives 50.0 % twice, and as both fell in a bin the yield is
    // 100.0 %. AUX and OUT are named even with a count of zero.
    EXPECT_TRUE(logger->ErrSays(
        "ombrel-log: sorting: BIN 1 1 (50.0 %), BIN 2 1 (50.0 %), AUX 0 (0.0 %), OUT 0 (0.0 %); yield 100.0 %\n"))
        << logger->Err();
}

TEST_F(Logger, ManualTakesARecordOnEachEnterAndEndsWithItsInput)
{
    const std::string out = Path("manual.csv");
    auto logger = Start({"--mode", "manual", "--out", out});
    // Enter before the meter is heard takes nothing, and says why.
    logger->Type("\n");
    // The refusal has to be seen before the first frame is sent. Otherwise a frame could overtake
    // the Enter, which would then take a record and spoil the counts below.
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("the meter has not been heard yet"); }, 5s)) << logger->Err();
    ASSERT_TRUE(SendUntil(
        kResistor, [&] { return logger->ErrSays("the meter is heard"); }, 5s));
    logger->Type("\n");
    // Frames keep coming until the record is printed, so the test holds whether the Enter uses the
    // reading already held or waits for the next one.
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 1; }, 5s));
    Send(kCapacitor);
    logger->Type("\n\n");
    // One record and then two for the two Enters make 3. The Enter typed before the meter was
    // heard was dropped and not saved up, or there would be a fourth.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(logger->Out(), "\n") == 3; }, 5s)) << logger->Out();
    logger->CloseInput();
    ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 5s));
    EXPECT_EQ(logger->Status(), 0);
    EXPECT_EQ(RecordLines(out).size(), 3u);
    EXPECT_TRUE(logger->ErrSays("standard input closed: 3 records")) << logger->Err();
}

TEST_F(Logger, SignalsEndTheRunOrSaveTheFileAndGoOn)
{
    // One row for each signal. The wording has to match to the end of the line, because the new
    // line is part of what is looked for.
    const struct {
        int number;
        bool ends;         // the run ends; otherwise the file is written and the run goes on
        const char *says;  // %s stands for the record file
    } cases[] = {
        {SIGINT, true, "interrupted (SIGINT): 2 records\n"},
        {SIGTERM, true, "terminated (SIGTERM): 2 records\n"},
        // A closed ssh session, and Ctrl-\.
        {SIGHUP, true, "hung up (SIGHUP): 2 records\n"},
        {SIGQUIT, true, "quit (SIGQUIT): 2 records\n"},
        {SIGUSR1, false, "saved %s (SIGUSR1)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        // The signal's number names the file. On common Linux machines these are 1, 2, 3, 10 and
        // 15, and the folder listing at the end expects them in text order, where signal10.csv
        // comes before signal2.csv.
        const std::string out = Path("signal" + std::to_string(c.number) + ".csv");
        // The line counts below start from 1 again for each signal, so they rely on each
        // LoggerProcess beginning its stdout.txt afresh in the shared folder.
        auto logger = Start({"--mode", "auto", "--out", out});
        ASSERT_TRUE(SendUntil(
            kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 1; }, 5s))
            << logger->Err();
        // Both records have to be printed before the signal goes out, since the expected messages
        // and the file both say two.
        ASSERT_TRUE(SendUntil(
            kCapacitorMoved, [&] { return CountOf(logger->Out(), "\n") == 2; }, 5s));
        logger->Signal(c.number);
        char says[256];
        // The texts without %s leave the extra argument unused, which snprintf allows.
        std::snprintf(says, sizeof says, c.says, out.c_str());
        if (c.ends) {
            ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 5s));
            EXPECT_EQ(logger->Status(), 0) << logger->Err();
        } else {
            // The save happens in the logger's own time, so the message is waited for before the
            // file is read. The check that the process still runs comes after it, when the signal
            // has surely been handled.
            ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays(says); }, 5s)) << logger->Err();
            EXPECT_FALSE(logger->Ended());
        }
        const std::vector<std::string> records = RecordLines(out);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_NE(records[1].find("485.0 nF"), std::string::npos);
        EXPECT_TRUE(logger->ErrSays(says)) << logger->Err();
        if (c.ends) continue;
        // The recording went on: the next record is taken, and the end saves it too.
        ASSERT_TRUE(SendUntil(
            kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 3; }, 5s));
        logger->Signal(SIGTERM);
        ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 5s));
        EXPECT_EQ(logger->Status(), 0) << logger->Err();
        EXPECT_EQ(RecordLines(out).size(), 3u);
    }
    // Nothing but the record files is left beside them.
    EXPECT_EQ(folder_.Entries(), (std::vector<std::string>{"signal1.csv", "signal10.csv", "signal15.csv", "signal2.csv",
                                                           "signal3.csv", "stderr.txt", "stdout.txt"}));
}

// A reader of standard output that stalls (a pipe nobody empties, a terminal paused with
// Ctrl-S, where standard error goes too) holds neither the recording nor the end of the run.
TEST_F(Logger, AStandardOutputNobodyReadsHoldsNeitherTheRecordsNorTheEnd)
{
    // With the first resistor record this makes 61 records. There must be enough of them that the
    // stalled output cannot take every line; the test stops further down if it did.
    constexpr unsigned kRecords = 60;
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "a paused terminal" : "a pipe");
        // reader: where the test could read what was printed; writer: the logger's stdout.
        int reader = -1, writer = -1;
        if (terminal) {
            // The reading side does not block, so the loop that collects the printed text at the
            // end stops when nothing is left instead of hanging the test.
            reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            ASSERT_EQ(grantpt(reader), 0);
            ASSERT_EQ(unlockpt(reader), 0);
            writer = open(ptsname(reader), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(tcflow(writer, TCOOFF), 0);  // as Ctrl-S does
        } else {
            int ends[2];
            // Both ends start out non-blocking. The flag is taken off the writer alone further
            // down, because a logger that got a non-blocking output would see failed writes where
            // a shell's pipe would make it wait.
            ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
            reader = ends[0];
            writer = ends[1];
            ASSERT_GE(fcntl(writer, F_SETPIPE_SZ, 4096), 0);  // full after a line or two
            // The logger gets it blocking, as a shell gives it.
            ASSERT_EQ(fcntl(writer, F_SETFL, 0), 0);
        }
        const std::string out = Path(terminal ? "terminal.csv" : "pipe.csv");
        LoggerWiring wiring;
        wiring.stdout_fd = writer;
        // With the terminal, the messages stall along with the records, so logger->Err() cannot be
        // used to follow this run.
        if (terminal) wiring.stderr_fd = writer;
        // Start is not used because it waits for a message on standard error, which the paused
        // terminal holds back. The journal is on so that the record file shows the progress that
        // neither output can show.
        auto logger = std::make_unique<LoggerProcess>(
            folder_, std::vector<std::string>{"--device", pty_.slave_path, "--mode", "auto", "--out", out, "--journal"},
            wiring);
        // The logger has its own copy by now. With the test's copy closed, the writing end lasts
        // just as long as the logger does.
        close(writer);
        // A first record once the logger reads the line, then one for each three frames
        // of a value other than the last one's.
        ASSERT_TRUE(SendUntil(
            kResistor, [&] { return RecordLines(out).size() == 1; }, 5s))
            << logger->Err();
        const unsigned total = kRecords + 1;
        for (unsigned r = 0; r < kRecords; ++r) {
            for (int frame = 0; frame < 3; ++frame) {
                // Even rounds send 470.0 nF and odd ones 485.0 nF, and round 0 follows the
                // resistor, so each group of three frames differs from the one before it and
                // settles into one new record.
                Send(r % 2 ? kCapacitorMoved : kCapacitor);
                std::this_thread::sleep_for(5ms);
            }
        }
        // The count has to be reached while the output is still stalled. If printing held up the
        // capture or the file, it would stop short and time out here.
        ASSERT_TRUE(WaitUntil([&] { return RecordLines(out).size() == total; }, 10s))
            << RecordLines(out).size() << " records\n"
            << logger->Err();
        EXPECT_FALSE(logger->Ended());

        logger->Signal(SIGTERM);
        ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 5s)) << logger->Err();
        EXPECT_EQ(logger->Status(), 0) << logger->Err();
        EXPECT_EQ(RecordLines(out).size(), total);
        // What got through is the first lines; the rest is named.
        char chunk[65536];
        std::string printed;
        for (ssize_t n; (n = read(reader, chunk, sizeof chunk)) > 0;) printed.append(chunk, static_cast<size_t>(n));
        close(reader);
        const unsigned through = static_cast<unsigned>(CountOf(printed, "\n"));
        // If every line had got through, the output would not have stalled and the checks below
        // would prove nothing.
        ASSERT_LT(through, total);
        if (terminal) continue;  // what standard error said stayed in the paused terminal
        // The missing records are the last ones, as lines go out in order. If 20 lines got
        // through, the message has to say 41 records not printed (21 to 61).
        const std::string named = "standard output is not being read: " + std::to_string(total - through) +
                                  " records not printed (" + std::to_string(through + 1) + " to " +
                                  std::to_string(total) + ")";
        EXPECT_TRUE(logger->ErrSays(named)) << named << "\n" << logger->Err();
    }
}

TEST_F(Logger, TheJournalKeepsTheFileUpToDateAfterEveryRecord)
{
    const std::string out = Path("journal.csv");
    auto logger = Start({"--mode", "auto", "--out", out, "--journal"});
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 1; }, 5s))
        << logger->Err();
    // The file's thread and the printer's go at their own pace: the record is in the file
    // moments after it is printed, while the run goes on.
    EXPECT_TRUE(WaitUntil([&] { return RecordLines(out).size() == 1u; }, 2s)) << RecordLines(out).size();
    // The process is still running, so the record reached the file through the journal and not
    // through the save at the end.
    EXPECT_FALSE(logger->Ended());
}

TEST_F(Logger, ARecordFileThatCannotBeWrittenThereEndsTheStartWithStatusOne)
{
    std::ofstream(Path("plain.txt")) << "not a folder\n";
    const std::string locked = Path("locked.csv");
    std::ofstream(locked) << "kept\n";
    chmod(locked.c_str(), 0444);
    const std::string read_only = Path("read-only");
    std::filesystem::create_directory(read_only);
    // Asked once, before the cases, since each probe starts a child and makes and removes a folder
    // in the scratch folder.
    const bool mounts = PrivateMountsWork(folder_);
    const struct {
        std::string out;
        bool read_only;  // a read-only file system is mounted on the folder read_only
        const char *reason;
    } cases[] = {
        {Path("missing/run.csv"), false, "No such file or directory"},
        {Path("plain.txt/run.csv"), false, "Not a directory"},
        {folder_.path(), false, "it is a folder"},
        {locked, false, "it is write-protected"},
        {read_only + "/run.csv", true, "Read-only file system"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        if (c.read_only && !mounts) {
            std::printf("note: no private mount can be made here; a read-only file system is not tried\n");
            continue;
        }
        // The listing before the run, plus the two output files that the first run creates. It is
        // sorted again after the additions because it is compared element by element with a later
        // listing.
        std::vector<std::string> left = folder_.Entries();
        for (const char *name : {"stderr.txt", "stdout.txt"})
            if (std::find(left.begin(), left.end(), name) == left.end()) left.push_back(name);
        std::sort(left.begin(), left.end());
        LoggerWiring wiring;
        // The callback runs in the child between fork and exec, so it holds a plain pointer taken
        // beforehand and allocates nothing. The string read_only has to outlive the LoggerProcess
        // for that. The mount covers the folder for the logger alone; the test still sees an empty
        // one.
        if (c.read_only) wiring.in_child = [at = read_only.c_str()] { return MountTmpfs(at, "size=64k", true); };
        LoggerProcess logger(folder_, {"--device", pty_.slave_path, "--mode", "auto", "--out", c.out}, wiring);
        ASSERT_TRUE(WaitUntil([&] { return logger.Ended(); }, 5s));
        EXPECT_EQ(logger.Status(), 1) << logger.Err();
        EXPECT_TRUE(logger.ErrSays("the record file " + c.out + " cannot be written")) << logger.Err();
        EXPECT_TRUE(logger.ErrSays(c.reason)) << logger.Err();
        // The refusal comes before the meter's line is read, so no records are taken that could
        // not be saved.
        EXPECT_FALSE(logger.ErrSays("reading ")) << logger.Err();
        // The check leaves nothing behind, and the file that was there is untouched.
        EXPECT_EQ(folder_.Entries(), left);
    }
    EXPECT_EQ(FileText(locked), "kept\n");
}

TEST_F(Logger, AJournalThatCannotBeWrittenIsToldOnceAndAgainWhenTheReasonChangesOrItRecovers)
{
    if (!PrivateMountsWork(folder_)) GTEST_SKIP() << "no private mount can be made here";
    // A small file system of the logger's own; the test reaches it through /proc.
    const std::string small = Path("small");
    std::filesystem::create_directory(small);
    const std::string out = small + "/run.csv";
    LoggerWiring wiring;
    wiring.in_child = [at = small.c_str()] { return MountTmpfs(at, "size=64k", false); };
    auto logger = Start({"--mode", "auto", "--out", out, "--journal"}, wiring);
    // The tmpfs exists in the logger's namespace alone, and under its plain path the test would
    // find an empty folder. The root entry of the process in /proc resolves paths as that process
    // sees them. It works while the logger lives, so the files have to be checked before the run
    // ends.
    const std::string seen = "/proc/" + std::to_string(logger->pid()) + "/root" + small;
    unsigned taken = 0;
    // Takes n records one by one, each printed before the next is started. The running count goes
    // on across calls, so odd records are 470.0 nF and even ones 485.0 nF and no two in a row are
    // alike. An ASSERT that fails in here leaves the lambda and not the test.
    const auto take = [&](unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            const size_t want = ++taken;
            ASSERT_TRUE(SendUntil(
                taken % 2 ? kCapacitor : kCapacitorMoved, [&] { return Lines(logger->Out()).size() == want; }, 5s))
                << logger->Err();
        }
    };
    take(1);
    ASSERT_TRUE(WaitUntil([&] { return RecordLines(seen + "/run.csv").size() == 1; }, 5s)) << logger->Err();

    // The messages name the path the logger was given, not the longer one through /proc that the
    // test uses.
    const std::string full = "the record file " + out + " cannot be written: No space left on device";
    const std::string folder = "the record file " + out + " cannot be written: Is a directory";
    const std::string again = "the record file " + out + " is written again";
    // The disk fills up: said once however many records fail.
    ASSERT_TRUE(FillUp(seen + "/filler"));
    // Three records fail for one reason, and the count at the end of the test allows a single
    // message for them.
    take(3);
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays(full); }, 5s)) << logger->Err();
    // Room again, but a folder stands where the file goes: another reason, said once.
    std::filesystem::remove(seen + "/filler");
    // The filler goes first so that space is no longer the obstacle. The file then makes way for a
    // folder of the same name, which leaves exactly one reason to report.
    std::filesystem::remove(seen + "/run.csv");
    std::filesystem::create_directory(seen + "/run.csv");
    take(3);
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays(folder); }, 5s)) << logger->Err();
    // The way is clear: written again, with every record.
    std::filesystem::remove(seen + "/run.csv");
    take(2);
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays(again); }, 5s)) << logger->Err();
    // By now 1 + 3 + 3 + 2 = 9 records have been taken. The six that failed to reach the file have
    // to be in it too, so a recovered journal has to write the whole recording and not just the
    // newest record.
    EXPECT_EQ(RecordLines(seen + "/run.csv").size(), taken);
    take(2);
    // Printed first or written first: the file's thread and the printer's go at their own pace.
    EXPECT_TRUE(WaitUntil([&] { return RecordLines(seen + "/run.csv").size() == taken; }, 2s))
        << RecordLines(seen + "/run.csv").size() << " of " << taken;
    logger->Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 5s));
    EXPECT_EQ(logger->Status(), 0) << logger->Err();
    // Counted after the end of the run, so a message repeated late, or by the final save, would
    // show as well.
    EXPECT_EQ(CountOf(logger->Err(), full), 1u) << logger->Err();
    EXPECT_EQ(CountOf(logger->Err(), folder), 1u) << logger->Err();
    EXPECT_EQ(CountOf(logger->Err(), again), 1u) << logger->Err();
}

// A file size limit (ulimit -f) fails the writes, which are told; it ends nothing.
TEST_F(Logger, AFileSizeLimitFailsTheWritesAndIsTold)
{
    const std::string out = Path("limited.csv");
    LoggerWiring wiring;
    wiring.in_child = [] {
        // Room for what standard error says (a file here too), and a record file of a few records.
        const rlimit limit{1000, 1000};
        // The limit holds for each file by itself, not for their sum. Going past it raises
        // SIGXFSZ, whose default action ends the process; the write fails with "File too large"
        // only when the signal is ignored, blocked or handled, so this test also shows that the
        // logger survives it.
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
    auto logger = Start({"--mode", "auto", "--out", out, "--journal"}, wiring);
    const std::string told = "the record file " + out + " cannot be written: File too large";
    // Progress is read from the record file, because stdout.txt is under the same limit and may
    // stop growing. Each round ends when the file has grown, the failure is told or the process
    // has ended. Forty rounds are a bound, as a few records already pass 1000 bytes.
    for (int r = 0; r < 40 && !logger->ErrSays(told); ++r) {
        const size_t records = RecordLines(out).size();
        ASSERT_TRUE(SendUntil(
            r % 2 ? kCapacitorMoved : kCapacitor,
            [&] { return RecordLines(out).size() > records || logger->ErrSays(told) || logger->Ended(); }, 5s))
            << logger->Err();
    }
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays(told); }, 5s)) << logger->Err();
    EXPECT_FALSE(logger->Ended());
    logger->Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 5s));
    // The recording outlives the failed journal writes, but the save at the end fails too, and
    // records that are not in the file make the run end with status 1.
    EXPECT_EQ(logger->Status(), 1) << logger->Err();
    EXPECT_TRUE(logger->ErrSays("the record file " + out + " was not saved: File too large")) << logger->Err();
}

TEST_F(Logger, ALineThatGoesAwayIsWaitedForAndTheGapNamed)
{
    // The logger is given a link and not the terminal itself, because the terminal opened later
    // may get another path. The link keeps one name for both, as a device name does for an adapter
    // that is plugged in again.
    const std::string link = Path("meter");
    std::filesystem::create_symlink(pty_.slave_path, link);
    auto logger =
        std::make_unique<LoggerProcess>(folder_, std::vector<std::string>{"--device", link, "--mode", "auto"});
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("reading "); }, 5s)) << logger->Err();
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return CountOf(logger->Out(), "\n") == 1; }, 5s))
        << logger->Err();

    // The adapter pulled out: the terminal closes and its name goes.
    CloseMeterPty(&pty_);
    // The terminal is closed first and the name removed after it, so the logger loses its open
    // line and also finds nothing to open again until the link is back.
    std::filesystem::remove(link);
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("is gone at"); }, 5s)) << logger->Err();
    EXPECT_FALSE(logger->Ended());

    // Plugged back under the same name.
    std::string error;
    ASSERT_TRUE(OpenMeterPty(&pty_, &error)) << error;
    std::filesystem::create_symlink(pty_.slave_path, link);
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("is back at"); }, 5s)) << logger->Err();
    EXPECT_TRUE(logger->ErrSays("no records from ")) << logger->Err();
    // Another value than before the gap, so that the new record does not depend on whether auto
    // mode remembers its last one across it.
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
    std::ofstream(plain) << "not a device\n";
    const struct {
        std::string device;
        const char *reason;
    } cases[] = {
        {Path("missing"), "no such device"},
        {plain, "not a serial port"},
        {"/dev/null", "not a serial port"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        LoggerProcess logger(folder_, {"--device", c.device});
        ASSERT_TRUE(WaitUntil([&] { return logger.Ended(); }, 5s));
        EXPECT_EQ(logger.Status(), 1);
        EXPECT_TRUE(logger.ErrSays("cannot open the meter's line: " + c.device + ": " + c.reason)) << logger.Err();
    }
    // A port number names its mapped device.
    setenv("OMBREL_COM7", Path("missing").c_str(), 1);
    // The child gets its environment when it is started in this constructor, so the variable can
    // be removed straight after it and does not reach later runs.
    LoggerProcess logger(folder_, {"--port", "7"});
    unsetenv("OMBREL_COM7");
    ASSERT_TRUE(WaitUntil([&] { return logger.Ended(); }, 5s));
    EXPECT_EQ(logger.Status(), 1);
    EXPECT_TRUE(logger.ErrSays(Path("missing") + ": no such device")) << logger.Err();
}

TEST_F(Logger, BadArgumentsEndWithStatusTwoAndHelpAndVersionWithZero)
{
    // Status 2 stands for arguments that cannot be used and sets these cases apart from a device
    // that cannot be opened, which ends with 1.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string says;  // on standard error for 2, standard output for 0
    } cases[] = {
        {{"--port", "1", "--mode", "sometimes"}, 2, "--mode takes interval, auto or manual"},
        {{"--count"}, 2, "--count needs a value"},
        {{}, 2, "Usage: ombrel-log"},
        {{"--help"}, 0, "Usage: ombrel-log"},
        {{"--version"}, 0, "ombrel-log " OMBREL_VERSION "\n"},
        {{"--port", "1", "--limits", Path("none.txt")},
         2,
         "the limits file cannot be used: Cannot read " + Path("none.txt") + ": No such file or directory"},
        {{"--port", "1", "--limits", Path("garbage.txt")}, 2, "Line 1: \"<html>\" is not key=value."},
        {{"--port", "1", "--limits", Path("off.txt")}, 2, "says sorting=off; nothing would be sorted"},
    };
    std::ofstream(Path("garbage.txt")) << "<html>\n";
    // Apart from its first line this is a complete set of limits, so the refusal can come from
    // sorting=off alone. The files are written after the table, which holds just their paths, and
    // before the first run; none.txt is left out on purpose.
    std::ofstream(Path("off.txt")) << "sorting=off\nquantity=capacitance\nnominal=4.7e-07\nbin1=-1/+1\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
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
    // The next record number still to be seen. For 1, 2, 2, 3 it goes 2, 3, stays at 3 for the
    // repeat and ends at 4, which is right for last = 3. For 1, 3 the 3 is above the expected 2, a
    // gap, and the answer is false at once.
    int next = 1;
    for (const std::string &p : payloads) {
        // The text {"record": is ten characters long, so the number begins at index 10, and stoi
        // stops at the comma after it.
        const int n = std::stoi(p.substr(10));
        if (n == next)
            ++next;
        else if (n > next)
            return false;
    }
    return next == last + 1;
}

// Adds an MQTT broker's side to the fixture. The password reaches the logger through the
// environment of the test process, so it is cleared before and after each test; a value from the
// user's shell, or from a test that stopped early, would otherwise reach the next logger.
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
        // The topic prefix and the bench name together make lab/lcr/b1, under which the tests look
        // for record, reading, run and status. Options in more come last.
        std::vector<std::string> arguments{
            "--mode",  "manual",  "--json",  "--out", Path("manual.csv"), "--mqtt", "127.0.0.1:" + std::to_string(port),
            "--topic", "lab/lcr", "--bench", "b1"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto logger = Start(arguments);
        // On return the meter has been heard, so an Enter typed next takes a record instead of
        // being refused.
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
    TestSubscriber watch(broker.port(), "lab/lcr/b1/#");
    // The subscription has to stand before the logger starts, or the first status and readings
    // could pass unseen and the exact lists below would not match.
    ASSERT_TRUE(watch.WaitSubscribed());
    auto logger = StartManual(broker.port());
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("publishing: connected to 127.0.0.1:"); }, 10s))
        << logger->Err();
    EXPECT_TRUE(logger->ErrSays("records to lab/lcr/b1/record, readings to lab/lcr/b1/reading")) << logger->Err();
    ASSERT_TRUE(SendUntil(
        kCapacitor, [&] { return !watch.Payloads("lab/lcr/b1/reading").empty(); }, 5s));
    logger->Type("\n");
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return !watch.Payloads("lab/lcr/b1/record").empty(); }, 5s));

    // The record on the broker is the record printed with --json, byte for byte.
    EXPECT_EQ(watch.Payloads("lab/lcr/b1/record"), Lines(logger->Out()));
    const std::string reading = watch.Payloads("lab/lcr/b1/reading")[0];
    EXPECT_EQ(reading.rfind(R"({"time":")", 0), 0u) << reading;
    // The text {"time":" is nine characters long, so the time begins at index 9.
    EXPECT_TRUE(IsoTimeAt(reading, 9)) << reading;
    EXPECT_TRUE(reading.ends_with(R"(","mode":"Cp","freq":"1kHz","value":"470.0 nF","si":4.7e-07,"unit":"F",)"
                                  R"("q":83.3,"df":0.012,"theta":-89.3})"))
        << reading;
    EXPECT_EQ(watch.Payloads("lab/lcr/b1/status"), std::vector<std::string>{"online"});
    // The run's header, retained, as the record file will say it.
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return !watch.Payloads("lab/lcr/b1/run").empty(); }, 5s));
    const std::string run = watch.Payloads("lab/lcr/b1/run").back();
    EXPECT_NE(run.find(R"(","end_date":"","end_time":"--:--:--","mode":"Manual","interval":2,"records":1})"),
              std::string::npos)
        << run;
    // The text {"run":" is eight characters long and the time after it 19, from the year to the
    // seconds. The same name has to be in the record, which ties it to this header.
    const std::string named = R"("run":")" + run.substr(8, 19) + '"';  // {"run":"2026-12-17T03:32:24"
    EXPECT_NE(watch.Payloads("lab/lcr/b1/record")[0].find(named), std::string::npos) << run;

    // SIGKILL cannot be caught, so the logger has no chance to say that it is offline. The second
    // status has to come from the broker, which sends the last will when the connection drops.
    logger->Signal(SIGKILL);
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return watch.Payloads("lab/lcr/b1/status").size() == 2; }, 10s));
    EXPECT_EQ(watch.Payloads("lab/lcr/b1/status").back(), "offline");
    // A subscriber that arrives after the logger's death gets what the broker retained. The retain
    // flag marks a message as a stored one, so this shows that newcomers learn of the dead bench
    // too.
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
    logger->Type("\n\n");
    ASSERT_TRUE(watch.WaitFor([](const auto &m) { return m.size() == 2; }, 5s));

    broker.Stop();
    ASSERT_TRUE(
        WaitUntil([&] { return logger->ErrSays("publishing: down: the connection to the broker was lost"); }, 10s))
        << logger->Err();
    EXPECT_TRUE(logger->ErrSays("the records wait for it and the recording goes on"));
    logger->Type("\n\n\n");
    // The three records are printed while the broker is down, so they exist before it returns and
    // can reach it only by being kept and sent later.
    ASSERT_TRUE(WaitUntil([&] { return Lines(logger->Out()).size() == 5; }, 5s)) << logger->Out();

    ASSERT_TRUE(broker.Start()) << broker.Log();
    // The logger and the watcher both have to connect again by themselves, hence the long limit. A
    // record may arrive twice, so the order is checked and not the number of messages.
    ASSERT_TRUE(
        watch.WaitFor([&](const auto &) { return RecordsInOrder(watch.Payloads("lab/lcr/b1/record"), 5); }, 40s))
        << logger->Err();
    logger->CloseInput();
    ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 10s));
    EXPECT_EQ(logger->Status(), 0) << logger->Err();
    EXPECT_EQ(RecordLines(Path("manual.csv")).size(), 5u);
    EXPECT_TRUE(logger->ErrSays("publishing: 5 records sent")) << logger->Err();
}

TEST_F(PublishingLogger, ABrokerThatCannotBeUsedIsToldAndTheRecordingGoesOn)
{
    // This broker asks for a user name and password. The last case gives the right ones and has to
    // connect, which shows that the refusal before it came from the password and not from the
    // broker.
    TestBroker guarded(true);
    ASSERT_TRUE(guarded.Start()) << guarded.Log();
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
        // Set before Start, since the logger gets its environment when it is launched. The other
        // branch removes what an earlier case left behind.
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
        EXPECT_TRUE(WaitUntil([&] { return logger->ErrSays(cases[i].said); }, 10s)) << logger->Err();
        logger->Type("\n");
        // An Enter gives a printed record whatever the state of the connection, so a broker that
        // is missing or refuses does not stop the recording.
        EXPECT_TRUE(WaitUntil([&] { return Lines(logger->Out()).size() == 1; }, 5s)) << logger->Err();
        logger->CloseInput();
        ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 10s));
        EXPECT_EQ(logger->Status(), 0) << logger->Err();
    }
}

TEST_F(PublishingLogger, PublishingSettingsThatCannotWorkEndWithStatusTwoBeforeRecording)
{
    // A good CA certificate, from openssl; the others are checked in the publisher's tests.
    TestBroker tls(false, true);
    std::ofstream(Path("notes.txt")) << "not a certificate\n";
    // Far beyond the limit of 100, and longer than the 65535 bytes that an MQTT string can hold.
    // It also tests that the message gives the length and does not repeat the name.
    const std::string long_bench(70000, 'b');
    const struct {
        std::vector<std::string> arguments;  // after --mqtt 127.0.0.1
        const char *says;
    } cases[] = {
        {{"--topic", "$SYS/lcr"}, "The topic prefix must not begin with $"},
        {{"--topic", "/"}, "The topic prefix must not have an empty level"},
        {{"--topic", "/lab"}, "empty level"},
        {{"--topic", "//"}, "empty level"},
        {{"--topic", "lab//lcr"}, "empty level"},
        {{"--topic", "lab/+"}, "The topic prefix must not hold + or #"},
        {{"--topic", "lab/#"}, "must not hold + or #"},
        {{"--topic", std::string(300, 't')}, "The topic prefix is 300 bytes long; at most 200 are allowed"},
        {{"--topic", "lab", "--bench", "a/b"}, "The bench name must not hold /, + or #"},
        {{"--topic", "lab", "--bench", "b+"}, "must not hold /, + or #"},
        {{"--topic", "lab", "--bench", "b#"}, "must not hold /, + or #"},
        {{"--topic", "lab", "--bench", long_bench}, "The bench name is 70000 bytes long; at most 100 are allowed"},
        {{"--topic", "lab", "--cafile", "/nonexistent/ca.pem"},
         "The CA file /nonexistent/ca.pem cannot be read: No such file or directory"},
        {{"--topic", "lab", "--cafile", folder_.path()}, "is not a file"},
        {{"--topic", "lab", "--cafile", Path("notes.txt")}, "holds no PEM certificate"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The device is the fixture's working terminal, so a run that ends can be put down to the
        // publishing settings alone.
        std::vector<std::string> arguments{"--device", pty_.slave_path, "--mode", "auto", "--mqtt", "127.0.0.1"};
        arguments.insert(arguments.end(), cases[i].arguments.begin(), cases[i].arguments.end());
        LoggerProcess logger(folder_, arguments);
        ASSERT_TRUE(WaitUntil([&] { return logger.Ended(); }, 5s));
        // The error text is cut to 500 characters in the failure messages, so that a logger that
        // did echo the 70000-byte name would not flood the test's output.
        EXPECT_EQ(logger.Status(), 2) << logger.Err().substr(0, 500);
        EXPECT_TRUE(logger.ErrSays("ombrel-log: publishing: ")) << logger.Err().substr(0, 500);
        EXPECT_TRUE(logger.ErrSays(cases[i].says)) << logger.Err().substr(0, 500);
        EXPECT_FALSE(logger.ErrSays("reading ")) << logger.Err().substr(0, 500);
        // Nothing is repeated at length.
        EXPECT_LT(logger.Err().size(), 1000u);
    }
    // The good certificate passes the check: the run starts.
    auto logger = Start({"--mode", "auto", "--mqtt", "127.0.0.1:" + std::to_string(FreeLocalPort()), "--topic", "lab",
                         "--cafile", tls.CaFile()});
    // Start also returns when the process has ended, so the message is checked by itself. The port
    // has no broker behind it, which is enough here: the certificate is checked before any
    // connection is needed.
    EXPECT_TRUE(logger->ErrSays("reading ")) << logger->Err();
}

TEST_F(PublishingLogger, RecordsTheBrokerNeverAcknowledgedAreNamedAtTheEnd)
{
    TestBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Log();
    auto logger = StartManual(broker.port());
    ASSERT_TRUE(WaitUntil([&] { return logger->ErrSays("publishing: connected"); }, 10s)) << logger->Err();
    // The broker hangs: the connection stays up, and nothing is acknowledged any more.
    broker.Pause();
    logger->Type("\n\n");
    ASSERT_TRUE(WaitUntil([&] { return Lines(logger->Out()).size() == 2; }, 5s)) << logger->Err();
    logger->CloseInput();
    // Nobody will acknowledge the two records, so the logger has to give up waiting for the broker
    // within this time.
    ASSERT_TRUE(WaitUntil([&] { return logger->Ended(); }, 10s));
    EXPECT_EQ(logger->Status(), 0) << logger->Err();
    EXPECT_EQ(RecordLines(Path("manual.csv")).size(), 2u);
    EXPECT_TRUE(logger->ErrSays("publishing: 0 records sent; 2 not acknowledged by the broker")) << logger->Err();
    // The connection stayed up throughout, so the records have to be reported as unacknowledged
    // and not as held back by a lost broker.
    EXPECT_FALSE(logger->ErrSays("the broker was away")) << logger->Err();
    broker.Resume();
}
