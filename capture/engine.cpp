#include "capture/engine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "reading/frame.h"

namespace {

// How often a line whose device has gone is looked for.
constexpr std::int64_t kReconnectPeriod = 500;  // ms
// How often a silent line's name is looked at: an adapter whose name has gone is gone,
// though its descriptor may not say so.
constexpr std::int64_t kNameLookPeriod = 1000;  // ms
// How long a read that has begun waits for its end before what it took is dropped.
constexpr std::int64_t kReadTimeout = 2500;  // ms
// Bytes read in one go, and reads in one turn of the loop before commands get their turn.
constexpr size_t kChunk = 4096;
constexpr int kChunksPerTurn = 4;
// Bytes queued at a time: with the frames they complete taken out after each piece, a
// queue that keeps up never fills.
constexpr size_t kPiece = 256;
constexpr std::int64_t kLostTellPeriod = 1000;  // ms
// A line that delivers again within kReadPace of the last read is busy: it is then read
// every kReadPace, whatever came meanwhile in one go, until a read finds nothing. A meter
// that sends up to ten frames a second is read at each frame; one that sends 50 costs 10
// wake-ups a second instead of 50, and its frames are taken at most kReadPace late, well
// within the second that stamps a record. A command or a record that comes due reads the
// line first.
constexpr std::int64_t kReadPace = 100;  // ms

}  // namespace

CaptureEngine::CaptureEngine(CaptureOptions options) : core_(options) {}

CaptureEngine::~CaptureEngine()
{
    Stop();
}

bool CaptureEngine::Start(std::string *why)
{
    if (running_) return true;
    // One epoll set holds the wake-up and the line for the engine's life: a wait and a read
    // take what came, with no descriptors handed to the kernel again each time.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    waits_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = wake_;
    if (wake_ < 0 || waits_ < 0 || epoll_ctl(waits_, EPOLL_CTL_ADD, wake_, &wake) != 0) {
        *why = std::string("cannot make the engine's wake-up: ") + std::strerror(errno);
        CloseWaits();
        return false;
    }
    if (fd_ >= 0 && !WatchFd()) {
        *why = path_ + ": cannot be watched (" + std::strerror(errno) + ").";
        CloseWaits();
        return false;
    }
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void CaptureEngine::Stop()
{
    if (!running_) {
        // Never started: what was given runs here, and the outlets close.
        RunRequests();
        CloseFd();
        CloseOutlets();
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    Wake();
    thread_.join();
    running_ = false;
    CloseWaits();
}

void CaptureEngine::Wake()
{
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
        // A counter at its limit already wakes the engine.
    }
}

void CaptureEngine::CloseWaits()
{
    if (waits_ >= 0) close(waits_);
    if (wake_ >= 0) close(wake_);
    waits_ = wake_ = -1;
}

bool CaptureEngine::WatchFd()
{
    if (waits_ < 0) return true;  // not started: Start watches it
    epoll_event line{};
    line.events = EPOLLIN;
    line.data.fd = fd_;
    return epoll_ctl(waits_, EPOLL_CTL_ADD, fd_, &line) == 0;
}

void CaptureEngine::DropFd()
{
    resting_ = false;
    if (fd_ < 0) return;
    if (waits_ >= 0) epoll_ctl(waits_, EPOLL_CTL_DEL, fd_, nullptr);
    close(fd_);
    fd_ = -1;
}

void CaptureEngine::AddOutlet(const std::shared_ptr<CaptureOutlet> &outlet)
{
    Post([this, outlet](CaptureCore &core) {
        outlets_.push_back(outlet);
        core.AddOutlet(outlet.get());
    });
}

void CaptureEngine::RemoveOutlet(const std::shared_ptr<CaptureOutlet> &outlet)
{
    Run([this, &outlet](CaptureCore &core) {
        core.RemoveOutlet(outlet.get());
        std::erase(outlets_, outlet);
        outlet->Close();
    });
}

void CaptureEngine::Post(Command command)
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(std::move(command));
        given_ += 1;
    }
    if (running_) Wake();
}

