// ombrel-board end to end with real parts: a real broker, benches that are real ombrel-log
// processes reading meter frames from pseudo-terminals, and the real ombrel-board process,
// asked over HTTP as the page asks it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "board/board_testing.h"
#include "headless/logger_testing.h"
#include "publishing/broker_fixture.h"
#include "runtime/testkit.h"
#include "simulator/frame_encoder.h"
#include "simulator/sim_pty.h"
#include "sorting/example.h"
#include "sorting/sorting.h"

namespace {

using namespace std::chrono_literals;
using board_testing::BoardProcess;
using board_testing::Cards;
using board_testing::Get;
using logger_testing::LoggerProcess;
using logger_testing::WaitUntil;
using nlohmann::json;

// The topic prefix of the board and of each bench, except where a test passes another to
// StartBench or starts a board of its own.
const char kPrefix[] = "lab/lcr";
// A bench name with characters that HTML and query strings treat specially. It has to come back
// from the board unchanged, and requests that carry it go through Encoded.
const char kHostile[] = "<img src=x onerror=alert(1)>";
// Cp 1 kHz at 470.0, 485.0 and 520.0 nF, D .012: BIN 1, BIN 2 and OUT by the example limits.
const char *const kFrames[] = {"20230470028330012:893 ", "20230485028330012:893 ", "20230520028330012:893 "};
// Each value is held this many frames (50 ms apart), so that an Auto run records each.
constexpr int kHeldFrames = 16;

// Percent-encodes a value for a query string, so that the spaces and equals signs in a bench or
// run name do not break the request apart.
std::string Encoded(const std::string &text)
{
    return httplib::detail::encode_query_param(text);
}

// One bench: its meter's pseudo-terminal, its folder, and its ombrel-log once started.
struct Bench {
    std::string name;
    std::vector<std::string> options;  // the record mode and the like
    testkit::TempDir folder;
    // Opened by SetUp before the feeder starts and closed by TearDown after it has ended.
    MeterPty pty;
    // Null until StartBench; Said leaves out a bench that has not been started.
    std::unique_ptr<LoggerProcess> process;

    std::string RecordFile() const { return folder / "run.csv"; }
};

// The floor that the tests share: a broker, three benches with their pseudo-terminals, and a
// thread that feeds all the meters. SetUp starts no bench and no board; each test starts those it
// needs with StartBench and StartBoard, so it decides who is there first. The meters send from the
// beginning, whether or not anything reads them.
class BoardFloor : public testing::Test {
protected:
    // The feeder thread walks benches_ without a lock, so the benches are added and their
    // terminals opened before it starts, and none may be added afterwards.
    void SetUp() override
    {
        ASSERT_TRUE(broker_.Start()) << broker_.Log();
        // Chosen once for the whole test, so that a board started again answers at the same
        // address.
        http_ = FreeLocalPort();
        std::string error;
        ASSERT_TRUE(SaveLimitsFile(board_ / "limits.txt", ExampleCapacitorLimits(), &error)) << error;
        AddBench("b1", {"--mode", "auto", "--limits", board_ / "limits.txt"});
        AddBench("b2", {"--mode", "interval", "--interval", "2"});
        AddBench(kHostile, {"--mode", "auto"});
        for (auto &b : benches_) ASSERT_TRUE(OpenMeterPty(&b->pty, &error)) << error;
        feeder_ = std::thread([this] { Feed(); });
    }
    void TearDown() override
    {
        // The feeder has to be joined before the terminals close, because it writes to them. Each
        // logger goes before its terminal for the same reason, as it reads from it.
        feeding_ = false;
        feeder_.join();
        for (auto &b : benches_) {
            b->process.reset();
            CloseMeterPty(&b->pty);
        }
    }

    void AddBench(const std::string &name, std::vector<std::string> options)
    {
        // Held by pointer, so a Bench stays where it is when the vector grows; it also owns
        // resources that are not to be copied.
        benches_.push_back(std::make_unique<Bench>());
        benches_.back()->name = name;
        benches_.back()->options = std::move(options);
    }

