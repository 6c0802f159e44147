// The board's web server over real HTTP, with a real archive behind it: the page's files,
// the queries and every way a query can be wrong, the record file of a run, and the event
// stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "board/floor.h"
#include "board/intake.h"
#include "board/server.h"
#include "publishing/broker_fixture.h"
#include "publishing/message.h"
#include "runtime/testkit.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The records and the run's header both carry this start, which is what ties them together; it is
// also the value a run= query has to give.
const char kRun[] = "2026-12-17T03:32:24";
// Markup, spaces, '=' and parentheses in a bench name: it has to survive the query and the JSON
// unchanged, and to be made harmless in a file name.
const char kHostile[] = "<img src=x onerror=alert(1)>";

// The record's number also sets its second: n = 1 gives 03:32:27, n = 3 gives 03:32:29. Keep n at
// 33 or less, or the second passes 59.
std::string RecordMessage(unsigned long n, const std::string &run)
{
    char seconds[8];
    std::snprintf(seconds, sizeof seconds, "%02lu", 26 + n);
    MessageFields f;
    f.record = n;
    // The offset fixes the instant, so the range queries find the same records whatever the time
    // zone of the machine running the tests.
    f.time = std::string("2026-12-17T03:32:") + seconds + "+01:00";
    f.mode = "Cp";
    f.freq = "1kHz";
    f.value = "470.0 nF";
    f.q = "83.3";
    f.df = ".012";
    f.theta = "-89.3";
    f.run = run;
    f.row = std::string("03:32:") + seconds + ",Cp,1kHz,470.0 nF,83.3,.012,-89.3";
    return MessageJson(f);
}

// Gives every test its own archive, live state and running server, filled with the same two
// benches. The messages go in through the intake, so the floor and the archive hold what published
// messages would leave there.
class BoardServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        archive_ = Archive::Open(folder_ / "floor.db", &error);
        // A fatal failure here ends SetUp and keeps the test body from running, so nothing below
        // meets a null archive.
        ASSERT_TRUE(archive_) << error;
        // Three records of one run of b1, and the run's header; a bench with a hostile name.
        for (unsigned long n = 1; n <= 3; ++n) Take("b1", "record", RecordMessage(n, kRun));
        // The header agrees with the records above: they lie at 03:32:27 to 03:32:29, within the
        // run's 24 to 30, and there are three of them.
        RunFields run;
        run.run = kRun;
        run.start_date = "2026-12-17";
        run.start_time = "03:32:24";
        run.end_date = "2026-12-17";
        run.end_time = "03:32:30";
        run.mode = "Interval";
        run.interval = 2;
        run.records = 3;
        Take("b1", "run", RunJson(run));
        Take(kHostile, "record", RecordMessage(1, kRun));
        // Take is given no archive; this call is what writes the messages to it, so it has to come
        // before any test queries records or runs.
        ASSERT_TRUE(intake_.Store(*archive_, std::chrono::steady_clock::now()));
        settings_.port = FreeLocalPort();
        // Two streams are few enough for a test to fill; the number also shows up in the text of
        // the refusal.
        settings_.streams = 2;
        server_ = std::make_unique<BoardServer>(&floor_, archive_.get());
        ASSERT_TRUE(server_->Start(settings_, &error)) << error;
    }

    void Take(const std::string &bench, const char *leaf, const std::string &payload)
    {
        // The intake answers an accepted message with an empty text, so a refused one prints its
        // reason here.
        EXPECT_EQ(intake_.Take("lab/" + bench + "/" + leaf, payload, false, 1000), "");
    }

    httplib::Client Client() const
    {
        httplib::Client client("127.0.0.1", settings_.port);
        // Bounds how long a failing test can hang. It is shorter than the default heartbeat of 15
        // s, so a stream test has to cause an event itself rather than wait for a quiet stream's
        // comment.
        client.set_read_timeout(5, 0);
        return client;
    }

    // The order of these members matters, as they are destroyed from the last to the first: the
    // server stops and joins its threads while the floor and archive it points to still exist, and
    // the folder goes after the archive whose file it holds.
    testkit::TempDir folder_;
    std::unique_ptr<Archive> archive_;
    Floor floor_;
    Intake intake_{"lab", &floor_, [](const std::string &) {}};
    ServerSettings settings_;
    std::unique_ptr<BoardServer> server_;
};

