/*
 * Opens the line that the simulated meter talks on, either a raw pseudo-terminal pair or an
 * existing device, and pushes bytes onto it with a bounded wait. Both kinds of line give a
 * non-blocking descriptor for SendBytes, which waits in poll when there is no room. SendToPty adds
 * what the slave descriptor makes possible: it counts and flushes bytes that no reader has taken.
 * OpenMeterPty must have succeeded before SendToPty is called.
 */
#include "simulator/sim_pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string Reason(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool SetNonBlocking(int fd)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

bool OpenMeterPty(MeterPty *pty, std::string *error)
{
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    char name[256] = {};
    int master = -1;
    int slave = -1;
    // openpty applies the settings to the slave, the side the program reads.
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
        *error = Reason("openpty");
        return false;
    }
    termios master_mode{};
    bool ok = tcgetattr(master, &master_mode) == 0;
    if (ok) {
        cfmakeraw(&master_mode);
        ok = tcsetattr(master, TCSANOW, &master_mode) == 0 && SetNonBlocking(master);
    }
    if (!ok) {
        *error = Reason("pseudo-terminal master");
        // The reason is built before the closes, since close may change errno.
        close(master);
        close(slave);
        return false;
    }
    pty->master = master;
    pty->slave = slave;
    pty->slave_path = name;
    return true;
}

void CloseMeterPty(MeterPty *pty)
{
    if (pty->master >= 0) close(pty->master);
    if (pty->slave >= 0) close(pty->slave);
    // With -1 stored, a second call finds nothing to close.
    pty->master = -1;
    pty->slave = -1;
}

int PtyUnread(const MeterPty &pty)
{
    int waiting = 0;
    return ioctl(pty.slave, FIONREAD, &waiting) == 0 ? waiting : 0;
}

int DiscardPtyBacklog(const MeterPty &pty)
{
    const int waiting = PtyUnread(pty);
    if (waiting <= kPtyBacklogLimit) return 0;
    tcflush(pty.slave, TCIFLUSH);
    return waiting;
}

SendResult SendBytes(int fd, const std::string &bytes, int timeout_ms)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN means the line is full and goes on to the poll below; other errors end the send.
        if (n < 0 && errno != EAGAIN) return SendResult::kFailed;
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, timeout_ms);
        // The first `done` bytes are already on the line here, so a caller that resends must flush
        // first, as SendToPty does.
        if (ready == 0) return SendResult::kDropped;
        if (ready < 0 && errno != EINTR) return SendResult::kFailed;
        if (ready > 0 && (p.revents & (POLLERR | POLLNVAL))) return SendResult::kFailed;
    }
    return SendResult::kSent;
}

SendResult SendToPty(const MeterPty &pty, const std::string &bytes, int timeout_ms, long *discarded)
{
    *discarded += DiscardPtyBacklog(pty);
    const SendResult first = SendBytes(pty.master, bytes, timeout_ms);
    if (first != SendResult::kDropped) return first;
    // The unread part may not yet count as unread while the line discipline catches up, so
    // it is counted once it stops growing; a cut frame may sit at its end: the whole queue goes.
    int unread = PtyUnread(pty);
    // Up to 50 looks, 1 ms apart, wait for two equal counts above zero; a count of zero is not
    // taken as settled.
    for (int i = 0; i < 50; ++i) {
        usleep(1000);
        const int now = PtyUnread(pty);
        if (now == unread && now > 0) break;
        unread = now;
    }
    *discarded += unread;
    tcflush(pty.slave, TCIFLUSH);
    return SendBytes(pty.master, bytes, timeout_ms);
}

int OpenMeterDevice(const std::string &path, std::string *error)
{
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = Reason(path.c_str());
        return -1;
    }
    if (!isatty(fd)) return fd;
    termios line{};
    if (tcgetattr(fd, &line) != 0) {
        *error = Reason(path.c_str());
        close(fd);
        return -1;
    }
    cfmakeraw(&line);
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    // cfmakeraw selects 8 data bits, so CSIZE has to be cleared before CS6 is set; CLOCAL ignores
    // the modem control lines.
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CLOCAL | CS6;
    if (tcsetattr(fd, TCSANOW, &line) != 0) {
        line.c_cflag = (line.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
        if (tcsetattr(fd, TCSANOW, &line) != 0) {
            *error = Reason(path.c_str());
            close(fd);
            return -1;
        }
    }
    return fd;
}