    // Every meter sends a frame every 50 ms, each holding its value for a while.
    void Feed()
    {
        for (unsigned tick = 0; feeding_; ++tick) {
            for (size_t i = 0; i < benches_.size(); ++i) {
                long discarded = 0;
                // The value moves on after 16 ticks of 50 ms, about 0.8 s, and the benches are one
                // step apart: at tick 0 the first sends 470.0 and the second 485.0, at tick 16 the
                // first sends 485.0 and the second 520.0.
                SendToPty(benches_[i]->pty, WireFrame(kFrames[(tick / kHeldFrames + i) % std::size(kFrames)]), 20,
                          &discarded);
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    // Starts the bench's logger on its terminal with its own options first and the publishing ones
    // after them, then waits until it says that it is reading. Options changed in b.options before
    // this call take effect, as the last test of this fixture does.
    void StartBench(Bench &b, const std::string &prefix = kPrefix)
    {
        std::vector<std::string> arguments{"--device", b.pty.slave_path};
        arguments.insert(arguments.end(), b.options.begin(), b.options.end());
        const std::vector<std::string> publishing{
            "--mqtt",      "127.0.0.1:" + std::to_string(broker_.port()), "--topic", prefix, "--bench", b.name, "--out",
            b.RecordFile()};
        arguments.insert(arguments.end(), publishing.begin(), publishing.end());
        b.process = std::make_unique<LoggerProcess>(b.folder, arguments);
        EXPECT_TRUE(WaitUntil([&] { return b.process->ErrSays("reading ") || b.process->Ended(); }, 5s))
            << b.process->Err();
    }

    // Ends a bench's run as Ctrl-C does; its record file is then written.
    void EndBench(Bench &b)
    {
        // The record file is complete only after this, so comparisons with the board's copy come
        // after EndBench. A failed ASSERT here leaves this function but not the test that called
        // it.
        b.process->Signal(SIGINT);
        ASSERT_TRUE(WaitUntil([&] { return b.process->Ended(); }, 10s)) << b.process->Err();
        EXPECT_EQ(b.process->Status(), 0) << b.process->Err();
    }

    // Each board started here has the same database, port and client id. A second one therefore
    // goes on with the archive of the first and takes up its session at the broker, which the
    // restart tests rely on. The earlier board must have ended by then, or the port is still
    // taken.
    std::unique_ptr<BoardProcess> StartBoard()
    {
        auto board = std::make_unique<BoardProcess>(
            board_, std::vector<std::string>{"--mqtt", "127.0.0.1:" + std::to_string(broker_.port()), "--topic",
                                             kPrefix, "--listen", "127.0.0.1:" + std::to_string(http_), "--db",
                                             board_ / "floor.db", "--client-id", "board-under-test"});
        EXPECT_TRUE(WaitUntil([&] { return board->ErrSays("broker: connected") || board->Ended(); }, 10s))
            << board->Err();
        return board;
    }

    // A bench the board does not know yet gives a null card, and its fields are null as well, so a
    // wait may ask for a card before the bench has shown up.
    json Card(const std::string &bench) const { return Cards(http_)[bench]; }

    // What the board and the benches said, for a failure's message.
    std::string Said(const BoardProcess &board) const
    {
        int status = 0;
        const std::string body = Get(http_, "/api/benches", &status);
        std::string said = "/api/benches: " + std::to_string(status) + " " + body + "\nboard:\n" + board.Err();
        for (const auto &b : benches_)
            if (b->process) said += "bench " + b->name + ":\n" + b->process->Err();
        return said;
    }

    // The record file of the bench's latest run, from the board.
    std::string BoardsRecordFile(const Bench &b) const
    {
        const json runs = json::parse(Get(http_, "/api/runs?bench=" + Encoded(b.name)))["runs"];
        // With no run listed yet the answer is empty, which lets a caller that waits for the file
        // keep asking.
        if (runs.empty()) return "";
        return Get(http_, "/api/records.csv?bench=" + Encoded(b.name) + "&run=" + Encoded(runs[0]["run"]));
    }

    // Waits until the board's record file of each bench's ended run is the bench's own.
    void ExpectTheBenchesRecordFiles(const std::vector<Bench *> &benches)
    {
        // The bench's own file is read once, as its run has ended. The board's copy is asked for
        // again and again, because the last records may still be on their way through the broker.
        // The two must be equal byte for byte, so a lost, doubled or reordered record shows.
        for (Bench *b : benches) {
            SCOPED_TRACE(b->name);
            const std::string own = board_testing::FileText(b->RecordFile());
            // Without this check an empty file would equal the empty answer of a board that has no
            // run.
            ASSERT_NE(own.find("Time,Mode,Freq.,Value,Q,DF,Theta\r\n"), std::string::npos) << own;
            EXPECT_TRUE(WaitUntil([&] { return BoardsRecordFile(*b) == own; }, 10s)) << "the bench's:\n"
                                                                                     << own << "the board's:\n"
                                                                                     << BoardsRecordFile(*b);
        }
    }

    static size_t RecordsIn(const std::string &file)
    {
        const size_t header = file.find("Time,Mode,Freq.,Value,Q,DF,Theta\r\n");
        size_t lines = 0;
        // Counts line ends from the header's own onwards and takes that one off at the end: a
        // header and three records have four line ends, giving 3. The header must be in the file;
        // otherwise the subtraction wraps around from 0.
        for (size_t at = file.find("\r\n", header); at != std::string::npos; at = file.find("\r\n", at + 2)) ++lines;
        return lines - 1;
    }

    TestBroker broker_;
    int http_ = 0;
    testkit::TempDir board_;
    std::vector<std::unique_ptr<Bench>> benches_;
    // Atomic because the test's thread clears it while the feeder reads it.
    std::atomic<bool> feeding_{true};
    std::thread feeder_;
};

}  // namespace

TEST_F(BoardFloor, EveryBenchIsLiveOnThePageAndEachRunComesBackAsItsRecordFile)
{
    auto board = StartBoard();
    for (auto &b : benches_) StartBench(*b);
    // Every bench shows, online, with its live reading and its first records.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const json cards = Cards(http_);
            for (auto &b : benches_) {
                if (!cards.contains(b->name)) return false;
                const json &card = cards[b->name];
                // Two records are asked for, so that the checks on the tally further down have
                // something to count.
                if (card["status"] != "online" || card["reading"].is_null() || card["run_records"] < 2) return false;
            }
            return true;
        },
        20s))
        << Said(*board);
    const json b1 = Card("b1");
    // Safe to compare at any moment, since mode and frequency are the same in all three frames;
    // only the value changes.
    EXPECT_EQ(b1["reading"]["mode"], "Cp");
    EXPECT_EQ(b1["reading"]["freq"], "1kHz");
    // b1 sorts: its records are judged and counted.
    EXPECT_EQ(b1["sorting"], true);
    EXPECT_GE(b1["tally"]["judged"].get<int>(), 2);
    EXPECT_NE(b1["last_result"], "");
    EXPECT_EQ(Card("b2")["sorting"], false);
    EXPECT_EQ(Card("b2")["run"]["mode"], "Interval");
    // The hostile name is a bench like any other.
    EXPECT_EQ(Card(kHostile)["name"], kHostile);

