#include "capture/engine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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

}  // namespace

CaptureEngine::CaptureEngine(CaptureOptions options) : core_(options) {}

CaptureEngine::~CaptureEngine()
{
    Stop();
}

bool CaptureEngine::Start(std::string *why)
{
    if (running_) return true;
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *why = std::string("cannot make the engine's wake-up pipe: ") + std::strerror(errno);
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
        for (const auto &o : outlets_) o->Close();
        outlets_.clear();
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    const char byte = 1;
    if (write(wake_[1], &byte, 1) < 0) {
        // A full pipe already wakes the engine.
    }
    thread_.join();
    running_ = false;
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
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
    if (!running_) return;
    const char byte = 1;
    if (write(wake_[1], &byte, 1) < 0) {
        // A full pipe already wakes the engine.
    }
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
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    gone_ = false;
    path_.clear();
    FlushFrameQueue(&queue_);
    waiting_ = false;
}

void CaptureEngine::LineGone(const Moment &now, const std::string &why)
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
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

void CaptureEngine::ReadLine(short events)
{
    char chunk[kChunk];
    for (int turn = 0; turn < kChunksPerTurn; ++turn) {
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            Feed(chunk, static_cast<size_t>(n), MomentNow());
            // A read that did not fill the chunk took what there was: poll tells of more,
            // without a read that would only say there is none.
            if (static_cast<size_t>(n) < sizeof chunk) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        LineGone(MomentNow(), n == 0 || (events & POLLHUP) ? "hung up" : std::strerror(errno));
        return;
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
            gone_ = false;
            core_.LineBack(now);
        }
    }
}

int CaptureEngine::PollTimeout(const Moment &now) const
{
    std::int64_t wake = core_.NextDue();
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
        RunRequests();
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (stopping_ && requests_.empty()) break;
        }
        const Moment now = MomentNow();
        core_.Advance(now);
        Watch(now);
        Publish();
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        const int ready = poll(fds, 2, PollTimeout(now));
        if (ready < 0) continue;  // EINTR
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        if (fd_ >= 0 && fds[1].revents) {
            ReadLine(fds[1].revents);
            Publish();
        }
    }
    CloseFd();
    for (const auto &o : outlets_) o->Close();
    outlets_.clear();
    Publish();
}
