#include "line/line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

size_t QueueBytes(FrameQueue *queue, const char *data, size_t size)
{
    // A queue full of bytes that no line feed claims would keep every later frame out: they
    // go, counted as lost, and make room.
    if (queue->bytes.size() + size > kLineQueueMax && queue->owed == 0) {
        queue->lost += queue->bytes.size();
        queue->bytes.clear();
    }
    const size_t room = kLineQueueMax - std::min(kLineQueueMax, queue->bytes.size());
    const size_t kept = std::min(room, size);
    queue->bytes.append(data, kept);
    queue->owed += static_cast<size_t>(std::count(data, data + kept, '\n'));
    queue->lost += size - kept;
    return kept;
}

namespace {

// Reads still owed: never more than the LFs still waiting, since a read may take some.
size_t Owed(FrameQueue *queue)
{
    const auto waiting = static_cast<size_t>(std::count(queue->bytes.begin(), queue->bytes.end(), '\n'));
    queue->owed = std::min(queue->owed, waiting);
    return queue->owed;
}

}  // namespace

FrameStep NextFrameText(FrameQueue *queue, std::string *text)
{
    if (Owed(queue) == 0) return FrameStep::kNone;
    // A CR ends the read only when it comes before the 24th character is stored.
    const size_t cr = queue->bytes.find('\r');
    if (cr != std::string::npos && cr < kLineReadMax) {
        *text = queue->bytes.substr(0, cr);
        queue->bytes.erase(0, cr + 1);
    } else if (queue->bytes.size() >= kLineReadMax) {
        *text = queue->bytes.substr(0, kLineReadMax);
        queue->bytes.erase(0, kLineReadMax);
    } else {
        return FrameStep::kWaiting;
    }
    queue->owed -= 1;
    return FrameStep::kText;
}

void DropWaiting(FrameQueue *queue)
{
    if (Owed(queue) == 0) return;
    queue->bytes.clear();
    queue->owed -= 1;
}

void FlushFrameQueue(FrameQueue *queue)
{
    queue->bytes.clear();
    queue->owed = 0;
}

namespace {

// Sets the meter's line with the given character size; false with errno set.
bool SetLine(int fd, tcflag_t size)
{
    struct termios settings {};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= size | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;  // with O_NONBLOCK an empty line reads EAGAIN, a hung-up one 0
    settings.c_cc[VTIME] = 0;
    if (cfsetispeed(&settings, B9600) != 0 || cfsetospeed(&settings, B9600) != 0) return false;
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

std::string ComDeviceName(int port)
{
    const std::string variable = "OMBREL_COM" + std::to_string(port);
    const char *mapped = std::getenv(variable.c_str());
    if (mapped && mapped[0] != '\0') return mapped;
    return "/dev/ttyS" + std::to_string(port - 1);
}

int OpenMeterLine(const std::string &path, std::string *why, bool *denied)
{
    *denied = false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            *why = path + ": no such device. Check that the adapter is plugged in and that the right port is named.";
        } else if (error == EACCES || error == EPERM) {
            *denied = true;
            *why = path + ": permission denied. Add your user to the dialout group "
                          "(sudo usermod -aG dialout $USER), then log out and log in again.";
        } else {
            *why = path + ": " + std::strerror(error) + ".";
        }
        return -1;
    }
    if (!isatty(fd)) {
        *why = path + ": not a serial port (" + std::strerror(ENOTTY) + ").";
        close(fd);
        return -1;
    }
    // Another program reading the same meter would take half of its frames.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *why = path + ": busy: another program holds it. Close it there and try again.";
        close(fd);
        return -1;
    }
    if (!SetLine(fd, CS6) && !SetLine(fd, CS8)) {
        *why = path + ": refused the line settings (" + std::strerror(errno) + ").";
        close(fd);
        return -1;
    }
    tcflush(fd, TCIFLUSH);
    return fd;
}