    // The page follows: the records go on, and the event stream brings each change.
    const int before = Card("b2")["run_records"];
    // Interval records do not depend on a change of value, so the count of b2 must go up within
    // the wait.
    EXPECT_TRUE(WaitUntil([&] { return Card("b2")["run_records"] > before; }, 5s));
    std::string received;
    httplib::Client client("127.0.0.1", http_);
    const auto start = std::chrono::steady_clock::now();
    // The event stream does not end by itself. Returning false from the receiver ends the request,
    // either once a snapshot and a bench event have both come or when data arrives after 5 s.
    client.Get("/events", [&](const char *data, size_t size) {
        received.append(data, size);
        const bool snapshot = received.find("event: snapshot") != std::string::npos;
        const bool change = received.find("event: bench\ndata: {") != std::string::npos;
        return !(snapshot && change) && std::chrono::steady_clock::now() - start < 5s;
    });
    EXPECT_NE(received.find("event: bench\ndata: {"), std::string::npos) << received.substr(0, 300);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // All runs end first, so that the files compared below no longer grow.
    for (auto &b : benches_) EndBench(*b);
    std::vector<Bench *> all;
    for (auto &b : benches_) all.push_back(b.get());
    ExpectTheBenchesRecordFiles(all);
    const size_t records = RecordsIn(board_testing::FileText(benches_[0]->RecordFile()));
    const json runs = json::parse(Get(http_, "/api/runs?bench=b1"))["runs"];
    ASSERT_EQ(runs.size(), 1u);
    // The same number is checked at three places: the lines of the bench's file, the board's list
    // of runs and the archived count on the card.
    EXPECT_EQ(runs[0]["records"], records);
    EXPECT_EQ(Card("b1")["archived"], records);
}