// Percent-encodes a name for a query; the spaces and '=' of kHostile would otherwise break up the
// request. The function comes from the library's internal namespace, so a new version of the
// library may move it.
std::string Encoded(const std::string &text)
{
    return httplib::detail::encode_query_param(text);
}

}  // namespace

TEST_F(BoardServerTest, ServesThePageItselfWithItsSecurityHeaders)
{
    const struct {
        const char *path;
        const char *type;
        // A text the file has to hold, which shows that the path gives the right file and not just
        // any file of that type.
        const char *holds;
    } files[] = {
        {"/", "text/html; charset=utf-8", "<script src=\"/board.js\""},
        {"/board.js", "text/javascript; charset=utf-8", "new EventSource('/events')"},
        {"/board.css", "text/css; charset=utf-8", ".card"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.path);
        const auto answer = Client().Get(f.path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("Content-Type"), f.type);
        EXPECT_EQ(answer->get_header_value("Content-Security-Policy"), "default-src 'self'");
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_NE(answer->body.find(f.holds), std::string::npos);
        // Nothing comes from elsewhere (the one address is SVG's name), and no markup is
        // made of texts.
        size_t addresses = 0;
        // Looks at each place where "http" occurs, https included, and counts those that do not go
        // on as SVG's name; 26 is the length of that name.
        for (size_t at = answer->body.find("http"); at != std::string::npos; at = answer->body.find("http", at + 1))
            addresses += answer->body.compare(at, 26, "http://www.w3.org/2000/svg") == 0 ? 0 : 1;
        EXPECT_EQ(addresses, 0u);
        EXPECT_EQ(answer->body.find("innerHTML"), std::string::npos);
        EXPECT_EQ(answer->body.find("outerHTML"), std::string::npos);
        EXPECT_EQ(answer->body.find("insertAdjacentHTML"), std::string::npos);
    }
    const auto index = Client().Get("/");
    ASSERT_TRUE(index);
    // The policy default-src 'self' makes browsers refuse inline scripts, so one in the page would
    // silently not run.
    EXPECT_EQ(index->body.find("<script>"), std::string::npos);
    const auto missing = Client().Get("/nothing/here");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    // The default headers go out with errors too, not just with the page's files.
    EXPECT_EQ(missing->get_header_value("X-Content-Type-Options"), "nosniff");
}

