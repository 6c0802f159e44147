#include "outlets/printer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outlets/publish.h"
#include "publishing/message.h"
#include "sorting/sorting.h"

namespace {

// Labels of the readable line, in column order; "" for a cell printed bare.
const char *const kLineLabels[kRecordColumns] = {"", "", "", "", "Q ", "DF ", "Theta "};

// How long one wait for the reader lasts before the outlet looks whether it is closing.
constexpr int kPollMs = 100;

// A description of fd's own, opened anew without blocking, for a terminal or a pipe: there
// poll() may say "writable" when less than a line fits, and a write then waits for a
// reader that may never come. -1 for anything else (a regular file), or when it cannot be
// opened (a pipe's reader gone, say).
int OwnDescription(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    return open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

bool IsSocket(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::string RecordLineText(const Record &record)
{
    const RecordCells cells = CellsOf(record);
    std::string line = std::to_string(record.number);
    for (int column = 0; column < kRecordColumns; ++column) {
        line += ' ';
        line += kLineLabels[column];
        line += cells[static_cast<size_t>(column)];
    }
    // Sorting's result ends the line while the capture sorts.
    if (record.result != kNoResult) {
        line += ' ';
        line += ResultText(record.result);
    }
    return line;
}

PrintOutlet::PrintOutlet(int fd, bool json, size_t queue_max)
    : fd_(fd), own_fd_(OwnDescription(fd)), socket_(IsSocket(fd)), json_(json), queue_max_(queue_max),
      thread_([this] { Loop(); })
{
}

PrintOutlet::~PrintOutlet()
{
    Close();
    if (own_fd_ >= 0) close(own_fd_);
}

void PrintOutlet::Dropped(unsigned long number)
{
    if (status_.dropped == 0) status_.first_dropped = number;
    status_.last_dropped = number;
    status_.dropped += 1;
}

void PrintOutlet::OnRecord(const Record &record, const RecordHeader &header, unsigned)
{
    std::string text = json_ ? MessageJson(RecordMessage(record, header)) : RecordLineText(record);
    text += '\n';
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (lines_.size() >= queue_max_) {
            Dropped(record.number);
            return;
        }
        lines_.push_back({record.number, std::move(text)});
    }
    signal_.notify_all();
}

void PrintOutlet::Close()
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (closing_) {
            // Closed already.
        } else {
            closing_ = true;
            progress_ = std::chrono::steady_clock::now();
            give_up_ = progress_ + close_wait_;
        }
    }
    signal_.notify_all();
    if (thread_.joinable()) thread_.join();
}

PrintStatus PrintOutlet::Status() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    PrintStatus s = status_;
    s.waiting = lines_.size();
    return s;
}

void PrintOutlet::Loop()
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        signal_.wait(hold, [&] { return closing_ || !lines_.empty(); });
        if (lines_.empty()) return;
        Line line = std::move(lines_.front());
        lines_.pop_front();
        hold.unlock();
        // The reader may stall: wait until it takes more, looking each time whether the
        // program is closing and has waited long enough.
        size_t at = 0;
        bool given_up = false;
        while (at < line.text.size() && !given_up) {
            pollfd out{fd_, POLLOUT, 0};
            const int ready = poll(&out, 1, kPollMs);
            if (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                given_up = true;
                break;
            }
            if (ready > 0) {
                const char *from = line.text.data() + at;
                const size_t size = line.text.size() - at;
                const ssize_t n = socket_        ? send(fd_, from, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : own_fd_ >= 0 ? write(own_fd_, from, size)
                                                 : write(fd_, from, size);
                if (n > 0) {
                    at += static_cast<size_t>(n);
                    const std::lock_guard<std::mutex> took(lock_);
                    progress_ = std::chrono::steady_clock::now();
                    continue;
                }
                if (n < 0 && errno != EAGAIN && errno != EINTR) given_up = true;
            }
            const std::lock_guard<std::mutex> check(lock_);
            const auto now = std::chrono::steady_clock::now();
            if (closing_ && (now >= give_up_ || now - progress_ >= kPrintStall)) given_up = true;
        }
        hold.lock();
        if (given_up) {
            Dropped(line.number);
            for (const Line &rest : lines_) Dropped(rest.number);
            lines_.clear();
            // A reader that went away takes nothing more: later records are dropped at once.
            if (!closing_) continue;
            return;
        }
        status_.printed += 1;
    }
}