TEST_F(BoardFloor, ABenchKilledShowsOfflineWithinSeconds)
{
    auto board = StartBoard();
    StartBench(*benches_[0]);
    StartBench(*benches_[1]);
    ASSERT_TRUE(WaitUntil([&] { return Card("b1")["status"] == "online" && Card("b2")["status"] == "online"; }, 10s))
        << Cards(http_).dump(1);
    // SIGKILL leaves the logger no chance to publish that it is ending, so the board has to learn
    // of it in another way.
    benches_[0]->process->Signal(SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return Card("b1")["status"] == "offline"; }, 10s)) << Cards(http_).dump(1);
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);
    EXPECT_EQ(Card("b1")["since_as_of"], false);
    // The loss of one bench must not touch the card of another.
    EXPECT_EQ(Card("b2")["status"], "online");
}

// Ends the board twice in the middle of the same runs, first in order and then by force, and
// compares the archive with the benches' files only at the end. Any record lost or archived twice
// in either gap would make the files differ.
TEST_F(BoardFloor, ABoardEndedOrKilledDuringARunArchivesEveryRecordOnce)
{
    auto board = StartBoard();
    Bench &b1 = *benches_[0];
    Bench &b2 = *benches_[1];
    StartBench(b1);
    StartBench(b2);
    // The second round works on the board that the first one started again, so its wait also shows
    // that the new board counts the runs that were already under way.
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        ASSERT_TRUE(WaitUntil([&] { return Card("b1")["run_records"] >= 2 && Card("b2")["run_records"] >= 2; }, 15s))
            << Cards(http_).dump(1);
        board->Signal(signal);
        ASSERT_TRUE(WaitUntil([&] { return board->Ended(); }, 10s));
        if (signal == SIGTERM) {
            EXPECT_EQ(board->Status(), 0) << board->Err();
            EXPECT_TRUE(board->ErrSays("ending (SIGTERM)")) << board->Err();
        }
        // The benches record on while the board is away; the broker keeps their records.
        const std::string away = board_testing::FileText(b2.folder / "stdout.txt");
        // Waits until b2 has written more to its standard output with no board running, so that at
        // least part of the run falls in the gap. Starting the board sooner could leave nothing
        // for the broker to keep.
        ASSERT_TRUE(
            WaitUntil([&] { return board_testing::FileText(b2.folder / "stdout.txt").size() > away.size(); }, 10s));
        board = StartBoard();
    }
    EndBench(b1);
    EndBench(b2);
    ExpectTheBenchesRecordFiles({&b1, &b2});
    // Counted once each on the cards as well.
    for (Bench *b : {&b1, &b2}) {
        const size_t records = RecordsIn(board_testing::FileText(b->RecordFile()));
        // Records delivered again after a restart must not be counted again on the card.
        EXPECT_EQ(Card(b->name)["run_records"], records) << b->name;
        EXPECT_EQ(Card(b->name)["archived"], records) << b->name;
    }
}

