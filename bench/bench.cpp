/*
 * Measures time, memory and child processes for the benchmark, and turns the results into a text
 * table. Every clock reading is in seconds as a double, so a cost is the difference of two
 * readings of the same clock. Child processes get a merged copy of this process's environment and
 * are either read through a pipe to their end or left running for the caller to measure. Measured
 * numbers become rows of finished text, with the verdict settled when a row is made; printing only
 * lines the texts up.
 */
#include "bench/bench.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

extern char **environ;

namespace {

// The CPU clocks count every nanosecond run. getrusage's user and system times are split
// by the scheduler's ticks and kept from going backwards, so over a few milliseconds they
// can stand still: a 1 ms loop once measured 0 ns that way.
double ClockSeconds(clockid_t clock)
{
    struct timespec cpu {};
    clock_gettime(clock, &cpu);
    return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

// Characters on screen of a UTF-8 text: continuation bytes take no room.
size_t Width(const std::string &text)
{
    // Continuation bytes have the form 10xxxxxx, so every other byte starts a character: "12.3 µs"
    // is 8 bytes but 7 wide.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Pads by screen width because printf's field width counts bytes, which would shift the columns
// after a "µ" or a dash. A text already wider than width comes back whole.
std::string Pad(const std::string &text, size_t width)
{
    return text + std::string(width > Width(text) ? width - Width(text) : 0, ' ');
}

constexpr const char *kNone = "—";

// This process's environment with the entries of extra added, each replacing one of the
// same name.
std::vector<std::string> Environment(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        // The name keeps its "=", so that an extra entry "PATH_X=1" does not drop the inherited
        // "PATH=...".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced =
            std::any_of(extra.begin(), extra.end(), [&](const std::string &x) { return x.rfind(name, 0) == 0; });
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The strings as the null-ended array of pointers that exec takes; they must outlive it.
std::vector<char *> Pointers(std::vector<std::string> &strings)
{
    // The pointers go into the strings' own buffers, so the vector must not be resized, nor its
    // strings changed, before the spawn.
    std::vector<char *> pointers;
    for (std::string &s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

double ThreadCpuSeconds()
{
    return ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

double ProcessCpuSeconds()
{
    return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

double ProcessCpuSeconds(pid_t pid)
{
    clockid_t clock = 0;
    struct timespec cpu {};
    // clock_getcpuclockid returns an error number instead of setting errno, so anything but 0 is a
    // failure. The -1 can't be mistaken for a time, but callers must check for it before
    // subtracting.
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &cpu) != 0) return -1;
    return static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
}

double WallSeconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU time is that of the calling thread alone: work that run hands to other threads shows in
// wall but not in cpu.
Cost Measure(const std::function<void()> &run)
{
    const double cpu = ThreadCpuSeconds();
    const double wall = WallSeconds();
    run();
    return {ThreadCpuSeconds() - cpu, WallSeconds() - wall};
}

// Takes its own copy, since it sorts. Five values give the one at index 2, four give the mean of
// those at 1 and 2, and an empty list gives 0.
double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Minimum(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // strtol skips the blanks after the six characters of "VmRSS:" and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

ChildRun RunChild(const std::vector<std::string> &argv, const std::string &dir,
                  const std::vector<std::string> &extraEnv, const std::string &marker, double timeoutSeconds)
{
    ChildRun run;
    std::vector<std::string> env = Environment(extraEnv);
    std::vector<char *> envp = Pointers(env);
    std::vector<std::string> argCopy = argv;
    std::vector<char *> args = Pointers(argCopy);

    int pipeFds[2];
    // Close-on-exec keeps both original pipe ends out of the child; the copies that dup2 makes on
    // its standard output and error do not inherit the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.output = std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    const double start = WallSeconds();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its write end, or read would never report the end of the output
    // once the child has closed its own.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        // posix_spawn returns the error number itself, so the text comes from spawned and not from
        // errno.
        run.output = argv[0] + ": " + std::strerror(spawned);
        return run;
    }
    run.started = true;

    bool killed = false;
    char buffer[4096];
    for (;;) {
        // The time left is worked out anew on each pass, so a child that keeps writing cannot put
        // off its timeout.
        const double left = timeoutSeconds - (WallSeconds() - start);
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        struct pollfd readable = {pipeFds[0], POLLIN, 0};
        // The added millisecond rounds up: with 0.0004 s left the cast gives 0, and poll would
        // return at once and spin until the deadline. A wait that ends with nothing to read goes
        // back to the check of the time left.
        if (poll(&readable, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
        // Searches all the output so far, not just the new bytes, because a marker may be split
        // between two reads. The time kept is that of the read that completed it.
        if (!run.markerSeen && !marker.empty() && run.output.find(marker) != std::string::npos) {
            run.toMarker = WallSeconds() - start;
            run.markerSeen = true;
        }
    }
    close(pipeFds[0]);
    int status = 0;
    // Collects the child in either case, so that no zombie stays. An exit status counts only for a
    // child that ended by itself; one ended by a signal gives -1.
    waitpid(pid, &status, 0);
    run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Does not wait for the child: the caller has to end it and collect it with waitpid.
pid_t StartChild(const std::vector<std::string> &argv, const std::string &dir, const std::vector<std::string> &extraEnv,
                 const std::string &output, const std::vector<int> &closed, std::string *why)
{
    std::vector<std::string> env = Environment(extraEnv);
    std::vector<char *> envp = Pointers(env);
    std::vector<std::string> argCopy = argv;
    std::vector<char *> args = Pointers(argCopy);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added. The output file is opened before the change of
    // folder, so a relative output path counts from the caller's folder, not from dir.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both streams share one open file and its offset, so neither overwrites the other's text.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    for (int fd : closed) posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *why = argv[0] + ": " + std::strerror(spawned);
        return -1;
    }
    return pid;
}

std::string ProgramDirectory()
{
    char path[4096];
    // readlink writes no ending null, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string dir = path;
    return dir.substr(0, dir.rfind('/'));
}

std::vector<std::string> ReadLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode leaves the "\r" of a CRLF line end in place, and it would otherwise stick to
        // the last field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> SplitFields(const std::string &line)
{
    std::vector<std::string> fields;
    size_t from = 0;
    for (size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
        fields.push_back(line.substr(from, comma - from));
    // The rest after the last comma is a field too, even when empty: "a,,b" gives three fields,
    // "a," two, and an empty line one.
    fields.push_back(line.substr(from));
    return fields;
}

size_t FirstDataLine(const std::vector<std::string> &lines)
{
    // With "Time," at index 6 the result is 7. When that heading is the last line the result
    // equals lines.size(), just as when there is none, so one check covers both.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("Time,", 0) == 0) return i + 1;
    return lines.size();
}

std::string Seconds(double seconds)
{
    // The absolute value keeps a small negative difference in nanoseconds: -2e-8 shows as "-20
    // ns".
    if (std::fabs(seconds) < 1e-6) return Format("%.0f ns", seconds * 1e9);
    if (seconds < 1e-3) return Format("%.1f µs", seconds * 1e6);
    if (seconds < 1) return Format("%.2f ms", seconds * 1e3);
    return Format("%.2f s", seconds);
}

std::string Megabytes(double bytes)
{
    return Format("%.1f MB", bytes / 1e6);
}

// The format must take exactly one double. Text beyond 63 bytes is cut off.
std::string Format(const char *format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Ratio(double measured, double baseline)
{
    // A baseline of 0, or the -1 of an unreadable clock, gives a dash instead of a meaningless
    // ratio.
    return baseline > 0 ? Format("%.2fx", measured / baseline) : kNone;
}

// The verdict compares the raw numbers, not the rounded texts, and a value equal to the limit
// meets it. The baseline is for information only.
Figure AtMost(const std::string &name, const std::string &goal, double measured, double limit, double baseline,
              const std::function<std::string(double)> &show)
{
    return {name,
            goal,
            show(measured),
            baseline > 0 ? show(baseline) : kNone,
            Ratio(measured, baseline),
            measured <= limit ? "meets" : "misses",
            {}};
}

Figure RatioAtMost(const std::string &name, const std::string &goal, double measured, double baseline, double factor,
                   const std::function<std::string(double)> &show)
{
    // Multiplying avoids a division: 3 against a baseline of 2 with factor 1.5 meets, as 3 <= 3.
    // Without a positive baseline the verdict is "misses".
    return {name,
            goal,
            show(measured),
            show(baseline),
            Ratio(measured, baseline),
            baseline > 0 && measured <= factor * baseline ? "meets" : "misses",
            {}};
}

Figure Failed(const std::string &name, const std::string &goal, const std::string &why)
{
    // The reason has no column of its own; PrintTable writes it below the table.
    return {name, goal, "failed", kNone, kNone, "FAILED", why};
}

void PrintTable(const std::vector<Figure> &figures)
{
    const std::vector<std::string> heads = {"figure", "goal", "measured", "baseline", "ratio", "verdict"};
    std::vector<size_t> widths;
    for (const std::string &h : heads) widths.push_back(Width(h));
    // The order and number of cells must match heads, because widths is indexed by column for
    // both.
    const auto cells = [](const Figure &f) {
        return std::vector<std::string>{f.name, f.goal, f.measured, f.baseline, f.ratio, f.verdict};
    };
    for (const Figure &f : figures) {
        const std::vector<std::string> row = cells(f);
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    }
    const auto line = [&](const std::vector<std::string> &row) {
        std::string text = "| ";
        for (size_t i = 0; i < row.size(); ++i) text += Pad(row[i], widths[i]) + (i + 1 < row.size() ? " | " : " |");
        std::printf("%s\n", text.c_str());
    };
    line(heads);
    std::vector<std::string> rule;
    for (size_t w : widths) rule.push_back(std::string(w, '-'));
    line(rule);
    for (const Figure &f : figures) line(cells(f));
    for (const Figure &f : figures)
        if (!f.failure.empty()) std::printf("FAILED %s: %s\n", f.name.c_str(), f.failure.c_str());
    // Flushed so that the table comes out at once even when standard output is a pipe or file,
    // which stdio buffers in blocks.
    std::fflush(stdout);
}

void Note(const std::string &text)
{
    std::printf("  %s\n", text.c_str());
    std::fflush(stdout);
}