TEST_F(BoardServerTest, AQueryThatDoesNotFitIsAnsweredWithItsReason)
{
    const std::string b1 = "bench=b1";
    // The server checks the bench first, then to, then from, then the limit, and stops at the
    // first fault. So each case is right up to the fault it is about: 101 bytes is one over the
    // longest name, 30001 one over the largest limit, and 09:00:00 is a well-formed start that no
    // run has.
    const struct {
        std::string path;
        const char *reason;  // a part of the answer
    } cases[] = {
        {"/api/records", "name the bench: bench=NAME"},
        {"/api/records?bench=", "a bench name is 1 to 100 bytes long"},
        {"/api/records?bench=" + std::string(101, 'x'), "a bench name is 1 to 100 bytes long"},
        {"/api/records?bench=b9", "there is no bench of that name"},
        {"/api/records?" + b1 + "&from=yesterday", "from is no time"},
        {"/api/records?" + b1 + "&from=0&to=2026-13-01T00:00", "to is no time"},
        {"/api/records?" + b1 + "&from=2000&to=1000", "from is after to"},
        {"/api/records?" + b1 + "&from=0&limit=0", "limit is a number of records from 1 to 30000"},
        {"/api/records?" + b1 + "&from=0&limit=30001", "limit is"},
        {"/api/records?" + b1 + "&from=0&limit=10x", "limit is"},
        {"/api/records.csv?" + b1 + "&run=yesterday", "run is a run's start"},
        {"/api/records.csv?" + b1 + "&run=2026-12-17T09:00:00", "the bench has no run that started"},
        {"/api/records.csv?" + b1 + "&run=" + kRun + "&from=0", "give either run or from and to"},
        {"/api/records.csv?" + b1 + "&from=2&to=1", "from is after to"},
        {"/api/runs", "name the bench"},
        {"/api/runs?bench=nobody", "there is no bench of that name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = Client().Get(c.path);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        // The server's error handler leaves an answer that already has a body alone; otherwise its
        // general text would replace the reason.
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_NE(answer->body.find(c.reason), std::string::npos) << answer->body;
    }
}

TEST_F(BoardServerTest, AnswersTheBenchesTheirRecordsAndRuns)
{
    const auto benches = Client().Get("/api/benches");
    ASSERT_TRUE(benches);
    const json snapshot = json::parse(benches->body);
    ASSERT_EQ(snapshot["benches"].size(), 2u);
    EXPECT_EQ(snapshot["benches"][0]["name"], kHostile);  // '<' sorts before 'b'
    EXPECT_EQ(snapshot["benches"][1]["run_records"], 3);

    // Both ends of a range count: 1797474748 is 03:32:28+01:00, so that second alone gives record
    // 2. %2B stands for '+', which a query would decode as a space. For limit=2 the server asks
    // the archive for three records, drops the third and reports it as more.
    const struct {
        std::string query;
        size_t count;
        bool more;
    } ranges[] = {
        {"&from=2026-12-17T03:32:27%2B01:00&to=2026-12-17T03:32:29%2B01:00", 3, false},
        {"&from=1797474748&to=1797474748", 1, false},
        {"&from=0&limit=2", 2, true},
        {"&from=0&to=1000", 0, false},
    };
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.query);
        const auto answer = Client().Get("/api/records?bench=b1" + r.query);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        const json records = json::parse(answer->body);
        EXPECT_EQ(records["records"].size(), r.count);
        EXPECT_EQ(records["more"], r.more);
    }
    // Records come oldest first, so this is record 1, at second 26 + 1 = 27.
    const json one = json::parse(Client().Get("/api/records?bench=b1&from=0")->body)["records"][0];
    EXPECT_EQ(one["record"], 1);
    EXPECT_EQ(one["row_time"], "03:32:27");
    EXPECT_EQ(one["value"], "470.0 nF");
    EXPECT_EQ(one["run"], kRun);

    // No run message was taken for this bench, so the test looks at the status and the name given
    // back, not at the list.
    const auto hostile = Client().Get("/api/runs?bench=" + Encoded(kHostile));
    ASSERT_TRUE(hostile);
    EXPECT_EQ(hostile->status, 200);
    EXPECT_EQ(json::parse(hostile->body)["bench"], kHostile);
    const json runs = json::parse(Client().Get("/api/runs?bench=b1")->body)["runs"];
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["mode"], "Interval");
    EXPECT_EQ(runs[0]["records"], 3);
}

TEST_F(BoardServerTest, TheRecordFileOfARunIsTheArchivesWithASafeName)
{
    const auto answer = Client().Get(std::string("/api/records.csv?bench=b1&run=") + kRun);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    // The name is the bench, '-' and the run's start, with each ':' turned into '_'.
    EXPECT_EQ(answer->get_header_value("Content-Disposition"), "attachment; filename=\"b1-2026-12-17T03_32_24.csv\"");
    // Reads through the same archive connection as the server but without the server's lock, which
    // works because no request is under way here. 1LL << 40 seconds lies tens of thousands of
    // years ahead, so the range has no real end.
    std::vector<ArchivedRecord> records = archive_->Records("b1", 0, 1LL << 40, 100);
    EXPECT_EQ(answer->body, RecordFileOf(records, archive_->Run("b1", kRun)));
    // The comparison above would also pass if RecordFileOf left the rows out; this looks for the
    // row of record 3 itself, with its CRLF.
    EXPECT_NE(answer->body.find("03:32:29,Cp,1kHz,470.0 nF,83.3,.012,-89.3\r\n"), std::string::npos);

    const auto hostile = Client().Get("/api/records.csv?bench=" + Encoded(kHostile) + "&from=0");
    ASSERT_TRUE(hostile);
    ASSERT_EQ(hostile->status, 200);
    const std::string disposition = hostile->get_header_value("Content-Disposition");
    // Without run= the name ends in the range's two times, and the second is the moment of the
    // request, so just the start is compared.
    EXPECT_EQ(disposition.rfind("attachment; filename=\"_img_src_x_onerror_alert_1__-", 0), 0u) << disposition;
    EXPECT_EQ(disposition.find_first_of("<>/()", 0), std::string::npos) << disposition;
}

