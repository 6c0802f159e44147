// The capture engine: the rules of capture/core.h on a thread of their own. It reads all
// the meter's line delivers (a busy line in batches, at most 100 ms apart), takes each frame
// at the moment it was read, keeps the Interval run and the watchdog on the monotonic clock, and runs the operator's
// commands as requests, in the order they were given. Nothing it does waits for a window:
// a window reads copies of its state at its own pace, and each outlet takes what it is
// handed at once. ombrel and ombrel-log both capture through it.
#pragma once

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/core.h"
#include "capture/outlet.h"
#include "capture/state.h"
#include "line/line.h"

class CaptureEngine {
public:
    explicit CaptureEngine(CaptureOptions options = {});
    ~CaptureEngine();
    CaptureEngine(const CaptureEngine &) = delete;
    CaptureEngine &operator=(const CaptureEngine &) = delete;

    // Starts the engine's thread; false with the reason.
    bool Start(std::string *why);
    // Runs the commands given so far, closes the line and every outlet, and ends the thread.
    void Stop();

    // An outlet hears of everything from the next step on, until the engine stops.
    void AddOutlet(const std::shared_ptr<CaptureOutlet> &outlet);
    // Closes outlet and lets it go; returns once it is closed.
    void RemoveOutlet(const std::shared_ptr<CaptureOutlet> &outlet);

    using Command = std::function<void(CaptureCore &)>;
    // Gives a command; it runs on the engine's thread after those given before.
    void Post(Command command);
    // The same, and returns once it has run. Never from an outlet's call.
    void Run(const Command &command);

    // Opens the line at path in place of the one open; false with the reason. A line whose
    // device vanishes is looked for again twice a second.
    bool OpenLine(const std::string &path, std::string *why, bool *denied = nullptr);
    void CloseLine();

    // A copy of the state as the last step left it.
    CaptureState State() const;

private:
    void Loop();
    void RunRequests();
    void Publish();
    bool ReadLine(bool hung_up);
    void ReadResting();
    void WaitForWake(int timeout);
    void Feed(const char *data, size_t size, const Moment &at);
    void FeedPiece(const char *data, size_t size, const Moment &at);
    void Watch(const Moment &now);
    void TellLost(const Moment &now);
    void LineGone(const Moment &now, const std::string &why);
    void CloseFd();
    void CloseOutlets();
    bool WatchFd();
    void DropFd();
    void Wake();
    void CloseWaits();
    int PollTimeout(const Moment &now) const;

    // The engine's thread alone uses these.
    CaptureCore core_;
    std::vector<std::shared_ptr<CaptureOutlet>> outlets_;
    int fd_ = -1;
    std::string path_;  // the line's device, kept while it is gone
    bool gone_ = false;
    std::int64_t last_read_ = INT64_MIN / 2;  // when the line last gave bytes
    bool resting_ = false;                    // a busy line, read at rest_until_
    std::int64_t rest_until_ = 0;
    bool called_ = false;  // the wake-up fired: a command or the stop
    std::int64_t next_reconnect_ = 0;
    FrameQueue queue_;
    unsigned long lost_told_ = 0;
    std::int64_t lost_told_ms_ = INT64_MIN / 2;
    bool waiting_ = false;  // a read has begun and waits for its end
    std::int64_t waiting_since_ = 0;
    std::string text_;
    std::int64_t name_looked_ = 0;  // when a silent line's name was last looked for

    // Shared with the threads that give commands and read the state.
    mutable std::mutex lock_;
    std::condition_variable ran_signal_;
    std::deque<Command> requests_;
    unsigned long given_ = 0;  // commands given
    unsigned long ran_ = 0;    // commands run
    bool stopping_ = false;
    CaptureState published_;
    int wake_ = -1;   // an eventfd that wakes the engine's wait
    int waits_ = -1;  // the epoll set of wake_ and the line
    std::thread thread_;
    bool running_ = false;
};
