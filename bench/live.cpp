#include "bench/live.h"

#include <dirent.h>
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

// The part of a run that needs the child started and its port open: the frames, the CPU
// and the check that every frame was taken.
void MeasureFrames(const LiveSetup &setup, const MeterPty &pty, pid_t pid, const std::string &journal, LiveRun *run)
{
    const int total = kWarmUpFrames + kMeasuredFrames;
    std::vector<std::string> wire;
    for (int i = 0; i < total; ++i) wire.push_back(WireFrame(EncodeFrame(FrameReading(i))));
    const pid_t xserver = XServer();

    long discarded = 0;
    double cpu = 0, mainCpu = 0, xCpu = 0, wall = 0;
    struct timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int i = 0; i < total; ++i) {
        if (i == kWarmUpFrames) {
            cpu = ProcessCpuSeconds(pid);
            mainCpu = TaskCpuSeconds(pid, pid);
            xCpu = xserver > 0 ? ProcessCpuSeconds(xserver) : -1;
            wall = WallSeconds();
        }
        if (SendToPty(pty, wire[static_cast<size_t>(i)], kSendTimeoutMs, &discarded) == SendResult::kSent) ++run->sent;
        AddTimespec(&next, 1000000000L / kFramesPerSecond);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    run->frames = kMeasuredFrames;
    run->cpu = ProcessCpuSeconds(pid) - cpu;
    run->wall = WallSeconds() - wall;
    run->threads = Threads(pid);
    run->mainThread = TaskCpuSeconds(pid, pid) - mainCpu;
    if (xCpu >= 0) run->xserver = ProcessCpuSeconds(xserver) - xCpu;
    if (cpu < 0 || run->cpu < 0) run->failure = "the child's CPU clock could not be read";

    // Every byte written was read: none waited for room, none is left unread.
    Sleep(kLastFramePause);
    const int unread = PtyUnread(pty);
    if (run->failure.empty() && (discarded > 0 || unread > 0))
        run->failure = std::to_string(discarded) + " bytes were discarded unread and " + std::to_string(unread) +
                       " are left unread";

    if (setup.program == LiveProgram::kOmbrel) {
        // A record a group, in the journal within a moment, the last from the last group.
        run->expected = total / kGroupFrames;
        const std::string want = ValueText(total - kGroupFrames + 2);
        std::string last;
        const auto deadline = std::chrono::steady_clock::now() + kCatchUpTimeout;
        for (;;) {
            run->taken = JournalRecords(journal, &last);
            if ((run->taken == run->expected && last == want) || std::chrono::steady_clock::now() > deadline) break;
            Sleep(kPoll);
        }
        if (run->failure.empty() && (run->taken != run->expected || last != want))
            run->failure = "the journal holds " + std::to_string(run->taken) + " records of " +
                           std::to_string(run->expected) + ", the last with value \"" + last + "\" for \"" + want +
                           "\"";
    } else {
        // A baseline says how many frames it decoded as it ends.
        run->expected = total;
    }
    kill(pid, SIGTERM);
}

}  // namespace

LiveRun RunLive(const LiveSetup &setup, const std::string &bin, const std::string &scratch)
{
    LiveRun run;
    MeterPty pty;
    std::string why;
    if (!OpenMeterPty(&pty, &why)) {
        run.failure = why;
        return run;
    }
    const std::string state = scratch + "/state", config = scratch + "/config", output = scratch + "/output.txt";
    bool made = MakeFolder(scratch) && MakeFolder(state) && MakeFolder(config) && MakeFolder(config + "/ombrel");
    for (const auto &[name, text] : setup.config) made = made && (std::ofstream(config + "/ombrel/" + name) << text);
    if (!made) {
        CloseMeterPty(&pty);
        run.failure = "cannot make the child's folders in " + scratch;
        return run;
    }

    std::vector<std::string> argv;
    std::vector<std::string> env = {"XDG_STATE_HOME=" + state, "XDG_CONFIG_HOME=" + config};
    switch (setup.program) {
    case LiveProgram::kOmbrel:
        argv = {bin + "/ombrel", "--port", "1", "--mode", "auto"};
        env.push_back("OMBREL_COM1=" + pty.slave_path);
        break;
    case LiveProgram::kPlainPanel:
        argv = {bin + "/ombrel_plain_panel", pty.slave_path};
        break;
    case LiveProgram::kDecodeFloor:
        argv = {bin + "/ombrel_decode_floor", pty.slave_path};
        break;
    }
    const pid_t pid = StartChild(argv, bin, env, output, {pty.master, pty.slave}, &why);
    if (pid < 0) {
        CloseMeterPty(&pty);
        run.failure = why;
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
    while (Running(pid) && !HoldsOpen(pid, pty.slave_path) && std::chrono::steady_clock::now() < deadline) Sleep(kPoll);
    Sleep(kOpenSettle);
    if (!Running(pid) || !HoldsOpen(pid, pty.slave_path)) {
        run.failure = "the program did not open its port " + pty.slave_path + "; " + OutputTail(output);
        kill(pid, SIGKILL);
    } else {
        MeasureFrames(setup, pty, pid, state + "/ombrel/recording.csv", &run);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    CloseMeterPty(&pty);

    if (setup.program != LiveProgram::kOmbrel && run.failure.empty()) {
        const std::string text = FileText(output);
        const size_t at = text.rfind("frames ");
        run.taken = at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 7);
        if (run.taken != run.expected)
            run.failure = "it decoded " + std::to_string(run.taken) + " frames of " + std::to_string(run.expected) +
                          "; " + OutputTail(output);
    }
    return run;
}

std::string LiveNote(const std::string &name, const LiveRun &run)
{
    char text[400];
    const double frames = run.frames > 0 ? run.frames : 1;
    std::snprintf(
        text, sizeof text,
        "%s: %d of %d %s; CPU a frame %.1f µs (main thread %.1f µs, %d other threads %.1f µs)%s over %d "
        "frames in %.2f s",
        name.c_str(), run.taken, run.expected, run.expected == run.sent ? "frames decoded" : "records taken",
        run.PerFrame() * 1e6, run.mainThread / frames * 1e6, run.threads - 1, (run.cpu - run.mainThread) / frames * 1e6,
        run.xserver >= 0 ? (", X server " + Seconds(run.xserver / frames)).c_str() : "", run.frames, run.wall);
    return text;
}