TEST_F(BoardServerTest, TheEventStreamStartsWithEverythingAndFollowsEachChange)
{
    std::string received;
    bool changed = false;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration delay{};
    // Get runs this receiver on the test's own thread, so the variables need no lock. Data may
    // arrive cut anywhere, hence the search in all that was received so far; returning false
    // closes the stream.
    const auto answer = Client().Get("/events", [&](const char *data, size_t size) {
        received.append(data, size);
        if (!changed && received.find("event: snapshot\n") != std::string::npos) {
            changed = true;
            LiveReading reading;
            reading.value = "123.4 nF";
            // Made once the snapshot has arrived, so the new value can reach the page only as a
            // later event. It is the first event of b1 on this stream, so coalescing does not hold
            // it back.
            floor_.Reading("b1", reading, 2000);
            delay = std::chrono::steady_clock::now() - started;
        }
        // Done once the change has come.
        return received.find("123.4 nF") == std::string::npos;
    });
    EXPECT_EQ(received.rfind("retry: 3000\n\nevent: snapshot\ndata: {", 0), 0u) << received.substr(0, 80);
    const size_t bench = received.find("event: bench\ndata: {");
    ASSERT_NE(bench, std::string::npos) << received;
    // 19 is the length of "event: bench\ndata: ", so the text starts at the '{' and runs to the
    // end of that line.
    const std::string data = received.substr(bench + 19, received.find('\n', bench + 19) - bench - 19);
    const json card = json::parse(data);
    EXPECT_EQ(card["name"], "b1");
    EXPECT_EQ(card["reading"]["value"], "123.4 nF");
    // A bench event leaves the trend out when it did not change.
    EXPECT_FALSE(card.contains("trend"));
    // Leaves out the time before the change was made: what counts is how soon the event follows
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - started - delay, 1s);
}

TEST_F(BoardServerTest, ReadingsManyTimesASecondComeAsAFewEventsAndTheNewestWins)
{
    std::atomic<bool> done{false};
    std::thread bench([&] {
        // 400 turns of at least 5 ms last 2 s or more, longer than the stream is read; done ends
        // them sooner.
        for (int i = 0; !done && i < 400; ++i) {
            LiveReading reading;
            reading.value = std::to_string(i) + " nF";
            floor_.Reading("b1", reading, 2000 + i);
            std::this_thread::sleep_for(5ms);
        }
    });
    std::string received;
    const auto start = std::chrono::steady_clock::now();
    Client().Get("/events", [&](const char *data, size_t size) {
        received.append(data, size);
        return std::chrono::steady_clock::now() - start < 1s;
    });
    done = true;
    bench.join();
    size_t events = 0;
    for (size_t at = received.find("event: bench"); at != std::string::npos; at = received.find("event: bench", at + 1))
        ++events;
    // 200 readings a second, at most one event every 150 ms.
    EXPECT_GE(events, 3u);
    // Events at 0, 150 and so on up to 900 ms make seven, and the one at 1050 ms, which ends the
    // reading, is the eighth. The lower bound leaves room for a slow machine.
    EXPECT_LE(events, 8u);
}

TEST_F(BoardServerTest, MoreEventStreamsThanAllowedAreRefusedAndTheRestStillAnswers)
{
    std::atomic<int> open{0};
    std::atomic<bool> end{false};
    std::vector<std::thread> pages;
    for (size_t i = 0; i < settings_.streams; ++i) {
        pages.emplace_back([&] {
            Client().Get("/events", [&](const char *, size_t) {
                // The first data, the snapshot, shows that the stream has its place. Blocking here
                // keeps the connection open, so the place stays taken until end is set.
                static_cast<void>(++open);
                while (!end) std::this_thread::sleep_for(10ms);
                return false;
            });
        });
    }
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (open < static_cast<int>(settings_.streams) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    // The refusal takes about 0.8 s: the server has the open streams write twice, 150 ms apart,
    // then waits 500 ms for a place. Those writes succeed, as both pages are still connected, so
    // no place comes free.
    const auto refused = Client().Get("/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_NE(refused->body.find("at most 2 at once"), std::string::npos);
    // The two streams hold 2 of the 32 threads, which leaves the others for such requests.
    const auto other = Client().Get("/api/benches");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    end = true;
    for (std::thread &t : pages) t.join();
    // A stream that ended makes room for another.
    std::string received;
    // The server may not have noticed yet that the two pages are gone; it then has their streams
    // write, and the failing writes free the places while this request waits.
    const auto again = Client().Get("/events", [&](const char *data, size_t size) {
        received.append(data, size);
        return false;
    });
    EXPECT_NE(received.find("event: snapshot"), std::string::npos);
}
