// Serial ports on QSerialPort.
//
// Each open port keeps its own input queue, bounded at the input queue size given to
// OpenComConfig: bytes move into it from the device when QSerialPort reports them, and
// bytes that find it full are lost, as in a hardware receive queue. Each event character
// that enters the queue is owed one callback, but only while it still waits there: one
// that an earlier read already took raises none, so the backlog of callbacks never exceeds
// what the queue holds. What arrived in one wake-up is delivered in one posted turn of the
// event loop, through the layer's one dispatcher, so a callback never runs inside another
// program callback nor while a read waits.
//
// A device that vanishes (an adapter pulled out, the other end of a pseudo-terminal
// closed) closes the port's descriptor, and the layer looks for the device again twice a
// second: when it is back under the same name, the port reopens with the same settings,
// its input is flushed, and its callback carries on.
//
// Opening a port that is already open closes it first (its callback goes with it).

#include "runtime/rs232.h"

#include "runtime/internal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// How long reads wait until SetComTime says otherwise.
constexpr double kDefaultTimeoutSeconds = 5.0;
constexpr int kDefaultInputQueueSize = 512;

// How often a vanished device is looked for.
constexpr std::chrono::milliseconds kReconnectPeriod{500};

// Unix98 pseudo-terminal slaves use these character-device majors.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// Parity codes 0 to 4 as QSerialPort names them.
constexpr QSerialPort::Parity kParities[] = {
    QSerialPort::NoParity,     // 0
    QSerialPort::OddParity,    // 1
    QSerialPort::EvenParity,   // 2
    QSerialPort::MarkParity,   // 3
    QSerialPort::SpaceParity,  // 4
};

// Character-size flags for 5 to 8 data bits.
constexpr tcflag_t kCharSizes[] = {CS5, CS6, CS7, CS8};

struct PortState {
    QSerialPort *serial = nullptr;  // owned; null while the port is closed
    std::string device;             // as the operator named it, for messages
    std::string queue;              // received bytes not yet read
    size_t capacity = kDefaultInputQueueSize;
    double timeout = kDefaultTimeoutSeconds;
    bool gone = false;            // the device vanished; serial is closed
    QTimer *reconnect = nullptr;  // owned; runs while the device is gone
    ComCallbackPtr callback = nullptr;
    void *callback_data = nullptr;
    int event_character = -1;
    size_t pending_events = 0;     // event characters that arrived, callbacks not yet made
    bool delivery_posted = false;  // a delivery waits in the event loop or the dispatcher
};

// A failure, with the device and the reason its text names.
struct Failure {
    int status = kComNoError;
    int port = 0;
    std::string device;
    std::string reason;  // a full sentence, or empty
};

// The serial side of the layer's state, in one object that CloseRunTime resets (through
// rt::CloseSerialPorts) after closing every port.
struct SerialState {
    // Index 0 is unused so that ports[n] is port n.
    std::array<PortState, kComMaxPort + 1> ports;
    int last_status = kComNoError;
    // The last failure, so that its text can name the device and the reason.
    Failure last_failure;
    // Storage for the text GetRS232ErrorString returns; valid until its next call.
    std::string error_text;
};
SerialState serial_state;

// Texts by status; {device} becomes "<device> (port n)", or nothing when unknown.
struct StatusText {
    int status;
    const char *text;
};
constexpr StatusText kStatusTexts[] = {
    {kComNoError, "No error."},
    {kComNoSuchDevice, "The serial device {device} does not exist. Check that the adapter is plugged in and "
                       "that the right port is chosen."},
    {kComPermissionDenied, "Permission denied: you may not open the serial device {device}. Add your user to the "
                           "dialout group (sudo usermod -aG dialout $USER), then log out and log in again."},
    {kComBusy, "The serial device {device} is busy: another program, or another port of this "
               "program, is using it. Close it there and try again."},
    {kComNotSerial, "The device {device} is not a serial port."},
    {kComBadConfig, "The serial device {device} refused the line settings."},
    {kComNotOpen, "The serial port {device} is not open."},
    {kComDeviceGone, "The serial device {device} has gone away: it was unplugged or its other end was "
                     "closed. Connect it again and choose the port once more."},
    {kComTimeout, "Reading from the serial device {device} timed out: the end of the line did not "
                  "arrive in time."},
    {kComBadPort, "There is no serial port with that number; ports are numbered 1 to {max}."},
    {kComOpenFailed, "The serial device {device} could not be opened."},
};

int SetStatus(int status)
{
    serial_state.last_status = status;
    return status;
}