void CaptureEngine::Run(const Command &command)
{
    if (!running_) {
        Post(command);
        RunRequests();
        return;
    }
    Post(command);
    std::unique_lock<std::mutex> hold(lock_);
    const unsigned long mine = given_;
    ran_signal_.wait(hold, [&] { return ran_ >= mine; });
}

bool CaptureEngine::OpenLine(const std::string &path, std::string *why, bool *denied)
{
    bool opened = false;
    bool refused = false;
    Run([&](CaptureCore &core) {
        CloseFd();
        const int fd = OpenMeterLine(path, why, &refused);
        if (fd < 0) {
            core.LineClosed();
            return;
        }
        fd_ = fd;
        if (!WatchFd()) {
            *why = path + ": cannot be watched (" + std::strerror(errno) + ").";
            DropFd();
            core.LineClosed();
            return;
        }
        path_ = path;
        core.LineOpened(MomentNow());
        opened = true;
    });
    if (denied) *denied = refused;
    return opened;
}

void CaptureEngine::CloseLine()
{
    Run([this](CaptureCore &core) {
        CloseFd();
        core.LineClosed();
    });
}

CaptureState CaptureEngine::State() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return published_;
}

void CaptureEngine::RunRequests()
{
    std::deque<Command> batch;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        batch.swap(requests_);
    }
    if (batch.empty()) return;
    for (Command &c : batch) c(core_);
    Publish();
    {
        const std::lock_guard<std::mutex> hold(lock_);
        ran_ += batch.size();
    }
    ran_signal_.notify_all();
}

void CaptureEngine::Publish()
{
    if (!core_.Settle()) return;
    const std::lock_guard<std::mutex> hold(lock_);
    published_ = core_.state();
}

void CaptureEngine::CloseFd()
{
    DropFd();
    gone_ = false;
    path_.clear();
    FlushFrameQueue(&queue_);
    waiting_ = false;
}

void CaptureEngine::LineGone(const Moment &now, const std::string &why)
{
    DropFd();
    gone_ = true;
    FlushFrameQueue(&queue_);
    waiting_ = false;
    next_reconnect_ = now.ms + kReconnectPeriod;
    core_.LineGone(now, path_ + ": " + why);
}

void CaptureEngine::Feed(const char *data, size_t size, const Moment &at)
{
    for (size_t at_byte = 0; at_byte < size; at_byte += kPiece)
        FeedPiece(data + at_byte, std::min(kPiece, size - at_byte), at);
    TellLost(at);
}

void CaptureEngine::FeedPiece(const char *data, size_t size, const Moment &at)
{
    QueueBytes(&queue_, data, size);
    for (;;) {
        const FrameStep step = NextFrameText(&queue_, &text_);
        if (step == FrameStep::kNone) {
            waiting_ = false;
            break;
        }
        if (step == FrameStep::kWaiting) {
            if (!waiting_) waiting_since_ = at.ms;
            waiting_ = true;
            break;
        }
        waiting_ = false;
        // A NUL ends the text where the receive step sees its end; a text too short to be a
        // frame is counted as read, rejected, and empties the queue.
        core_.FrameText(text_.c_str(), at);
        if (std::strlen(text_.c_str()) < static_cast<size_t>(kFrameMinLength)) FlushFrameQueue(&queue_);
    }
}

void CaptureEngine::TellLost(const Moment &now)
{
    // Lost bytes are told at most once a second, with the count so far.
    if (queue_.lost == lost_told_ || now.ms - lost_told_ms_ < kLostTellPeriod) return;
    lost_told_ = queue_.lost;
    lost_told_ms_ = now.ms;
    core_.BytesLost(queue_.lost, now);
}

bool CaptureEngine::ReadLine(bool hung_up)
{
    char chunk[kChunk];
    bool took = false;
    for (int turn = 0; turn < kChunksPerTurn; ++turn) {
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            const Moment at = MomentNow();
            if (!took && !resting_ && at.ms - last_read_ < kReadPace) {
                resting_ = true;
                rest_until_ = at.ms + kReadPace;
            }
            if (!took) last_read_ = at.ms;
            took = true;
            Feed(chunk, static_cast<size_t>(n), at);
            // A read that did not fill the chunk took what there was: the wait tells of more,
            // without a read that would only say there is none.
            if (static_cast<size_t>(n) < sizeof chunk) return took;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return took;
        LineGone(MomentNow(), n == 0 || hung_up ? "hung up" : std::strerror(errno));
        return took;
    }
    return took;
}

