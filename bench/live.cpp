#include "bench/live.h"

#include <QApplication>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "bench/bench.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"

namespace {

// Frames accepted by the program: the link calls ShowReading once for each frame it
// decoded, and the link option --wrap in bench/CMakeLists.txt sends every such call through
// the counter below first. The program itself is left as it is.
int shownFrames = 0;

}  // namespace

extern "C" void __real__Z11ShowReadingv();
extern "C" void __wrap__Z11ShowReadingv()
{
    ++shownFrames;
    __real__Z11ShowReadingv();
}

namespace {

// Frame i: Cp 1kHz, Q 83.3, DF .012, theta -89.3, and a value that changes at every frame
// and does not repeat within 100 frames (470.0 nF to 479.9 nF), so that no text shown at
// a readable rate is the one already on screen.
std::string Body(int i)
{
    char counts[6];
    std::snprintf(counts, sizeof counts, "%05d", 4700 + i % 100);
    return std::string("2023") + counts + "28330012:893 ";
}
constexpr int kWarmUpFrames = 25;
constexpr double kCatchUpSeconds = 2.0;

// Writes frames on a pseudo-terminal master at kFramesPerSecond from its own thread, then
// tells the main thread through its event loop.
class FrameWriter {
public:
    ~FrameWriter()
    {
        if (thread_.joinable()) thread_.join();
    }

    void Start(int fd, int count, std::function<void()> done)
    {
        thread_ = std::thread([this, fd, count, done = std::move(done)] {
            const double cpu = ThreadCpuSeconds();
            struct timespec next {};
            clock_gettime(CLOCK_MONOTONIC, &next);
            for (int i = 0; i < count; ++i) {
                if (SendBytes(fd, WireFrame(Body(i)), 200) == SendResult::kSent) ++sent;
                next.tv_nsec += 1000000000L / kFramesPerSecond;
                if (next.tv_nsec >= 1000000000L) {
                    next.tv_nsec -= 1000000000L;
                    ++next.tv_sec;
                }
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            }
            cpu_ = ThreadCpuSeconds() - cpu;
            QMetaObject::invokeMethod(qApp, done, Qt::QueuedConnection);
        });
    }

    double Join()
    {
        if (thread_.joinable()) thread_.join();
        return cpu_;
    }

    std::atomic<int> sent{0};

private:
    std::thread thread_;
    double cpu_ = 0;
};

// Sends frames on fd while runLoop runs an event loop; ends the loop by quitLoop once
// counted() has caught up with what was sent, or kCatchUpSeconds after the last frame.
LiveRun RunLoop(int fd, int frames, const std::function<int()> &counted, const std::function<void()> &runLoop,
                const std::function<void()> &quitLoop)
{
    LiveRun run;
    const int before = counted();
    FrameWriter writer;
    double deadline = 0;
    double processEnd = 0;
    QTimer tail;
    tail.setInterval(5);
    const double cpu = ThreadCpuSeconds();
    const double process = ProcessCpuSeconds();
    const double wall = WallSeconds();
    const auto check = [&] {
        if (counted() - before < writer.sent && WallSeconds() < deadline) return;
        run.mainCpu = ThreadCpuSeconds() - cpu;
        processEnd = ProcessCpuSeconds();
        run.wall = WallSeconds() - wall;
        tail.stop();
        quitLoop();
    };
    QObject::connect(&tail, &QTimer::timeout, check);
    writer.Start(fd, frames, [&] {
        deadline = WallSeconds() + kCatchUpSeconds;
        tail.start();
    });
    runLoop();
    run.writerCpu = writer.Join();
    run.sent = writer.sent;
    run.accepted = counted() - before;
    run.otherCpu = processEnd - process - run.mainCpu - run.writerCpu;
    return run;
}

// The baseline window: one label per field of the frame, set with plain setText.
class BareLabels {
public:
    explicit BareLabels(int fd) : fd_(fd), notifier_(fd, QSocketNotifier::Read)
    {
        auto *grid = new QGridLayout(&window_);
        const char *names[kFields] = {"Value", "Q", "DF", "Theta", "Mode", "Freq."};
        for (int i = 0; i < kFields; ++i) {
            grid->addWidget(new QLabel(names[i]), i, 0);
            labels_[i] = new QLabel("-");
            grid->addWidget(labels_[i], i, 1);
        }
        QFont big = labels_[0]->font();
        big.setPointSize(big.pointSize() * 2);
        labels_[0]->setFont(big);
        window_.setWindowTitle("Bare labels");
        window_.resize(400, 240);
        window_.show();
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Read(); });
    }

    int frames = 0;

private:
    static constexpr int kFields = 6;

    void Read()
    {
        char buffer[512];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) pending_.append(buffer, static_cast<size_t>(n));
        for (;;) {
            const size_t lf = pending_.find('\n');
            if (lf == std::string::npos) {
                pending_.clear();
                return;
            }
            const size_t cr = pending_.find('\r', lf);
            if (cr == std::string::npos) {
                pending_.erase(0, lf);
                return;
            }
            const std::string body = pending_.substr(lf + 1, cr - lf - 1);
            pending_.erase(0, cr + 1);
            if (body.size() == static_cast<size_t>(kFrameBodyLength)) Show(body);
        }
    }

    // Counts, Q, DF and theta with their range digits, the mode and frequency codes.
    void Show(const std::string &body)
    {
        const struct {
            size_t at, length;
        } fields[kFields] = {{4, 5}, {9, 4}, {13, 4}, {17, 4}, {0, 1}, {2, 1}};
        for (int i = 0; i < kFields; ++i)
            labels_[i]->setText(QString::fromLatin1(body.substr(fields[i].at, fields[i].length)));
        ++frames;
    }

    int fd_;
    QWidget window_;
    QLabel *labels_[kFields] = {};
    QSocketNotifier notifier_;
    std::string pending_;
};

}  // namespace

LiveRun ProgramLive(const MeterPty &pty, int frames)
{
    const auto counted = [] { return shownFrames; };
    const auto run = [] { RunUserInterface(); };
    const auto quit = [] { QuitUserInterface(0); };
    RunLoop(pty.master, kWarmUpFrames, counted, run, quit);
    return RunLoop(pty.master, frames, counted, run, quit);
}

LiveRun BareLabelsLive(int frames)
{
    MeterPty pty;
    std::string error;
    if (!OpenMeterPty(&pty, &error)) {
        Note("bare labels: " + error);
        return {};
    }
    const int fd = open(pty.slave_path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    LiveRun result;
    if (fd >= 0) {
        BareLabels window(fd);
        QEventLoop loop;
        const auto counted = [&] { return window.frames; };
        const auto run = [&] { loop.exec(); };
        const auto quit = [&] { loop.quit(); };
        RunLoop(pty.master, kWarmUpFrames, counted, run, quit);
        result = RunLoop(pty.master, frames, counted, run, quit);
        close(fd);
    } else {
        Note("bare labels: cannot open " + pty.slave_path);
    }
    CloseMeterPty(&pty);
    return result;
}