int Fail(int status, int port, const std::string &device, const std::string &reason = {})
{
    serial_state.last_failure = {status, port, device, reason};
    return SetStatus(status);
}

void ReplaceToken(std::string &text, const std::string &token, const std::string &value)
{
    const size_t at = text.find(token);
    if (at != std::string::npos) text.replace(at, token.size(), value);
}

std::string SystemReason(const QString &text)
{
    return "The system reports: " + text.toStdString() + ".";
}

std::string SystemReason(int error_number)
{
    return SystemReason(QString::fromLocal8Bit(std::strerror(error_number)));
}

bool ValidPort(int port)
{
    return port >= 1 && port <= kComMaxPort;
}

// A bare name such as "ttyUSB0" means a device under /dev, as QSerialPort reads it.
std::string DevicePath(const std::string &device)
{
    return device.find('/') == std::string::npos ? "/dev/" + device : device;
}

// The path with every symbolic link resolved, or the path itself when it cannot be.
// QSerialPort names its lock file after the path, so a link and its target must agree.
std::string RealPath(const std::string &path)
{
    std::string real_path = path;
    if (char *resolved = ::realpath(path.c_str(), nullptr)) {
        real_path = resolved;
        std::free(resolved);
    }
    return real_path;
}

bool IsPseudoTerminal(const struct stat &info)
{
    const unsigned device_major = major(info.st_rdev);
    return S_ISCHR(info.st_mode) && device_major >= kPtySlaveMajorFirst && device_major <= kPtySlaveMajorLast;
}

