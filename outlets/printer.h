// The printing outlet of ombrel-log: each record on standard output as it is taken, as a
// readable line or as the JSON object the publisher sends. Lines wait in a bounded queue
// and a thread of the outlet's own writes them, so a reader that stalls (a pipe nobody
// empties, a terminal paused with Ctrl-S) never holds the capture: beyond the queue, the
// newest records are not printed, and Status() says which. The record file keeps them all.
//
//   1 10:00:05 Cp 1kHz 470.0 nF Q 83.3 DF .012 Theta -89.3
//   2 10:00:07 Cp 1kHz 471.0 nF Q 83.1 DF .012 Theta -89.3 BIN 1      (sorting)
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "capture/outlet.h"

// The readable line of a record, without a line feed.
std::string RecordLineText(const Record &record);

// Records that may wait to be printed.
constexpr size_t kPrintQueueMax = 10000;
// At the end, a reader that takes nothing for this long is not waited for any more.
constexpr std::chrono::milliseconds kPrintStall{500};

struct PrintStatus {
    unsigned long printed = 0;
    unsigned long dropped = 0;                          // records not printed
    unsigned long first_dropped = 0, last_dropped = 0;  // their numbers
    size_t waiting = 0;
};

class PrintOutlet : public CaptureOutlet {
public:
    // Prints on fd, as JSON lines when json; at most queue_max lines wait. A terminal or a
    // pipe is written through a description of the outlet's own that never blocks (fd's
    // flags are shared with the shell), a socket with calls that never block.
    PrintOutlet(int fd, bool json, size_t queue_max = kPrintQueueMax);
    ~PrintOutlet() override;

    void OnRecord(const Record &record, const RecordHeader &header, unsigned count) override;
    // Prints what waits while the reader takes it: gives up once it took nothing for
    // kPrintStall, or after the close wait (SetCloseWait) in all; what is still not
    // printed then counts as dropped.
    void Close() override;

    void SetCloseWait(std::chrono::milliseconds wait) { close_wait_ = wait; }
    PrintStatus Status() const;

private:
    struct Line {
        unsigned long number;
        std::string text;
    };
    void Loop();
    void Dropped(unsigned long number);

    const int fd_;
    const int own_fd_;   // a description of fd's own that never blocks, or -1
    const bool socket_;  // fd is a socket
    const bool json_;
    const size_t queue_max_;
    std::chrono::milliseconds close_wait_{2000};
    mutable std::mutex lock_;
    std::condition_variable signal_;
    std::deque<Line> lines_;
    PrintStatus status_;
    bool closing_ = false;
    std::chrono::steady_clock::time_point give_up_;
    std::chrono::steady_clock::time_point progress_;  // the reader last took something
    std::thread thread_;
};