void CaptureEngine::ReadResting()
{
    if (!resting_ || fd_ < 0) return;
    if (ReadLine(false)) {
        if (resting_) rest_until_ = last_read_ + kReadPace;
    } else {
        resting_ = false;  // quiet again: the next frame wakes the engine
    }
}

void CaptureEngine::WaitForWake(int timeout)
{
    pollfd wake{};
    wake.fd = wake_;
    wake.events = POLLIN;
    if (poll(&wake, 1, timeout) > 0) {
        called_ = true;
        std::uint64_t count = 0;
        if (read(wake_, &count, sizeof count) < 0) {
            // Nothing to take: another turn woke for it already.
        }
    }
}

void CaptureEngine::Watch(const Moment &now)
{
    TellLost(now);
    if (waiting_ && now.ms - waiting_since_ >= kReadTimeout) {
        DropWaiting(&queue_);
        waiting_ = false;
    }
    if (fd_ >= 0 && core_.state().rs232_timeout == 2 && now.ms - name_looked_ >= kNameLookPeriod) {
        name_looked_ = now.ms;
        struct stat info {};
        if (stat(path_.c_str(), &info) != 0) LineGone(now, "its name has gone");
    }
    if (gone_ && now.ms >= next_reconnect_) {
        next_reconnect_ = now.ms + kReconnectPeriod;
        std::string why;
        bool denied = false;
        const int fd = OpenMeterLine(path_, &why, &denied);
        if (fd >= 0) {
            fd_ = fd;
            if (WatchFd()) {
                gone_ = false;
                core_.LineBack(now);
            } else {
                DropFd();
            }
        }
    }
}

int CaptureEngine::PollTimeout(const Moment &now) const
{
    std::int64_t wake = core_.NextDue();
    if (resting_) wake = std::min(wake, rest_until_);
    if (waiting_) wake = std::min(wake, waiting_since_ + kReadTimeout);
    if (gone_) wake = std::min(wake, next_reconnect_);
    if (queue_.lost != lost_told_) wake = std::min(wake, lost_told_ms_ + kLostTellPeriod);
    if (fd_ >= 0 && core_.state().rs232_timeout == 2) wake = std::min(wake, name_looked_ + kNameLookPeriod);
    if (wake == INT64_MAX) return -1;
    return static_cast<int>(std::clamp<std::int64_t>(wake - now.ms, 0, INT_MAX));
}

void CaptureEngine::Loop()
{
    for (;;) {
        // A command or a due record waits for the frames that came before it.
        const Moment woke = MomentNow();
        if (resting_ && (called_ || woke.ms >= rest_until_ || core_.NextDue() <= woke.ms)) ReadResting();
        called_ = false;
        RunRequests();
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (stopping_ && requests_.empty()) break;
        }
        const Moment now = MomentNow();
        core_.Advance(now);
        Watch(now);
        Publish();
        if (resting_) {
            WaitForWake(PollTimeout(now));
            continue;
        }
        epoll_event ready[2];
        const int n = epoll_wait(waits_, ready, 2, PollTimeout(now));
        for (int i = 0; i < n; ++i) {
            if (ready[i].data.fd == wake_) {
                called_ = true;
                std::uint64_t count = 0;
                if (read(wake_, &count, sizeof count) < 0) {
                    // Nothing to take: another turn woke for it already.
                }
            } else if (ready[i].data.fd == fd_) {
                ReadLine((ready[i].events & (EPOLLHUP | EPOLLERR)) != 0);
                Publish();
            }
        }
    }
    CloseFd();
    CloseOutlets();
}

void CaptureEngine::CloseOutlets()
{
    // The last state reaches every outlet before it closes; the core then holds none of
    // them, whose last owner may be this list.
    Publish();
    for (const auto &o : outlets_) {
        core_.RemoveOutlet(o.get());
        o->Close();
    }
    outlets_.clear();
}