bool IsTerminalPath(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return true;  // cannot tell; let the caller report the refusal
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

// A pseudo-terminal keeps 8 data bits whatever it is asked, and tcsetattr reports that as
// EINVAL when no other flag changes, which is the case when a program that was killed left
// the terminal in the state this port asks for. Setting the stop-bit flag opposite to the
// one requested makes the next configuration change a flag, so it is accepted.
void UnsettlePseudoTerminal(const std::string &path, int stop_bits)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct termios settings {};
    if (::tcgetattr(fd, &settings) == 0) {
        if (stop_bits == 2)
            settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        else
            settings.c_cflag |= CSTOPB;
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    ::close(fd);
}

// Opens serial for reading. A pseudo-terminal left in the state asked for refuses it once,
// so it is unsettled and opened again.
bool OpenSerial(QSerialPort *serial, const struct stat &info, const std::string &real_path)
{
    if (serial->open(QIODevice::ReadOnly)) return true;
    if (serial->error() != QSerialPort::UnsupportedOperationError || !IsPseudoTerminal(info)) return false;
    UnsettlePseudoTerminal(real_path, serial->stopBits() == QSerialPort::TwoStop ? 2 : 1);
    return serial->open(QIODevice::ReadOnly);
}

// True when the descriptor reports a hang-up: the device is gone for good.
bool HungUp(int fd)
{
    if (fd < 0) return true;
    struct pollfd entry = {fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Callbacks still owed: one for each event character that arrived, but never more than the
// event characters still waiting in the queue, since a read may have taken some already.
size_t EventsWaiting(PortState &p)
{
    if (p.callback == nullptr || p.pending_events == 0) return 0;
    const auto waiting =
        static_cast<size_t>(std::count(p.queue.begin(), p.queue.end(), static_cast<char>(p.event_character)));
    p.pending_events = std::min(p.pending_events, waiting);
    return p.pending_events;
}

void Deliver(int port);

// Posts one delivery; it runs through the dispatcher, so it waits while another program
// callback runs and never re-checks that itself.
void ScheduleDelivery(int port)
{
    PortState &p = serial_state.ports[port];
    QCoreApplication *app = QCoreApplication::instance();
    if (p.delivery_posted || app == nullptr) return;
    p.delivery_posted = true;
    QMetaObject::invokeMethod(
        app, [port] { rt::Dispatch([port] { Deliver(port); }); }, Qt::QueuedConnection);
}

// Makes the callbacks owed for what has arrived, one after the other, in one turn of the
// event loop. The port may be closed or its callback removed by any of them.
void Deliver(int port)
{
    PortState &p = serial_state.ports[port];
    p.delivery_posted = false;
    while (EventsWaiting(p) > 0) {
        --p.pending_events;
        p.callback(port, kComEventCharacter, p.callback_data);
    }
}

// Moves what the device has delivered into the input queue.
void Pull(int port)
{
    PortState &p = serial_state.ports[port];
    if (p.serial == nullptr || !p.serial->isOpen()) return;
    const QByteArray chunk = p.serial->readAll();
    const size_t room = p.capacity - std::min(p.capacity, p.queue.size());
    const size_t kept = std::min(room, static_cast<size_t>(chunk.size()));
    p.queue.append(chunk.constData(), kept);
    if (p.callback == nullptr) return;
    p.pending_events += static_cast<size_t>(std::count(chunk.cbegin(), chunk.cbegin() + static_cast<qsizetype>(kept),
                                                       static_cast<char>(p.event_character)));
    if (EventsWaiting(p) > 0) ScheduleDelivery(port);
}

// True when the device behind an open descriptor is really gone: its name no longer
// exists, the terminal was hung up, or the descriptor no longer answers a terminal ioctl.
bool DeviceGone(const PortState &p)
{
    struct stat info {};
    if (::stat(DevicePath(p.device).c_str(), &info) != 0) return true;
    const int fd = p.serial->handle();
    int waiting = 0;
    return HungUp(fd) || ::ioctl(fd, TIOCINQ, &waiting) != 0;
}

bool Reopen(int port, bool flush);

// Closes a port whose device vanished, so that no notifier keeps firing on it, and starts
// looking for the device to come back.
void MarkGone(int port)
{
    PortState &p = serial_state.ports[port];
    p.gone = true;
    p.queue.clear();
    p.pending_events = 0;
    p.serial->close();
    if (p.reconnect == nullptr) {
        p.reconnect = new QTimer;
        p.reconnect->setInterval(kReconnectPeriod);
        QObject::connect(p.reconnect, &QTimer::timeout, p.reconnect, [port] {
            if (Reopen(port, true)) serial_state.ports[port].reconnect->stop();
        });
    }
    p.reconnect->start();
}

// Opens the port's device again under the name the operator gave, with the settings it had,
// flushing what waits when asked. False while the device is still missing.
bool Reopen(int port, bool flush)
{
    PortState &p = serial_state.ports[port];
    if (p.serial == nullptr) return false;
    const std::string path = DevicePath(p.device);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
    const std::string real_path = RealPath(path);
    p.serial->close();
    p.serial->setPortName(QString::fromLocal8Bit(real_path.c_str()));
    if (!OpenSerial(p.serial, info, real_path)) return false;
    p.gone = false;
    if (flush) {
        p.serial->clear(QSerialPort::Input);
        p.serial->readAll();
        p.queue.clear();
        p.pending_events = 0;
    }
    return true;
}

void OnError(int port, QSerialPort::SerialPortError error)
{
    PortState &p = serial_state.ports[port];
    if (p.serial == nullptr || !p.serial->isOpen()) return;
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError) return;
    // A read that returns EAGAIN can be reported as a resource error too, so only a device
    // that is really gone closes the port.
    if (DeviceGone(p)) {
        MarkGone(port);
        return;
    }
    p.serial->clearError();
    // Qt stops reading after a resource error; opening the same device again resumes it and
    // keeps what the queue and the terminal hold.
    if (error == QSerialPort::ResourceError && !Reopen(port, false)) MarkGone(port);
}

// The open port's state, or null with the status set when the port cannot be used.
PortState *UsablePort(int port)
{
    if (!ValidPort(port)) {
        Fail(kComBadPort, port, {});
        return nullptr;
    }
    PortState &p = serial_state.ports[port];
    if (p.serial == nullptr) {
        Fail(kComNotOpen, port, ComDeviceName(port));
        return nullptr;
    }
    if (p.gone) {
        Fail(kComDeviceGone, port, p.device);
        return nullptr;
    }
    return &p;
}

// A terminal refuses to flush only when it has been hung up, so the device is taken as gone.
int FlushFailure(int port)
{
    PortState &p = serial_state.ports[port];
    const std::string reason = SystemReason(p.serial->errorString());
    MarkGone(port);
    return Fail(kComDeviceGone, port, p.device, reason);
}

// Maps a failed QSerialPort::open to a status, with the pre-checks already passed.
int OpenFailure(int port, const std::string &device, const std::string &path, const QSerialPort &serial)
{
    const std::string reason = SystemReason(serial.errorString());
    switch (serial.error()) {
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::ResourceError:  // a device node with no hardware behind it
        return Fail(kComNoSuchDevice, port, device, reason);
    case QSerialPort::PermissionError:  // access was checked: a lock or exclusive use
        return Fail(kComBusy, port, device, reason);
    case QSerialPort::UnsupportedOperationError:
        if (!IsTerminalPath(path)) return Fail(kComNotSerial, port, device);
        return Fail(kComBadConfig, port, device, reason);
    default:
        return Fail(kComOpenFailed, port, device, reason);
    }
}

}  // namespace

QSerialPort *rt::SerialPortOf(int port)
{
    return ValidPort(port) ? serial_state.ports[port].serial : nullptr;
}

bool ComNeedsReopen(int port)
{
    if (!ValidPort(port)) return false;
    const PortState &p = serial_state.ports[port];
    if (p.serial == nullptr || p.gone) return true;
    struct stat named {};
    struct stat held {};
    if (::stat(DevicePath(p.device).c_str(), &named) != 0) return true;
    if (::fstat(p.serial->handle(), &held) != 0) return true;
    return named.st_rdev != held.st_rdev || named.st_ino != held.st_ino;
}

std::string ComDeviceName(int port)
{
    if (!ValidPort(port)) return {};
    const std::string variable = "OMBREL_COM" + std::to_string(port);
    const char *value = std::getenv(variable.c_str());
    if (value != nullptr && *value != '\0') return value;
    return "/dev/ttyS" + std::to_string(port - 1);
}

int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int /*outputQueueSize*/)
{
    if (!ValidPort(port)) return Fail(kComBadPort, port, {});
    const std::string device = deviceName != nullptr && *deviceName != '\0' ? deviceName : ComDeviceName(port);
    if (serial_state.ports[port].serial != nullptr) CloseCom(port);

    if (baudRate <= 0 || baudRate > INT_MAX || parity < 0 || parity > 4 || dataBits < 5 || dataBits > 8 ||
        stopBits < 1 || stopBits > 2)
        return Fail(kComBadConfig, port, device, "The settings asked for are outside what a serial port offers.");

    // Checked here because QSerialPort reports a missing right, a lock held by another
    // program and exclusive use all as one "permission error".
    const std::string path = DevicePath(device);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == EACCES) return Fail(kComPermissionDenied, port, device);
        if (error == ENOENT || error == ENOTDIR) return Fail(kComNoSuchDevice, port, device);
        return Fail(kComOpenFailed, port, device, SystemReason(error));
    }
    if (!S_ISCHR(info.st_mode)) return Fail(kComNotSerial, port, device);
    if (::access(path.c_str(), R_OK) != 0 && errno == EACCES) return Fail(kComPermissionDenied, port, device);

    const std::string real_path = RealPath(path);

    auto *serial = new QSerialPort;
    serial->setPortName(QString::fromLocal8Bit(real_path.c_str()));
    serial->setBaudRate(static_cast<qint32>(baudRate));
    serial->setDataBits(static_cast<QSerialPort::DataBits>(dataBits));
    serial->setParity(kParities[parity]);
    serial->setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    serial->setFlowControl(QSerialPort::NoFlowControl);
    const int capacity = inputQueueSize > 0 ? inputQueueSize : kDefaultInputQueueSize;
    serial->setReadBufferSize(capacity);

    // The program only receives, so the port is opened for reading alone.
    if (!OpenSerial(serial, info, real_path)) {
        const int status = OpenFailure(port, device, real_path, *serial);
        delete serial;
        return status;
    }

    // Some adapters silently keep 8 data bits; a pseudo-terminal always does and has no
    // line to frame, so only a real port is held to the character size asked for.
    struct termios settings {};
    if (!IsPseudoTerminal(info) && ::tcgetattr(serial->handle(), &settings) == 0 &&
        (settings.c_cflag & CSIZE) != kCharSizes[dataBits - 5]) {
        delete serial;
        return Fail(kComBadConfig, port, device, "It does not support " + std::to_string(dataBits) + " data bits.");
    }

    PortState &p = serial_state.ports[port];
    p.serial = serial;
    p.device = device;
    p.capacity = static_cast<size_t>(capacity);
    QObject::connect(serial, &QSerialPort::readyRead, serial, [port] { Pull(port); });
    QObject::connect(serial, &QSerialPort::errorOccurred, serial,
                     [port](QSerialPort::SerialPortError error) { OnError(port, error); });
    return SetStatus(kComNoError);
}