TEST_F(BoardFloor, ARecordIsAcknowledgedToTheBrokerOnlyOnceTheArchiveHasIt)
{
    auto board = StartBoard();
    Bench &b2 = *benches_[1];
    StartBench(b2);
    ASSERT_TRUE(WaitUntil([&] { return Card("b2")["archived"] >= 1; }, 10s)) << Said(*board);
    // Another program holds the archive's write lock: the next record reaches the board but
    // not the archive, and the board is killed meanwhile.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open((board_ / "floor.db").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without a change to the database. From
    // here on no other connection can write until the ROLLBACK.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Taken after the lock, so the archived count can no longer move and may be compared for
    // equality below.
    const json before = Card("b2");
    ASSERT_TRUE(WaitUntil([&] { return Card("b2")["run_records"] > before["run_records"]; }, 10s)) << Said(*board);
    // The record shows on the live card while the archive stands still: the state in which an
    // early acknowledgement would lose it.
    EXPECT_EQ(Card("b2")["archived"], before["archived"]);
    // SIGKILL, so that the board cannot write the waiting record on its way out.
    board->Signal(SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return board->Ended(); }, 10s));
    // The lock has to be gone before the next board starts, which must be able to write to the
    // same file.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The broker gives the record again to the board that comes back.
    board = StartBoard();
    EndBench(b2);
    // Had the record been acknowledged when it arrived, the broker would not send it again and the
    // board's file would be one line short.
    ExpectTheBenchesRecordFiles({&b2});
}

TEST_F(BoardFloor, ABrokerAwayIsShownAndTheRecordsArriveWhenItIsBack)
{
    auto board = StartBoard();
    Bench &b2 = *benches_[1];
    StartBench(b2);
    ASSERT_TRUE(WaitUntil([&] { return Card("b2")["run_records"] >= 1; }, 10s)) << Cards(http_).dump(1);
    broker_.Stop();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string body = Get(http_, "/api/benches");
            // The body is tested before it is parsed, since json::parse throws on an empty text.
            return !body.empty() && json::parse(body)["broker"]["state"] == "down";
        },
        5s));
    EXPECT_EQ(json::parse(Get(http_, "/api/benches"))["broker"]["brief"], "connection lost");
    EXPECT_TRUE(board->ErrSays("broker: down: the connection to the broker at 127.0.0.1:")) << board->Err();
    // The page still answers while the broker is away.
    EXPECT_FALSE(Get(http_, "/").empty());
    // Longer than b2's interval of 2 s, so a record falls due while the broker is away.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(broker_.Start()) << broker_.Log();
    ASSERT_TRUE(
        WaitUntil([&] { return json::parse(Get(http_, "/api/benches"))["broker"]["state"] == "connected"; }, 40s))
        << board->Err();
    // The bench is ended only with the broker back, and its whole file is then expected from the
    // board, the records of the outage included.
    EndBench(b2);
    ExpectTheBenchesRecordFiles({&b2});
}

// Needs no bench: what counts is how the board itself behaves when the broker stops answering. It
// has to find out by itself, keep serving meanwhile and still end promptly.
TEST_F(BoardFloor, AHungBrokerHoldsNothingUpAndIsShownDown)
{
    auto board = StartBoard();
    broker_.Pause();
    // The page answers at once all the while.
    const auto paused = std::chrono::steady_clock::now();
    std::string shown;
    // Asks every 200 ms until the board shows the broker as down, for 30 s at most. Each answer is
    // timed on its own, so a page held up at any point of the wait is noticed, not just at its
    // end.
    while (shown != "down" && std::chrono::steady_clock::now() - paused < 30s) {
        const auto asked = std::chrono::steady_clock::now();
        const std::string body = Get(http_, "/api/benches");
        ASSERT_FALSE(body.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        shown = json::parse(body)["broker"]["state"];
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(shown, "down") << board->Err();
    // An end asked for meanwhile does not wait for the broker.
    board->Signal(SIGTERM);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return board->Ended(); }, 10s));
    // Half of the wait above: an end that comes but takes longer than 5 s fails too.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(board->Status(), 0) << board->Err();
    // Let go only after the board has ended, so that its end was reached with the broker still
    // paused.
    broker_.Resume();
}

