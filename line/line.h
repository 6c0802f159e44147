// The meter's line: the serial device opened with termios, with no window and no Qt, and
// the frame texts cut from what arrives the way the meter's receive step reads them.
//
// Each LF that arrives and still waits in the queue starts one read, from the front of the
// queue, up to a CR (taken, not kept) or 24 characters; a frame on the wire is
// LF, the 23 or 24 characters of the frame, CR, so a read returns the LF and the frame:
//
//   "\n 20230470028330012:893 \r"  ->  "\n 20230470028330012:893 "  (the LF is position 0)
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// What waits unread, bounded as the window program's input queue.
constexpr size_t kLineQueueMax = 512;
// Most characters one read returns.
constexpr size_t kLineReadMax = 24;
// How long a read that has begun waits for its end before what it took is dropped.
constexpr std::chrono::milliseconds kLineReadTimeout{2500};

struct FrameQueue {
    std::string bytes;       // arrived, not yet read
    size_t owed = 0;         // reads owed: LFs that arrived
    unsigned long lost = 0;  // bytes that found the queue full, since it was made
};

// Adds arrived bytes; those that find the queue full are lost, as in a hardware queue, and
// counted in lost. A full queue that holds no line feed is emptied first (its bytes lost
// too), so that junk never keeps the frames behind it out. Returns the bytes taken.
size_t QueueBytes(FrameQueue *queue, const char *data, size_t size);

enum class FrameStep {
    kNone,     // no read is owed
    kWaiting,  // a read is owed but neither a CR nor 24 characters have arrived
    kText,     // *text holds what one read returned
};

// The next read owed. kWaiting takes nothing; DropWaiting ends such a read.
FrameStep NextFrameText(FrameQueue *queue, std::string *text);

// Ends a read that waited too long: what it would have taken is dropped.
void DropWaiting(FrameQueue *queue);

// Empties the queue, as the receive step does after a text too short to be a frame.
void FlushFrameQueue(FrameQueue *queue);

// The device that port n maps to: the value of OMBREL_COM<n> when it is set (a USB adapter,
// a pseudo-terminal), otherwise /dev/ttyS<n-1>.
std::string ComDeviceName(int port);

// Opens the serial device at path for reading, non-blocking, at 9600 baud, 6 data bits (8
// where the device refuses 6, as a pseudo-terminal does), no parity, 1 stop bit, raw.
// Returns the descriptor, or -1 with a sentence naming the device and the reason in *why;
// *denied tells that the system refused permission.
int OpenMeterLine(const std::string &path, std::string *why, bool *denied);
