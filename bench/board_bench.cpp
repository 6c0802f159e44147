// The board under a floor's load: a real broker, the real ombrel-board, and benches that
// publish as ombrel-log does (the same messages, made by the same code), each at 50
// readings and 16 records a second. Measures the board's processor time, the archive's
// write rate, and the delay from a reading's publishing to its arrival on the page's event
// stream, for the goals: under 10 % of a core, under 0.5 s.
//
//   ombrel_board_bench [--benches N] [--seconds S]      (default 20 benches, 30 s)
#include <httplib.h>
#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "publishing/broker_fixture.h"
#include "publishing/message.h"
#include "runtime/testkit.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// For one bench this means a reading every 20 ms and a record every 62.5 ms.
constexpr double kReadingsPerSecond = 50;
constexpr double kRecordsPerSecond = 16;
constexpr char kPrefix[] = "floor";

// Processor time (user and system) of a process so far, in seconds.
double ProcessSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself hold blanks or ')', so the fields
    // are counted from the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // The first field after the name is number 3 of the stat line; 14 and 15 are user and system
    // time in clock ticks. With 100 ticks a second, 150 and 50 make 2 s.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Benches count from 0 in the program and from 1 in their names, so 0 gives "bench01". Bench
// builds its topics from this name and Watcher::Event compares against it to get the number back.
std::string BenchName(int n)
{
    char name[16];
    std::snprintf(name, sizeof name, "bench%02d", n + 1);
    return name;
}

// A bench's reading value that names it: the reading's sequence number in nanofarads.
std::string ValueText(unsigned long sequence)
{
    // Sequence 1 gives "400.001 nF" and 1500 gives "401.500 nF". Different numbers give different
    // texts, which is what lets Sent use the value as a key.
    char text[32];
    std::snprintf(text, sizeof text, "%lu.%03lu nF", 400 + sequence / 1000, sequence % 1000);
    return text;
}

std::string TimeOfDay(std::time_t t)
{
    // Bench threads call this at the same time, so the result goes to a local struct and not to
    // the shared one of localtime.
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// When each reading value of each bench was published.
class Sent {
public:
    void Put(int bench, const std::string &value, Clock::time_point at)
    {
        // Bench threads write while the watcher's thread reads.
        const std::lock_guard<std::mutex> hold(lock_);
        at_[{bench, value}] = at;
    }
    // Returns false and leaves *at untouched for a value that was not put in.
    bool At(int bench, const std::string &value, Clock::time_point *at)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto found = at_.find({bench, value});
        if (found == at_.end()) return false;
        *at = found->second;
        return true;
    }

private:
    std::mutex lock_;
    // The bench number belongs to the key because the benches run through the same values. Entries
    // stay until the end: 20 benches at 50 readings a second over 33 s make about 33000.
    std::map<std::pair<int, std::string>, Clock::time_point> at_;
};