TEST_F(BoardFloor, ABoardGivenAnotherPrefixDropsTheSubscriptionsOfTheOldOne)
{
    // The broker keeps the session of the board's client id, subscriptions and all.
    const auto run = [&](const char *prefix) {
        // Differs from StartBoard in the prefix and in a client id of its own, and leaves the
        // waiting to the caller. Both boards of this test share the id, so the second meets the
        // session of the first.
        return std::make_unique<BoardProcess>(
            board_, std::vector<std::string>{"--mqtt", "127.0.0.1:" + std::to_string(broker_.port()), "--topic", prefix,
                                             "--listen", "127.0.0.1:" + std::to_string(http_), "--db",
                                             board_ / "floor.db", "--client-id", "moved-board"});
    };
    auto old = run("old/floor");
    ASSERT_TRUE(WaitUntil([&] { return old->ErrSays("broker: connected"); }, 10s)) << old->Err();
    old->Signal(SIGTERM);
    // The first board must be gone before the second starts, as they use the same port, database
    // and client id.
    ASSERT_TRUE(WaitUntil([&] { return old->Ended(); }, 10s));
    Bench &b1 = *benches_[0];
    b1.options = {"--mode", "auto"};
    // The bench publishes under the old prefix while no board runs, so the broker has messages
    // that match the old subscriptions when the second board connects.
    StartBench(b1, "old/floor");
    auto moved = run(kPrefix);
    // The + stands for one topic level, here the bench, so one line for each leaf covers all
    // benches of the old prefix.
    for (const char *leaf : {"status", "reading"}) {
        EXPECT_TRUE(WaitUntil(
            [&] { return moved->ErrSays(std::string("broker: unsubscribed from old/floor/+/") + leaf); }, 10s))
            << moved->Err();
    }
    // Nothing published under the old prefix may make a card, even if the broker still delivers
    // it.
    EXPECT_TRUE(Cards(http_).empty());
}

