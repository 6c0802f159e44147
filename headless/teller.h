// Standard error of ombrel-log's run, never waited for: each line goes to a bounded queue
// and a thread of the teller's own writes it with LogLine. A terminal paused with Ctrl-S or
// a pipe nobody empties then holds neither the run's loop (its signals, --count,
// --duration) nor its end: lines beyond the queue are counted and the count is told once
// standard error takes lines again, and the end waits for the reader only while it takes
// them.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

// Lines that may wait to be written.
constexpr size_t kTellQueueMax = 1000;

class Teller {
public:
    explicit Teller(size_t queue_max = kTellQueueMax);
    ~Teller();  // Finish(kTellEndWait) when not finished yet
    Teller(const Teller &) = delete;
    Teller &operator=(const Teller &) = delete;

    // Queues "area: text" (text alone when area is null) and returns at once.
    void Say(const char *area, std::string text);
    // Waits until every line queued is written, while the reader takes them: gives up when
    // none was written for stall, or after most in all. True when all were written; the
    // thread is otherwise left to end with the process.
    bool Finish(std::chrono::milliseconds stall, std::chrono::milliseconds most);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    bool finished_ = false;
};

// How long the end of a run waits for a standard error that takes nothing, and at most.
constexpr std::chrono::milliseconds kTellStall{500};
constexpr std::chrono::milliseconds kTellEndWait{2000};