int CloseCom(int port)
{
    if (!ValidPort(port)) return Fail(kComBadPort, port, {});
    PortState &p = serial_state.ports[port];
    if (p.serial != nullptr) {
        p.serial->disconnect();
        delete p.serial;  // closes it; no signal of it is on the stack here
    }
    delete p.reconnect;
    p.reconnect = nullptr;
    p.serial = nullptr;
    p.device.clear();
    p.queue.clear();
    p.gone = false;
    p.callback = nullptr;
    p.callback_data = nullptr;
    p.event_character = -1;
    p.pending_events = 0;
    return SetStatus(kComNoError);
}

int FlushInQ(int port)
{
    PortState *p = UsablePort(port);
    if (p == nullptr) return serial_state.last_status;
    p->queue.clear();
    p->pending_events = 0;
    p->serial->readAll();
    if (!p->serial->clear(QSerialPort::Input)) return FlushFailure(port);
    return SetStatus(kComNoError);
}

int FlushOutQ(int port)
{
    PortState *p = UsablePort(port);
    if (p == nullptr) return serial_state.last_status;
    if (!p->serial->clear(QSerialPort::Output)) return FlushFailure(port);
    return SetStatus(kComNoError);
}

int InstallComCallback(int port, int eventMask, int /*notifyCount*/, int eventCharacter, ComCallbackPtr callback,
                       void *callbackData)
{
    if (!ValidPort(port)) return Fail(kComBadPort, port, {});
    PortState &p = serial_state.ports[port];
    if (eventMask == 0) {
        p.callback = nullptr;
        p.callback_data = nullptr;
        p.event_character = -1;
        p.pending_events = 0;
        return SetStatus(kComNoError);
    }
    if (UsablePort(port) == nullptr) return serial_state.last_status;
    if (eventMask != kComEventCharacter || callback == nullptr || eventCharacter < 0 || eventCharacter > 255)
        return Fail(kComBadConfig, port, p.device, "Only a callback on one event character is supported.");
    p.callback = callback;
    p.callback_data = callbackData;
    p.event_character = eventCharacter;
    p.pending_events = 0;  // only characters that arrive from now on raise the event
    return SetStatus(kComNoError);
}