namespace {

// A port this test holds open, as another program would.
class TakenPort {
public:
    TakenPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        // The port is left at 0, which makes the system choose a free one; getsockname then tells
        // which. If a step fails, port_ stays 0.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(fd_, 1) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    // The port stays taken for as long as the object lives, so it must outlive the boards that are
    // to find it in use.
    ~TakenPort() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

}  // namespace

TEST(BoardProgram, EndsWithItsStatusAndSaysWhy)
{
    testkit::TempDir folder;
    TakenPort taken;
    // A port with no broker behind it: these cases are to end by themselves before a broker
    // matters.
    const std::string nobody = "127.0.0.1:" + std::to_string(FreeLocalPort());
    const std::string db = folder / "floor.db";
    // The cases show the program's exit statuses: 0 when it only prints help or its version, 2 for
    // arguments it does not accept, a certificate file that is not there included, and 1 when the
    // arguments are accepted but the port or the database cannot be opened.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string says;  // on standard output for status 0, else on standard error
    } cases[] = {
        {{"--help"}, 0, "Usage: ombrel-board --mqtt HOST[:PORT] --topic PREFIX --db FILE"},
        {{"--version"}, 0, "ombrel-board 1.0"},
        {{}, 2, "ombrel-board: name the broker with --mqtt HOST[:PORT]\nUsage:"},
        {{"--mqtt", nobody, "--topic", "lab/+", "--db", db}, 2, "must not hold + or #"},
        {{"--mqtt", nobody, "--topic", "lab", "--db", db, "--cafile", folder / "none.pem"}, 2, "none.pem"},
        {{"--mqtt", nobody, "--topic", "lab", "--db", db, "--listen", "127.0.0.1:" + std::to_string(taken.port())},
         1,
         "ombrel-board: cannot listen on 127.0.0.1:" + std::to_string(taken.port()) + ": Address already in use\n"},
        {{"--mqtt", nobody, "--topic", "lab", "--db", folder / "missing/floor.db"}, 1, "cannot be opened"},
        {{"--mqtt", nobody, "--topic", "lab", "--db", folder.path()}, 1, "it is a folder"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Puts the index of the case into a failure's message.
        SCOPED_TRACE(i);
        const auto &c = cases[i];
        BoardProcess board(folder, c.arguments);
        ASSERT_TRUE(WaitUntil([&] { return board.Ended(); }, 10s)) << board.Err();
        EXPECT_EQ(board.Status(), c.status) << board.Err();
        const std::string said = c.status == 0 ? board.Out() : board.Err();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

TEST(BoardProgram, ServesEveryoneOnlyWhenToldAndCarriesOnWithoutABroker)
{
    testkit::TempDir folder;
    const int http = FreeLocalPort();
    // Nothing listens on the broker's port.
    BoardProcess board(folder, {"--mqtt", "127.0.0.1:" + std::to_string(FreeLocalPort()), "--topic", "lab", "--db",
                                folder / "floor.db", "--listen", "0.0.0.0:" + std::to_string(http)});
    ASSERT_TRUE(WaitUntil([&] { return board.ErrSays("broker: down") || board.Ended(); }, 10s)) << board.Err();
    EXPECT_TRUE(board.ErrSays("warning: the page is served on 0.0.0.0, which other machines may reach: anyone who "
                              "can reach it sees every bench's readings and records (there is no login)"))
        << board.Err();
    // Parsed at once: the page has to be served even though the broker was never reached.
    const json snapshot = json::parse(Get(http, "/api/benches"));
    EXPECT_EQ(snapshot["broker"]["state"], "down");
    EXPECT_EQ(snapshot["broker"]["brief"], "refused");
    EXPECT_TRUE(snapshot["benches"].empty());
    board.Signal(SIGINT);
    const auto asked = std::chrono::steady_clock::now();
    // The first board ends here before the second one below opens the same database.
    ASSERT_TRUE(WaitUntil([&] { return board.Ended(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    EXPECT_EQ(board.Status(), 0) << board.Err();
    EXPECT_TRUE(board.ErrSays("ending (SIGINT)")) << board.Err();

    // Without --listen, this machine only: nothing else is said.
    BoardProcess local(folder, {"--mqtt", "127.0.0.1:1", "--topic", "lab", "--db", folder / "floor.db"});
    ASSERT_TRUE(WaitUntil([&] { return local.ErrSays("the page is at ") || local.Ended(); }, 10s)) << local.Err();
    // The default port may be in use by another program on the machine, so a refusal to listen is
    // accepted as well. Either way no warning may appear.
    EXPECT_TRUE(local.ErrSays("the page is at http://127.0.0.1:8180/") || local.ErrSays("cannot listen on"))
        << local.Err();
    EXPECT_FALSE(local.ErrSays("warning")) << local.Err();
}

TEST(BoardProgram, LogsInOverTlsAndShowsWhyABrokerRefusesIt)
{
    TestBroker broker(true, true);
    ASSERT_TRUE(broker.Start()) << broker.Log();
    testkit::TempDir folder;
    const std::string where = "127.0.0.1:" + std::to_string(broker.port());
    // In the second case the environment holds a wrong password and --password the right one, so
    // it connects only if the option wins. A null brief, as in the case without TLS, leaves the
    // wording unchecked and looks at the state alone.
    const struct {
        std::vector<std::string> arguments;
        const char *password_variable;  // $OMBREL_MQTT_PASSWORD, null for none
        const char *state;
        const char *brief;
    } cases[] = {
        {{"--user", kBrokerUser, "--cafile", broker.CaFile()}, kBrokerPassword, "connected", ""},
        {{"--user", kBrokerUser, "--password", kBrokerPassword, "--cafile", broker.CaFile()}, "wrong", "connected", ""},
        {{"--user", kBrokerUser, "--password", "wrong", "--cafile", broker.CaFile()}, nullptr, "down", "login refused"},
        {{"--user", kBrokerUser, "--password", kBrokerPassword}, nullptr, "down", nullptr},  // no TLS
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto &c = cases[i];
        // A new port for each case, so that an answer cannot come from the board of the case
        // before.
        const int http = FreeLocalPort();
        std::vector<std::string> arguments{"--mqtt",   where,
                                           "--topic",  "lab",
                                           "--db",     folder / "floor.db",
                                           "--listen", "127.0.0.1:" + std::to_string(http)};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Set just before the board is started, which inherits it, and removed right after, so
        // that the next case does not see it.
        if (c.password_variable) setenv("OMBREL_MQTT_PASSWORD", c.password_variable, 1);
        BoardProcess board(folder, arguments);
        unsetenv("OMBREL_MQTT_PASSWORD");
        json shown;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string body = Get(http, "/api/benches");
                // An empty body means that the page is not being served yet; the wait goes on.
                if (body.empty()) return false;
                // Kept outside the lambda, so that the last state seen is in the message when the
                // wait fails.
                shown = json::parse(body)["broker"];
                return shown["state"] == c.state && (!c.brief || shown["brief"] == c.brief);
            },
            15s))
            << shown.dump() << board.Err();
    }
}
