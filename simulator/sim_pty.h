// The simulated meter's serial line: a pseudo-terminal whose slave side the program opens
// as its port, or an existing device, and the writing of line bytes onto it.
#pragma once

#include <cstddef>
#include <string>

// Bytes that may wait unread on the slave side before the simulator discards them: the
// program's own input queue is as large, so a real line would have overrun by then.
constexpr int kPtyBacklogLimit = 512;

struct MeterPty {
    int master = -1;         // the simulator writes here; non-blocking
    int slave = -1;          // held open so the line keeps its raw settings between readers
    std::string slave_path;  // what the program opens, e.g. /dev/pts/3
};

// Opens a pseudo-terminal pair with both sides raw: CR and LF pass unchanged, nothing is
// echoed. Returns false with the reason in *error.
bool OpenMeterPty(MeterPty *pty, std::string *error);

// Closes both sides; the pair may be closed twice.
void CloseMeterPty(MeterPty *pty);

// Bytes written on the master and not yet read from the slave side.
int PtyUnread(const MeterPty &pty);

// Discards what waits unread on the slave side when it exceeds kPtyBacklogLimit, as when
// no program has the port open. Returns the number of bytes discarded.
int DiscardPtyBacklog(const MeterPty &pty);

enum class SendResult {
    kSent,     // every byte was written
    kDropped,  // the line stayed full for timeout_ms; the rest of the bytes were not sent
    kFailed,   // the descriptor reported an error (errno tells which)
};

// Writes bytes on fd, a non-blocking descriptor, waiting at most timeout_ms for room.
SendResult SendBytes(int fd, const std::string &bytes, int timeout_ms);

// Writes one emission's bytes on the master without ever blocking for want of a reader:
// first discards an unread backlog beyond kPtyBacklogLimit, and when the line is still
// full after timeout_ms, discards everything unread and writes the bytes afresh, so that a
// reader never finds a frame cut in two. Adds the bytes discarded to *discarded.
SendResult SendToPty(const MeterPty &pty, const std::string &bytes, int timeout_ms, long *discarded);

// Opens an existing serial device for writing, non-blocking, and sets it to the meter's
// line: 9600 baud, 6 data bits (8 where the device refuses 6, as a pseudo-terminal may),
// no parity, 1 stop bit, raw. Returns the descriptor, or -1 with the reason in *error.
int OpenMeterDevice(const std::string &path, std::string *error);