// One bench: its own connection to the broker, publishing on a thread of its own.
class Bench {
public:
    Bench(int number, int port, Sent *sent) : number_(number), name_(BenchName(number)), sent_(sent)
    {
        // The id must differ between benches: a broker drops the older connection when a second
        // client comes with the same id.
        client_ = mosquitto_new(("bench-" + name_).c_str(), true, nullptr);
        const std::string status = Topic("status");
        // The will travels in the connect request, so it must be set before mosquitto_connect. 7
        // is the length of "offline".
        mosquitto_will_set(client_, status.c_str(), 7, "offline", 1, true);
        ok_ = client_ && mosquitto_connect(client_, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
              mosquitto_loop_start(client_) == MOSQ_ERR_SUCCESS;
    }
    // The order matters: the publishing thread has to end before its client goes away, and
    // mosquitto_loop_stop without force waits for the network thread, which ends after the
    // disconnect.
    ~Bench()
    {
        Stop();
        if (client_) {
            mosquitto_disconnect(client_);
            mosquitto_loop_stop(client_, false);
            mosquitto_destroy(client_);
        }
    }
    bool ok() const { return ok_; }
    unsigned long records() const { return records_; }

    void Start(Clock::time_point until)
    {
        thread_ = std::thread([this, until] { Publish(until); });
    }
    // Waits until the publishing thread reaches its end time; it does not cut the load short. A
    // second call finds nothing to join, so the destructor can repeat it.
    void Stop()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::string Topic(const char *leaf) const { return std::string(kPrefix) + "/" + name_ + "/" + leaf; }
    void Send(const char *leaf, const std::string &payload, int qos, bool retain)
    {
        mosquitto_publish(client_, nullptr, Topic(leaf).c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                          retain);
    }

    // Runs on the bench's own thread. It announces the bench and its run, publishes readings and
    // records on two separate schedules, and at the end sends the run again with its end time and
    // record count, replacing the retained one.
    void Publish(Clock::time_point until)
    {
        const std::time_t started = std::time(nullptr);
        RunFields run;
        // The cuts rely on a date in the first 10 characters and a time of 8 characters from
        // position 11.
        run.run = IsoLocalTime(started).substr(0, 19);
        run.start_date = run.run.substr(0, 10);
        run.start_time = run.run.substr(11, 8);
        run.end_time = "--:--:--";
        run.mode = "Auto";
        run.interval = 2;
        Send("status", "online", 1, true);
        Send("run", RunJson(run), 1, true);
        // The benches start apart, as a floor's do.
        const auto reading_period = std::chrono::duration<double>(1.0 / kReadingsPerSecond);
        const auto record_period = std::chrono::duration<double>(1.0 / kRecordsPerSecond);
        // Offsets in milliseconds within one 20 ms reading period: benches 0, 1, 2, 3 get 0, 7,
        // 14, 1. As 7 and 20 share no factor, 20 benches get 20 different offsets.
        Clock::time_point next_reading = Clock::now() + std::chrono::milliseconds(number_ * 7 % 20);
        Clock::time_point next_record = next_reading;
        unsigned long sequence = 0;
        while (Clock::now() < until) {
            const Clock::time_point now = Clock::now();
            if (now >= next_reading) {
                const std::string value = ValueText(++sequence);
                MessageFields reading{
                    0, IsoLocalTime(std::time(nullptr)), "Cp", "1kHz", value, "83.3", ".012", "-89.3", "", "", ""};
                // The time is stored before the message leaves, so the watcher cannot see a
                // reading that has no time yet. Building the JSON in Send therefore counts as part
                // of the delay.
                sent_->Put(number_, value, Clock::now());
                Send("reading", MessageJson(reading), 0, false);
                // The next time is counted from the planned one, not from now, so a thread that
                // wakes late catches up and the rate holds.
                next_reading += std::chrono::duration_cast<Clock::duration>(reading_period);
            }
            if (now >= next_record) {
                const std::time_t t = std::time(nullptr);
                const std::string row = TimeOfDay(t) + ",Cp,1kHz,470.0 nF,83.3,.012,-89.3";
                // Records are numbered from 1 and carry their run and row, where a reading has 0
                // and empty fields. The same counter gives main the number published.
                MessageFields record{++records_, IsoLocalTime(t), "Cp",    "1kHz",  "470.0 nF", "83.3",
                                     ".012",     "-89.3",         "BIN 1", run.run, row};
                Send("record", MessageJson(record), 1, false);
                next_record += std::chrono::duration_cast<Clock::duration>(record_period);
            }
            std::this_thread::sleep_until(std::min(next_reading, next_record));
        }
        run.end_date = run.start_date;
        run.end_time = TimeOfDay(std::time(nullptr));
        run.records = records_;
        Send("run", RunJson(run), 1, true);
    }

    int number_;
    std::string name_;
    Sent *sent_;
    mosquitto *client_ = nullptr;
    bool ok_ = false;
    std::atomic<unsigned long> records_{0};
    std::thread thread_;
};

// The page's event stream: the delay of each reading shown, from its publishing.
class Watcher {
public:
    // The thread starts in the body, once the members that Watch uses are built.
    Watcher(int port, Sent *sent, int benches) : client_("127.0.0.1", port), sent_(sent), benches_(benches)
    {
        // A silence of more than 5 s on the stream ends the request, and Watch does not open
        // another.
        client_.set_read_timeout(5, 0);
        thread_ = std::thread([this] { Watch(); });
    }
    // The flag makes the receiver give up at its next piece of data, and stopping the client ends
    // a read that is still waiting; without these the join could hang on an open stream.
    ~Watcher()
    {
        stop_ = true;
        client_.stop();
        if (thread_.joinable()) thread_.join();
    }
    // Delays (seconds) measured from now on.
    void Measure() { measuring_ = true; }
    std::vector<double> Delays()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return delays_;
    }
    unsigned long Events() const { return events_; }

private:
    void Watch()
    {
        std::string buffer;
        // Data arrives in pieces that need not match events: one may hold several or end in the
        // middle of one. The buffer keeps the unfinished rest until its closing blank line comes.
        client_.Get("/events", [&](const char *data, size_t size) {
            buffer.append(data, size);
            for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                Event(buffer.substr(0, end));
                buffer.erase(0, end + 2);
            }
            return !stop_;
        });
    }
    void Event(const std::string &text)
    {
        // Taken first, so that parsing and the wait for the lock do not count as delay.
        const Clock::time_point now = Clock::now();
        if (text.rfind("event: bench\ndata: ", 0) != 0) return;
        ++events_;
        if (!measuring_) return;
        // 19 is the length of the prefix checked above. With exceptions off, bad JSON gives a
        // value that is not an object and is dropped on the next line.
        const nlohmann::json bench = nlohmann::json::parse(text.substr(19), nullptr, false);
        if (!bench.is_object() || !bench.contains("reading") || !bench["reading"].is_object()) return;
        const std::string name = bench.value("name", "");
        int number = -1;
        for (int n = 0; n < benches_; ++n)
            if (BenchName(n) == name) number = n;
        Clock::time_point at;
        // A name outside the benches of this run, or a value that Sent does not know, adds no
        // delay.
        if (number < 0 || !sent_->At(number, bench["reading"].value("value", ""), &at)) return;
        const std::lock_guard<std::mutex> hold(lock_);
        delays_.push_back(std::chrono::duration<double>(now - at).count());
    }

    httplib::Client client_;
    Sent *sent_;
    int benches_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> measuring_{false};
    std::atomic<unsigned long> events_{0};
    std::mutex lock_;
    std::vector<double> delays_;
    std::thread thread_;
};

