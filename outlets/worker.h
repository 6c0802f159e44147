// A thread of an outlet's own that does its slow work (writing a file, printing) in the
// order it was handed over, so that the capture only hands work over and goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class OutletWorker {
public:
    using Job = std::function<void()>;
    // every, when given, also runs each period while the worker lives.
    explicit OutletWorker(std::chrono::milliseconds period = std::chrono::milliseconds{0}, Job every = nullptr);
    ~OutletWorker();  // runs what was handed over, then ends
    OutletWorker(const OutletWorker &) = delete;
    OutletWorker &operator=(const OutletWorker &) = delete;

    // Hands job over; it runs on the worker's thread after the jobs handed over before.
    void Hand(Job job);
    // Returns once every job handed over so far has run.
    void Finish();
    // Jobs handed over and not run yet.
    size_t Waiting() const;

private:
    void Loop();

    mutable std::mutex lock_;
    std::condition_variable signal_;
    std::deque<Job> jobs_;
    unsigned long handed_ = 0;
    unsigned long done_ = 0;
    bool ending_ = false;
    const std::chrono::milliseconds period_;
    const Job every_;
    std::thread thread_;
};
