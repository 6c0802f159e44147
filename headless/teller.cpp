/*
 * Passes lines from the caller to one writing thread, so that only that thread can block on
 * standard error. Say queues a line or counts it as dropped, Loop takes one line at a time and
 * writes it with the lock released, and Finish sets closing and waits while written keeps rising.
 * One mutex guards the queue and its counters, and one condition variable wakes both sides.
 */
#include "headless/teller.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "logging/log.h"

// What the teller and its thread share; the thread keeps it while it lives, so that a
// thread left blocked on a write can still finish after the teller has gone.
struct Teller::Shared {
    struct Line {
        std::string area;
        std::string text;
    };
    explicit Shared(size_t max) : queue_max(max) {}

    const size_t queue_max;
    std::mutex lock;
    std::condition_variable signal;
    std::deque<Line> lines;
    unsigned long dropped = 0;  // lines not queued for want of room
    unsigned long dropped_told = 0;
    unsigned long written = 0;
    bool busy = false;  // a line is being written
    bool closing = false;
    std::thread thread;

    // busy matters because the line being written has already left the queue.
    bool Drained() const { return lines.empty() && !busy && dropped == dropped_told; }

    void Loop()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            signal.wait(hold, [&] { return closing || !lines.empty() || dropped != dropped_told; });
            if (Drained()) return;
            const unsigned long unshown = dropped - dropped_told;
            // Settled before the lock is released, so lines dropped during the write go into the
            // next notice.
            dropped_told = dropped;
            Line line;
            const bool has_line = !lines.empty();
            if (has_line) {
                line = std::move(lines.front());
                lines.pop_front();
            }
            busy = true;
            hold.unlock();
            if (unshown > 0)
                LogLine(nullptr, "%lu lines were not shown here: standard error was not being read", unshown);
            if (has_line) LogLine(line.area.empty() ? nullptr : line.area.c_str(), "%s", line.text.c_str());
            hold.lock();
            busy = false;
            written += 1;
            signal.notify_all();
        }
    }
};

Teller::Teller(size_t queue_max) : shared_(std::make_shared<Shared>(queue_max))
{
    // The thread holds a copy of the pointer, not this, which may be gone before the thread is.
    std::shared_ptr<Shared> s = shared_;
    shared_->thread = std::thread([s] { s->Loop(); });
}

Teller::~Teller()
{
    // A second Finish would join or detach a thread already given up, which throws.
    if (!finished_) Finish(kTellStall, kTellEndWait);
}

void Teller::Say(const char *area, std::string text)
{
    {
        const std::lock_guard<std::mutex> hold(shared_->lock);
        if (shared_->lines.size() >= shared_->queue_max) {
            shared_->dropped += 1;
            return;
        }
        shared_->lines.push_back({area ? area : "", std::move(text)});
    }
    shared_->signal.notify_all();
}

bool Teller::Finish(std::chrono::milliseconds stall, std::chrono::milliseconds most)
{
    using Clock = std::chrono::steady_clock;
    finished_ = true;
    Shared &s = *shared_;
    std::unique_lock<std::mutex> hold(s.lock);
    s.closing = true;
    s.signal.notify_all();
    const Clock::time_point end = Clock::now() + most;
    Clock::time_point progress = Clock::now();
    unsigned long seen = s.written;
    while (!s.Drained()) {
        const Clock::time_point now = Clock::now();
        if (s.written != seen) {
            seen = s.written;
            progress = now;
        }
        // With a stall of 500 ms and a most of 2000 ms, a write every 400 ms keeps the wait going,
        // but only to 2000 ms.
        if (now >= end || now - progress >= stall) break;
        s.signal.wait_until(hold, std::min(end, progress + stall));
    }
    // Read under the lock: when true, the loop has nothing left but to return, so the join is
    // short.
    const bool drained = s.Drained();
    hold.unlock();
    // A thread blocked on the write ends with the process.
    if (drained)
        s.thread.join();
    else
        s.thread.detach();
    return drained;
}