// Picks a measured value without interpolating: with 200 values, 0.95 takes index 190. For 1.0 the
// index would be 200, so it is held at 199, the maximum. Empty input gives -1, which main reports
// as a goal not met.
double Quantile(std::vector<double> values, double q)
{
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

// The records the board reports archived, over all benches; -1 when it does not answer.
long Archived(int port)
{
    // main also uses this to see whether the board is up: it calls again until the answer is no
    // longer -1.
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Get("/api/benches");
    if (!answer || answer->status != 200) return -1;
    const nlohmann::json board = nlohmann::json::parse(answer->body, nullptr, false);
    if (!board.is_object() || !board.contains("benches")) return -1;
    long total = 0;
    // A bench without the field counts as 0.
    for (const auto &bench : board["benches"]) total += bench.value("archived", 0L);
    return total;
}

pid_t StartBoard(const std::string &program, const std::vector<std::string> &arguments)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached when execv fails. _exit leaves the buffers and exit handlers copied from the
        // parent alone; main then notices a board that does not answer.
        _exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char *argv[])
{
    int benches = 20;
    int seconds = 30;
    // Options come in pairs; unknown ones and a last one without a value are passed over. Text
    // that is not a number reads as 0 and is raised to the minimum of 1 bench or 5 seconds.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--benches") == 0) benches = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(5, std::atoi(argv[i + 1]));
    }
    mosquitto_lib_init();
    TestBroker broker;
    if (!broker.Start()) {
        std::fprintf(stderr, "board bench: the broker did not start:\n%s\n", broker.Log().c_str());
        return 1;
    }
    const testkit::TempDir folder;
    const int http = FreeLocalPort();
    // The board's program must lie in the same folder as this one.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ombrel-board";
    const pid_t board = StartBoard(program, {"--mqtt", "127.0.0.1:" + std::to_string(broker.port()), "--topic", kPrefix,
                                             "--listen", "127.0.0.1:" + std::to_string(http), "--db",
                                             folder / "board.db", "--client-id", "board-bench"});
    // The board needs time to open its port, so it is asked every 100 ms for up to 10 s.
    const Clock::time_point give_up = Clock::now() + 10s;
    while (Archived(http) < 0 && Clock::now() < give_up) std::this_thread::sleep_for(100ms);
    if (Archived(http) < 0) {
        std::fprintf(stderr, "board bench: ombrel-board did not answer on port %d\n", http);
        kill(board, SIGTERM);
        waitpid(board, nullptr, 0);
        return 1;
    }

    // Declared before the benches and the watcher, which keep pointers to it, so that it is
    // destroyed after them.
    Sent sent;
    std::vector<std::unique_ptr<Bench>> floor;
    for (int n = 0; n < benches; ++n) {
        floor.push_back(std::make_unique<Bench>(n, broker.port(), &sent));
        if (!floor.back()->ok()) {
            std::fprintf(stderr, "board bench: bench %d could not connect\n", n + 1);
            return 1;
        }
    }
    Watcher watcher(http, &sent, benches);
    // A few seconds to settle (connections, the first events), then the measured time.
    constexpr auto kSettle = 3s;
    const Clock::time_point start = Clock::now();
    // The settling time comes on top: with the default 30 s the benches publish for 33 s and the
    // last 30 are measured.
    const Clock::time_point until = start + kSettle + std::chrono::seconds(seconds);
    for (auto &b : floor) b->Start(until);
    std::this_thread::sleep_until(start + kSettle);
    watcher.Measure();
    // Processor time and archive count are read here and again after the load, so what the board
    // spent on starting and settling drops out.
    const double cpu_before = ProcessSeconds(board);
    const long archived_before = Archived(http);
    const Clock::time_point measured = Clock::now();
    // Joining the benches is what makes main wait for the end of the load; wall comes out close to
    // the seconds asked for.
    for (auto &b : floor) b->Stop();
    const double wall = std::chrono::duration<double>(Clock::now() - measured).count();
    const double cpu = ProcessSeconds(board) - cpu_before;
    const long archived_during = Archived(http) - archived_before;

    // Every record reaches the archive once, however long it takes after the load.
    unsigned long published = 0;
    // The publishing threads have ended, so these counts are final.
    for (auto &b : floor) published += b->records();
    const Clock::time_point drained_by = Clock::now() + 20s;
    long archived = Archived(http);
    // A failed request gives -1, which is below the target too and leads to another try. The loop
    // ends at or above the target, while the verdict below asks for equality, so surplus records
    // show as "NOT ALL".
    while (archived < static_cast<long>(published) && Clock::now() < drained_by) {
        std::this_thread::sleep_for(200ms);
        archived = Archived(http);
    }
    const std::vector<double> delays = watcher.Delays();
    kill(board, SIGTERM);
    waitpid(board, nullptr, 0);

    // 1.5 s of processor time in 30 s is 5 %. A board busy on several cores can pass 100 %.
    const double share = 100.0 * cpu / wall;
    const double p95 = Quantile(delays, 0.95);
    std::printf("Board under %d benches, each %.0f readings/s and %.0f records/s, for %.0f s:\n", benches,
                kReadingsPerSecond, kRecordsPerSecond, wall);
    std::printf("  %-44s %8.1f %%   goal < 10 %%   %s\n", "board's processor time (of one core)", share,
                share < 10 ? "met" : "NOT MET");
    std::printf("  %-44s %8.0f /s   (%0.f /s published)\n", "archive's write rate during the load",
                static_cast<double>(archived_during) / wall, benches * kRecordsPerSecond);
    std::printf("  %-44s %8lu of %lu   %s\n", "records archived, once each", static_cast<unsigned long>(archived),
                published, archived == static_cast<long>(published) ? "all" : "NOT ALL");
    std::printf("  %-44s %8.3f s    median %.3f s, max %.3f s, %zu readings seen   goal < 0.5 s   %s\n",
                "publish to page (event stream), 95th pct", p95, Quantile(delays, 0.5), Quantile(delays, 1.0),
                delays.size(), p95 >= 0 && p95 < 0.5 ? "met" : "NOT MET");
    // The exit status depends on the record count alone; missed goals for processor time or delay
    // are just printed.
    return archived == static_cast<long>(published) ? 0 : 1;
}
