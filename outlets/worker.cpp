/*
 * Runs jobs one at a time on a single thread, with the queue and its counts under lock_. One
 * condition variable serves both ways: Hand wakes the loop, and each finished job wakes Finish.
 * Jobs run with the lock released, so they may call Hand or Waiting themselves.
 */
#include "outlets/worker.h"

#include <utility>

OutletWorker::OutletWorker(std::chrono::milliseconds period, Job every)
    : period_(period), every_(std::move(every)), thread_([this] { Loop(); })
{
}

OutletWorker::~OutletWorker()
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        ending_ = true;
    }
    signal_.notify_all();
    thread_.join();
}

void OutletWorker::Hand(Job job)
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        jobs_.push_back(std::move(job));
        handed_ += 1;
    }
    signal_.notify_all();
}

void OutletWorker::Finish()
{
    std::unique_lock<std::mutex> hold(lock_);
    // With 5 handed over and 3 done, this waits for the fifth and ignores later ones. Called from
    // within a job it would never return, as that job counts only after it ends.
    const unsigned long mine = handed_;
    signal_.wait(hold, [&] { return done_ >= mine; });
}

size_t OutletWorker::Waiting() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return jobs_.size();
}

void OutletWorker::Loop()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> hold(lock_);
    auto next = Clock::now() + period_;
    const auto ready = [&] { return ending_ || !jobs_.empty(); };
    for (;;) {
        // The periodic job comes first once due, so that a steady stream of jobs cannot starve it.
        if (every_ && Clock::now() >= next) {
            hold.unlock();
            every_();
            hold.lock();
            // Counted from the end of the run, so a slow one is not followed by a burst.
            next = Clock::now() + period_;
            continue;
        }
        if (every_)
            signal_.wait_until(hold, next, ready);
        else
            signal_.wait(hold, ready);
        if (jobs_.empty()) {
            if (ending_) return;
            continue;
        }
        // Taken off before it runs, so Waiting() called from a job counts only the jobs behind it.
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        hold.unlock();
        job();
        hold.lock();
        done_ += 1;
        signal_.notify_all();
    }
}
