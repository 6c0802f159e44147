// For tests of readers that meet a FIFO where a file should be. A reader that opens a FIFO
// waits until something opens it for writing: the watch here does so whenever a reader
// waits, and closes it again at once, so that the reader goes on (it reads nothing) and the
// test ends instead of hanging. The watch counts the readers it found.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace settings_testing {

class WatchedFifo {
public:
    // Makes a FIFO at path and watches it until destroyed.
    explicit WatchedFifo(std::string path) : path_(std::move(path)), made_(mkfifo(path_.c_str(), 0600) == 0) {}
    ~WatchedFifo()
    {
        stop_ = true;
        watch_.join();
    }
    WatchedFifo(const WatchedFifo &) = delete;
    WatchedFifo &operator=(const WatchedFifo &) = delete;

    bool made() const { return made_; }
    // Times the watch found the FIFO open for reading.
    int readers() const { return readers_; }

private:
    void Watch()
    {
        while (!stop_) {
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++readers_;
                close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string path_;
    bool made_;
    std::atomic<bool> stop_{false};
    std::atomic<int> readers_{0};
    std::thread watch_{[this] { Watch(); }};  // last: it starts once the rest is made
};

}  // namespace settings_testing
