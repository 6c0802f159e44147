#include "bench/live.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/bench.h"
#include "reading/frame.h"
#include "simulator/frame_encoder.h"
#include "simulator/sim_pty.h"

namespace {

// The value settles for a second, then moves on by 1000 counts, as when the operator puts
// the next part on the fixture: in Auto mode ombrel takes one record a second, the third
// frame of each group. Within a group the value moves by a count a frame (a settled value
// may move by up to 99), so that the display changes.
constexpr int kGroupFrames = kFramesPerSecond;
constexpr int kWarmUpFrames = 2 * kGroupFrames;
constexpr int kMeasuredFrames = 5 * kGroupFrames;
constexpr int kCountSteps = 16;

constexpr std::chrono::seconds kOpenTimeout{20};
// The port is chosen in ombrel's setup popup as the operator does: test-opened, closed,
// then opened for good; the frames begin once that is over.
constexpr std::chrono::milliseconds kOpenSettle{1000};
constexpr std::chrono::seconds kCatchUpTimeout{3};
constexpr std::chrono::milliseconds kLastFramePause{300};
constexpr std::chrono::milliseconds kPoll{20};
constexpr int kSendTimeoutMs = 200;

// Frame i: Cp 1kHz, Q 83.3, DF .012, theta -89.3; the value steps by 100.0 nF every group
// (200.0 nF to 1700.0 nF) and by 0.1 nF a frame within it.
MeterReading FrameReading(int i)
{
    MeterReading r;
    r.mode = 2;
    r.freq = 2;
    r.m_range = 3;
    r.counts = 2000 + (i / kGroupFrames) % kCountSteps * 1000 + i % kGroupFrames;
    r.q = {2, 833, false};
    r.df = {0, 12, false};
    r.theta = {2, 893, true};
    return r;
}

// The value text ombrel records for frame i, the frame a group's record is taken from.
std::string ValueText(int i)
{
    Reading reading;
    return DecodeFrame(LinkText(EncodeFrame(FrameReading(i))).c_str(), &reading) ? reading.value_text : "";
}

std::string ProcPath(pid_t pid, const std::string &rest)
{
    return "/proc/" + std::to_string(pid) + "/" + rest;
}

std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether pid runs still: it exists and has not ended (a child that ended stays a zombie
// until it is waited for, at the end of the run).
bool Running(pid_t pid)
{
    const std::string stat = FileText(ProcPath(pid, "stat"));
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Whether process pid holds path open.
bool HoldsOpen(pid_t pid, const std::string &path)
{
    const std::string folder = ProcPath(pid, "fd");
    DIR *dir = opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent *entry = readdir(dir)) {
        char target[4096];
        const ssize_t n = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (path == target) found = true;
    }
    closedir(dir);
    return found;
}

// CPU seconds of one thread of pid, from its scheduler statistics; -1 when unreadable.
double TaskCpuSeconds(pid_t pid, pid_t tid)
{
    std::istringstream in(FileText(ProcPath(pid, "task/" + std::to_string(tid) + "/schedstat")));
    double ns = -1;
    in >> ns;
    return ns < 0 ? -1 : ns / 1e9;
}

int Threads(pid_t pid)
{
    const std::string status = FileText(ProcPath(pid, "status"));
    const size_t at = status.find("Threads:");
    return at == std::string::npos ? 0 : std::atoi(status.c_str() + at + 8);
}

// The X server of $DISPLAY when it runs on this machine; -1 when none is found.
pid_t XServer()
{
    const char *display = std::getenv("DISPLAY");
    if (!display || display[0] != ':') return -1;
    std::string name = display;
    name = name.substr(0, name.find('.'));
    DIR *proc = opendir("/proc");
    if (!proc) return -1;
    pid_t found = -1;
    while (const dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string comm = FileText(ProcPath(pid, "comm"));
        if (comm != "Xvfb\n" && comm != "Xorg\n" && comm != "X\n") continue;
        std::istringstream args(FileText(ProcPath(pid, "cmdline")));
        for (std::string arg; std::getline(args, arg, '\0');)
            if (arg == name) found = pid;
    }
    closedir(proc);
    return found;
}

void Sleep(std::chrono::milliseconds period)
{
    std::this_thread::sleep_for(period);
}

bool MakeFolder(const std::string &path)
{
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

void AddTimespec(struct timespec *t, long ns)
{
    t->tv_nsec += ns;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
}

// Records in ombrel's journal, and the value text of the last one.
int JournalRecords(const std::string &path, std::string *lastValue)
{
    const std::vector<std::string> lines = ReadLines(path);
    const size_t first = FirstDataLine(lines);
    if (first >= lines.size()) return 0;
    const std::vector<std::string> last = SplitFields(lines.back());
    *lastValue = last.size() > 3 ? last[3] : "";
    return static_cast<int>(lines.size() - first);
}

// The end of what the child wrote, to say why it failed.
std::string OutputTail(const std::string &path)
{
    const std::string text = FileText(path);
    return text.empty() ? "it wrote nothing" : "it wrote: " + text.substr(text.size() > 400 ? text.size() - 400 : 0);
}

// One program of a run: its pseudo-terminal, its process and what it measured.
struct LiveChild {
    const LiveSetup *setup = nullptr;
    MeterPty pty;
    pid_t pid = -1;
    std::string journal, output;
    double cpu = 0, mainCpu = 0;  // its clocks at the end of the warm-up
    long discarded = 0;
    LiveRun run;
};

// Makes the child's folders and starts it on a pseudo-terminal of its own; run.failure says
// why when it could not be started.
void StartLive(const LiveSetup &setup, const std::string &bin, const std::string &scratch, LiveChild *child)
{
    child->setup = &setup;
    std::string why;
    if (!OpenMeterPty(&child->pty, &why)) {
        child->run.failure = why;
        return;
    }
    // The other children started in this run must not hold this line open.
    fcntl(child->pty.master, F_SETFD, FD_CLOEXEC);
    fcntl(child->pty.slave, F_SETFD, FD_CLOEXEC);
    const std::string state = scratch + "/state", config = scratch + "/config";
    child->journal = state + "/ombrel/recording.csv";
    child->output = scratch + "/output.txt";
    bool made = MakeFolder(scratch) && MakeFolder(state) && MakeFolder(config) && MakeFolder(config + "/ombrel");
    for (const auto &[name, text] : setup.config) made = made && (std::ofstream(config + "/ombrel/" + name) << text);
    if (!made) {
        child->run.failure = "cannot make the child's folders in " + scratch;
        return;
    }

    std::vector<std::string> argv;
    std::vector<std::string> env = {"XDG_STATE_HOME=" + state, "XDG_CONFIG_HOME=" + config};
    switch (setup.program) {
    case LiveProgram::kOmbrel:
        argv = {bin + "/ombrel", "--port", "1", "--mode", "auto"};
        env.push_back("OMBREL_COM1=" + child->pty.slave_path);
        break;
    case LiveProgram::kPlainPanel:
        argv = {bin + "/ombrel_plain_panel", child->pty.slave_path};
        break;
    case LiveProgram::kDecodeFloor:
        argv = {bin + "/ombrel_decode_floor", child->pty.slave_path};
        break;
    }
    child->pid = StartChild(argv, bin, env, child->output, {child->pty.master, child->pty.slave}, &why);
    if (child->pid < 0) child->run.failure = why;
}

// Waits until every child holds its port open; a child that does not is stopped and its
// failure said.
void AwaitPorts(std::vector<LiveChild> *children)
{
    const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
    for (;;) {
        bool waiting = false;
        for (const LiveChild &child : *children)
            if (child.pid > 0 && Running(child.pid) && !HoldsOpen(child.pid, child.pty.slave_path)) waiting = true;
        if (!waiting || std::chrono::steady_clock::now() > deadline) break;
        Sleep(kPoll);
    }
    Sleep(kOpenSettle);
    for (LiveChild &child : *children) {
        if (child.pid <= 0 || (Running(child.pid) && HoldsOpen(child.pid, child.pty.slave_path))) continue;
        child.run.failure =
            "the program did not open its port " + child.pty.slave_path + "; " + OutputTail(child.output);
        kill(child.pid, SIGKILL);
    }
}

// The frames, written to every child alike at each tick, and the CPU of each over the
// measured ones; the X server's CPU meanwhile is theirs together.
void MeasureFrames(std::vector<LiveChild> *children)
{
    const int total = kWarmUpFrames + kMeasuredFrames;
    std::vector<std::string> wire;
    for (int i = 0; i < total; ++i) wire.push_back(WireFrame(EncodeFrame(FrameReading(i))));
    const pid_t xserver = XServer();
    const auto measured = [](const LiveChild &child) { return child.pid > 0 && child.run.failure.empty(); };

    double xCpu = 0, wall = 0;
    struct timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < total; ++i) {
        if (i == kWarmUpFrames) {
            for (LiveChild &child : *children) {
                child.cpu = ProcessCpuSeconds(child.pid);
                child.mainCpu = TaskCpuSeconds(child.pid, child.pid);
            }
            xCpu = xserver > 0 ? ProcessCpuSeconds(xserver) : -1;
            wall = WallSeconds();
        }
        for (LiveChild &child : *children)
            if (measured(child) && SendToPty(child.pty, wire[static_cast<size_t>(i)], kSendTimeoutMs,
                                             &child.discarded) == SendResult::kSent)
                ++child.run.sent;
        AddTimespec(&next, 1000000000L / kFramesPerSecond);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    const double xEnd = xserver > 0 ? ProcessCpuSeconds(xserver) : -1;
    wall = WallSeconds() - wall;
    for (LiveChild &child : *children) {
        if (!measured(child)) continue;
        LiveRun &run = child.run;
        run.frames = kMeasuredFrames;
        run.cpu = ProcessCpuSeconds(child.pid) - child.cpu;
        run.mainThread = TaskCpuSeconds(child.pid, child.pid) - child.mainCpu;
        run.threads = Threads(child.pid);
        run.wall = wall;
        if (xCpu >= 0 && xEnd >= 0) run.xserver = xEnd - xCpu;
        if (child.cpu < 0 || run.cpu < 0) run.failure = "the child's CPU clock could not be read";
    }
}

// Every byte written was read, and every frame taken: ombrel's journal holds a record a
// group, the last from the last group; a baseline is told to end and say what it decoded.
void CheckTaken(LiveChild *child)
{
    LiveRun &run = child->run;
    const int unread = PtyUnread(child->pty);
    if (run.failure.empty() && (child->discarded > 0 || unread > 0))
        run.failure = std::to_string(child->discarded) + " bytes were discarded unread and " + std::to_string(unread) +
                      " are left unread";

    const int total = kWarmUpFrames + kMeasuredFrames;
    if (child->setup->program == LiveProgram::kOmbrel) {
        run.expected = total / kGroupFrames;
        const std::string want = ValueText(total - kGroupFrames + 2);
        std::string last;
        const auto deadline = std::chrono::steady_clock::now() + kCatchUpTimeout;
        for (;;) {
            run.taken = JournalRecords(child->journal, &last);
            if ((run.taken == run.expected && last == want) || std::chrono::steady_clock::now() > deadline) break;
            Sleep(kPoll);
        }
        if (run.failure.empty() && (run.taken != run.expected || last != want))
            run.failure = "the journal holds " + std::to_string(run.taken) + " records of " +
                          std::to_string(run.expected) + ", the last with value \"" + last + "\" for \"" + want + "\"";
        kill(child->pid, SIGTERM);
        waitpid(child->pid, nullptr, 0);
        return;
    }
    run.expected = total;
    kill(child->pid, SIGTERM);
    waitpid(child->pid, nullptr, 0);
    if (!run.failure.empty()) return;
    const std::string text = FileText(child->output);
    const size_t at = text.rfind("frames ");
    run.taken = at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 7);
    if (run.taken != run.expected)
        run.failure = "it decoded " + std::to_string(run.taken) + " frames of " + std::to_string(run.expected) + "; " +
                      OutputTail(child->output);
}

}  // namespace

std::vector<LiveRun> RunLive(const std::vector<LiveSetup> &setups, const std::string &bin, const std::string &scratch)
{
    std::vector<LiveChild> children(setups.size());
    const bool made = MakeFolder(scratch);
    for (size_t k = 0; k < setups.size(); ++k) {
        if (made)
            StartLive(setups[k], bin, scratch + "/" + std::to_string(k), &children[k]);
        else
            children[k].run.failure = "cannot make the folder " + scratch;
    }
    AwaitPorts(&children);
    MeasureFrames(&children);
    Sleep(kLastFramePause);
    std::vector<LiveRun> runs;
    for (LiveChild &child : children) {
        if (child.pid > 0) {
            if (child.run.failure.empty()) {
                CheckTaken(&child);
            } else {
                kill(child.pid, SIGKILL);
                waitpid(child.pid, nullptr, 0);
            }
        }
        CloseMeterPty(&child.pty);
        runs.push_back(child.run);
    }
    return runs;
}

std::string LiveNote(const std::string &name, const LiveRun &run)
{
    char text[400];
    const double frames = run.frames > 0 ? run.frames : 1;
    std::snprintf(text, sizeof text,
                  "%s: %d of %d %s; CPU a frame %.1f µs (main thread %.1f µs, %d other threads %.1f µs) over %d "
                  "frames in %.2f s",
                  name.c_str(), run.taken, run.expected, run.expected == run.sent ? "frames decoded" : "records taken",
                  run.PerFrame() * 1e6, run.mainThread / frames * 1e6, run.threads - 1,
                  (run.cpu - run.mainThread) / frames * 1e6, run.frames, run.wall);
    return text;
}