int SetComTime(int port, double seconds)
{
    if (!ValidPort(port)) return Fail(kComBadPort, port, {});
    serial_state.ports[port].timeout = std::max(0.0, seconds);
    return SetStatus(kComNoError);
}

// A terminationByte outside 0 to 255 never matches: the read ends at maxCount or in time.
int ComRdTerm(int port, char *buffer, int maxCount, int terminationByte)
{
    PortState *p = UsablePort(port);
    if (p == nullptr) return serial_state.last_status;

    // No event loop runs while the read waits, so arriving bytes are only queued and
    // counted; their callbacks stay posted until the event loop runs again.
    const QDeadlineTimer deadline(static_cast<qint64>(p->timeout * 1000.0));
    int count = 0;
    bool ended = false;
    int status = kComNoError;
    for (;;) {
        Pull(port);
        size_t used = 0;
        while (used < p->queue.size() && count < maxCount) {
            const unsigned char byte = static_cast<unsigned char>(p->queue[used++]);
            if (byte == terminationByte) {
                ended = true;
                break;
            }
            buffer[count++] = static_cast<char>(byte);
        }
        p->queue.erase(0, used);
        if (ended || count >= maxCount) break;
        if (p->gone) {
            status = kComDeviceGone;
            break;
        }
        if (deadline.hasExpired()) {
            status = kComTimeout;
            break;
        }
        // Emits readyRead on this thread before it returns, which feeds Pull.
        const qint64 wait_ms = std::max<qint64>(1, deadline.remainingTime());
        p->serial->waitForReadyRead(static_cast<int>(wait_ms));
    }
    if (status == kComNoError)
        SetStatus(status);
    else
        Fail(status, port, p->device);
    return count;
}

int ReturnRS232Err()
{
    return serial_state.last_status;
}

const char *GetRS232ErrorString(int status)
{
    const auto *entry = std::find_if(std::begin(kStatusTexts), std::end(kStatusTexts),
                                     [status](const StatusText &t) { return t.status == status; });
    if (entry == std::end(kStatusTexts)) {
        serial_state.error_text = "Unknown serial-port error " + std::to_string(status) + ".";
        return serial_state.error_text.c_str();
    }
    const bool last = status == serial_state.last_failure.status;
    std::string device;
    if (last && !serial_state.last_failure.device.empty())
        device =
            " " + serial_state.last_failure.device + " (port " + std::to_string(serial_state.last_failure.port) + ")";
    serial_state.error_text = entry->text;
    ReplaceToken(serial_state.error_text, " {device}", device);
    ReplaceToken(serial_state.error_text, "{max}", std::to_string(kComMaxPort));
    if (last && !serial_state.last_failure.reason.empty())
        serial_state.error_text += " " + serial_state.last_failure.reason;
    return serial_state.error_text.c_str();
}

void rt::CloseSerialPorts()
{
    for (int port = 1; port <= kComMaxPort; ++port)
        if (serial_state.ports[static_cast<size_t>(port)].serial != nullptr) CloseCom(port);
    serial_state = SerialState{};
}
