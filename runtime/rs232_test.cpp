// Serial-port operations on pseudo-terminals: the test writes on the master side what a
// meter would send, and the port under test opens the slave side through OMBREL_COM<n>.
#include "runtime/rs232.h"

#include "runtime/internal.h"
#include "runtime/testkit.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The character-size flags of the tcsetattr requests that were accepted, by device.
struct SizeRequest {
    dev_t device;
    tcflag_t size;
};
std::vector<SizeRequest> size_requests;

bool SizeAccepted(dev_t device, tcflag_t size)
{
    return std::any_of(size_requests.begin(), size_requests.end(),
                       [&](const SizeRequest &r) { return r.device == device && r.size == size; });
}

}  // namespace

// A pseudo-terminal reads back 8 data bits whatever it was told, so the tests record the
// character size of every terminal setting the kernel accepts, on its way through.
extern "C" int tcsetattr(int fd, int action, const struct termios *settings) noexcept
{
    using Real = int (*)(int, int, const struct termios *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
    const int result = real(fd, action, settings);
    struct stat info {};
    if (result == 0 && ::fstat(fd, &info) == 0) size_requests.push_back({info.st_rdev, settings->c_cflag & CSIZE});
    return result;
}

namespace {

// A frame as the meter sends it: LF, 22 characters, CR.
const std::string kBody1 = "2 2304700283300120:893";
const std::string kBody2 = "3 1512345187402215;021";
const std::string kBody3 = "0 0600999099901002<000";
const std::string kFrame1 = "\n" + kBody1 + "\r";
const std::string kFrame2 = "\n" + kBody2 + "\r";
const std::string kFrame3 = "\n" + kBody3 + "\r";

// What the receive callback reads of a frame: the LF that raised the event and the body.
std::string Text(const std::string &body)
{
    return "\n" + body;
}

// Runs the event loop until done() holds or ms milliseconds have passed; returns done().
bool RunEventsUntil(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done()) loop.exec();
    return done();
}

double CpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processor time taken while the event loop runs undisturbed for ms milliseconds: it
// sleeps until something is due, as a program's own loop does.
double CpuSecondsOver(int ms)
{
    const double before = CpuSeconds();
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(ms);
    // A loop that ends at once (after a stray exit, say) would measure nothing.
    EXPECT_EQ(loop.exec(), 0) << "the event loop did not run its window";
    return CpuSeconds() - before;
}

// What the callback saw: the texts it read with the program's own read pattern.
struct Receiver {
    struct Read {
        std::string text;
        int status;
    };
    std::vector<Read> reads;
    std::vector<int> masks;
    int depth = 0;
    int max_depth = 0;
    std::function<bool()> nested_until;  // when set, the first call runs an event loop until it holds
    bool flush_after_read = false;       // each call empties the input queue after its read

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const Read &r : reads) texts.push_back(r.text);
        return texts;
    }
};

void ReceiveFrame(int port, int eventMask, void *data)
{
    auto *r = static_cast<Receiver *>(data);
    r->max_depth = std::max(r->max_depth, ++r->depth);
    r->masks.push_back(eventMask);
    SetComTime(port, 1.0);
    char buffer[25] = {};
    const int count = ComRdTerm(port, buffer, 24, 13);
    r->reads.push_back({std::string(buffer, static_cast<size_t>(std::max(count, 0))), ReturnRS232Err()});
    if (r->flush_after_read) FlushInQ(port);
    if (r->reads.size() == 1 && r->nested_until) RunEventsUntil(r->nested_until, 3000);
    --r->depth;
}

void CountEvent(int, int, void *data)
{
    ++*static_cast<int *>(data);
}

// Every port closed and mapped to its standard device before and after each test, and a
// folder of its own for the files and links it makes.
class Ports : public testing::Test {
protected:
    void SetUp() override
    {
        Reset();
        size_requests.clear();
        ASSERT_TRUE(folder_.isValid());
    }

    void TearDown() override { Reset(); }

    static void Reset()
    {
        for (int port = 1; port <= kComMaxPort; ++port) {
            InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
            CloseCom(port);
            unsetenv(("OMBREL_COM" + std::to_string(port)).c_str());
        }
    }

    std::string InFolder(const char *name) const { return folder_.filePath(name).toStdString(); }

    QTemporaryDir folder_;
};

class ComDeviceNames : public Ports {};
class ComPort : public Ports {};

// A pseudo-terminal pair whose slave is the device of a port.
class PtyPort : public Ports {
protected:
    static constexpr int kPort = 3;

    void SetUp() override
    {
        Ports::SetUp();
        if (!HasFatalFailure()) NewPty();
    }

    void TearDown() override
    {
        Ports::TearDown();
        ClosePty();
    }

    // Replaces the pseudo-terminal pair behind kPort by a new one.
    void NewPty()
    {
        ClosePty();
        char name[128] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        path_ = name;
        SetDevice(kPort, path_);
    }

    void ClosePty()
    {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        master_ = slave_ = -1;
    }

    // An adapter's device name: link made (or moved) to the current pseudo-terminal, and
    // kPort opening it by that name.
    void PlugInAs(const std::string &link)
    {
        const std::string next = link + ".new";
        ASSERT_EQ(symlink(path_.c_str(), next.c_str()), 0);
        ASSERT_EQ(rename(next.c_str(), link.c_str()), 0);
        SetDevice(kPort, link);
    }

    // Pulled out: the terminal closes and its name goes, as an adapter's device node does. (A
    // name left pointing at the closed terminal could meet another program's new one.)
    void PullOut(const std::string &link)
    {
        close(master_);
        master_ = -1;
        std::filesystem::remove(link);
    }

    static void SetDevice(int port, const std::string &device)
    {
        setenv(("OMBREL_COM" + std::to_string(port)).c_str(), device.c_str(), 1);
    }

    static int OpenMeterPort(int port = kPort) { return OpenComConfig(port, "", 9600, 0, 6, 1, 512, 512); }

    void Write(const std::string &bytes) const
    {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Bytes that have reached the terminal and that nobody has read yet.
    int Waiting() const
    {
        int count = -1;
        ioctl(slave_, TIOCINQ, &count);
        return count;
    }

    // Waits until the terminal holds count unread bytes, without running the event loop.
    bool WaitUntilWaiting(int count) const
    {
        for (int i = 0; i < 200 && Waiting() != count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return Waiting() == count;
    }

    // Right after a write: runs the event loop until the port has taken every byte from the
    // terminal and the delivery they raised, if any, has been made.
    bool TakeAll() const
    {
        // The bytes reach the terminal a moment after the write.
        for (int i = 0; i < 200 && Waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return RunEventsUntil([this] { return Waiting() == 0; }, 2000) && testkit::RunPosted();
    }

    // Puts the terminal in the state this port asks for, as a program killed while it held
    // the terminal leaves it, apart from the character size, which a pseudo-terminal cannot take.
    void LeaveAsAKilledProgramWould() const
    {
        struct termios left {};
        ASSERT_EQ(tcgetattr(slave_, &left), 0);
        cfmakeraw(&left);
        left.c_cflag |= CLOCAL | CREAD;
        left.c_iflag |= IGNPAR;
        left.c_cc[VMIN] = 0;
        left.c_cc[VTIME] = 0;
        cfsetspeed(&left, B9600);
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &left), 0);
    }

    // Reads up to max bytes ending at CR with the given time-out.
    static std::string Read(int max = 24, double seconds = 1.0, int port = kPort)
    {
        SetComTime(port, seconds);
        std::vector<char> buffer(static_cast<size_t>(max));
        const int count = ComRdTerm(port, buffer.data(), max, 13);
        return std::string(buffer.data(), static_cast<size_t>(std::max(count, 0)));
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

TEST_F(ComDeviceNames, EnvironmentOverridesTheStandardDevice)
{
    struct {
        int port;
        const char *variable;  // nullptr: unset
        std::string expected;
    } cases[] = {
        {1, nullptr, "/dev/ttyS0"},
        {4, nullptr, "/dev/ttyS3"},
        {kComMaxPort, nullptr, "/dev/ttyS" + std::to_string(kComMaxPort - 1)},
        {2, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {2, "", "/dev/ttyS1"},
        {0, nullptr, ""},
        {kComMaxPort + 1, nullptr, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::string name = "OMBREL_COM" + std::to_string(cases[i].port);
        if (cases[i].variable)
            setenv(name.c_str(), cases[i].variable, 1);
        else
            unsetenv(name.c_str());
        EXPECT_EQ(ComDeviceName(cases[i].port), cases[i].expected);
        unsetenv(name.c_str());
    }
}

TEST_F(ComPort, PortNumbersOutsideTheRangeAreRefused)
{
    for (int port : {0, -1, kComMaxPort + 1}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(OpenComConfig(port, "", 9600, 0, 6, 1, 512, 512), kComBadPort);
        EXPECT_EQ(ReturnRS232Err(), kComBadPort);
        EXPECT_EQ(CloseCom(port), kComBadPort);
    }
}

TEST_F(ComPort, OperationsOnAPortThatIsNotOpen)
{
    char buffer[4];
    EXPECT_EQ(CloseCom(5), 0) << "closing a port never opened is harmless";
    EXPECT_EQ(ComRdTerm(5, buffer, 4, 13), kComNotOpen);
    EXPECT_EQ(ReturnRS232Err(), kComNotOpen);
    EXPECT_NE(std::string(GetRS232ErrorString(kComNotOpen)).find(ComDeviceName(5)), std::string::npos);
    EXPECT_EQ(FlushInQ(5), kComNotOpen);
    EXPECT_EQ(InstallComCallback(5, kComEventCharacter, 0, 10, ReceiveFrame, nullptr), kComNotOpen);
    EXPECT_EQ(InstallComCallback(5, 0, 0, 0, nullptr, nullptr), 0);
}

TEST_F(ComPort, OpenFailuresNameTheDeviceAndTheCause)
{
    const std::string plain_file = InFolder("not-a-port");
    std::ofstream(plain_file) << "";
    struct {
        std::string device;
        int status;
        const char *cause;
    } cases[] = {
        {"/dev/ombrel-no-such-device", kComNoSuchDevice, "does not exist"},
        {"/tmp/ombrel-missing-dir/ttyUSB0", kComNoSuchDevice, "does not exist"},
        {plain_file, kComNotSerial, "not a serial port"},
        {"/tmp", kComNotSerial, "not a serial port"},
        {"/dev/null", kComNotSerial, "not a serial port"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        setenv("OMBREL_COM2", cases[i].device.c_str(), 1);
        EXPECT_EQ(OpenComConfig(2, "", 9600, 0, 6, 1, 512, 512), cases[i].status);
        EXPECT_EQ(ReturnRS232Err(), cases[i].status);
        const std::string text = GetRS232ErrorString(cases[i].status);
        EXPECT_NE(text.find(cases[i].device), std::string::npos) << text;
        EXPECT_NE(text.find(cases[i].cause), std::string::npos) << text;
        EXPECT_EQ(CloseCom(2), 0) << "closing after a failed open is harmless";
    }
}

TEST_F(PtyPort, OpensWithTheDataBitsAskedFor)
{
    struct stat info {};
    ASSERT_EQ(fstat(slave_, &info), 0);
    const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    for (int bits = 5; bits <= 8; ++bits) {
        SCOPED_TRACE(bits);
        size_requests.clear();
        ASSERT_EQ(OpenComConfig(kPort, "", 9600, 0, bits, 1, 512, 512), 0);
        for (int other = 5; other <= 7; ++other)
            EXPECT_EQ(SizeAccepted(info.st_rdev, sizes[other - 5]), other == bits) << other;
        if (bits == 8) {
            EXPECT_TRUE(SizeAccepted(info.st_rdev, CS8));
        }
        EXPECT_EQ(CloseCom(kPort), 0);
    }
}

// A program killed while it held the terminal leaves it in the state this port asks for
// apart from the character size, which a pseudo-terminal cannot take.
TEST_F(PtyPort, OpensATerminalLeftConfiguredByAKilledProgram)
{
    LeaveAsAKilledProgramWould();
    struct stat info {};
    ASSERT_EQ(fstat(slave_, &info), 0);
    size_requests.clear();

    ASSERT_EQ(OpenMeterPort(), 0) << GetRS232ErrorString(ReturnRS232Err());
    EXPECT_TRUE(SizeAccepted(info.st_rdev, CS6));
    Write(kFrame1);
    EXPECT_EQ(Read(), Text(kBody1));
}

TEST_F(PtyPort, AnExplicitDeviceNameIsUsedAsGiven)
{
    SetDevice(kPort, "/dev/ombrel-no-such-device");
    ASSERT_EQ(OpenComConfig(kPort, path_.c_str(), 9600, 0, 6, 1, 512, 512), 0);
    Write("AB\r");
    EXPECT_EQ(Read(), "AB");
}

TEST_F(PtyPort, EachLineFeedRaisesOneCallback)
{
    using Chunks = std::vector<std::string>;
    struct {
        const char *name;
        Chunks chunks;  // written one after the other with a pause between them
        std::vector<std::string> texts;
    } cases[] = {
        {"one frame", {kFrame1}, {Text(kBody1)}},
        {"three frames in one write", {kFrame1 + kFrame2 + kFrame3}, {Text(kBody1), Text(kBody2), Text(kBody3)}},
        {"a frame split across writes", {"\n2 230", "470028330", "0120:893\r"}, {Text(kBody1)}},
        {"frames split at their line feeds",
         {kFrame1 + "\n", kBody2 + "\r\n" + kBody3.substr(0, 5), kBody3.substr(5) + "\r"},
         {Text(kBody1), Text(kBody2), Text(kBody3)}},
        {"a read starts at the front of the queue, not at the line feed", {"2:893\r" + kFrame2}, {"2:893"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(OpenMeterPort(), 0);
        Receiver receiver;
        ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
        std::thread meter([&] {
            for (const std::string &chunk : c.chunks) {
                Write(chunk);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
        RunEventsUntil([&] { return receiver.reads.size() >= c.texts.size(); }, 3000);
        meter.join();
        // A callback owed for a stray line feed would be queued before this marker.
        ASSERT_TRUE(testkit::RunPosted());
        EXPECT_EQ(receiver.Texts(), c.texts);
        for (const auto &read : receiver.reads) EXPECT_EQ(read.status, 0);
        EXPECT_EQ(receiver.masks, std::vector<int>(c.texts.size(), kComEventCharacter));
        EXPECT_EQ(receiver.max_depth, 1);
        CloseCom(kPort);
    }
}

// While a callback reads, or runs an event loop of its own as a modal dialog does, the
// frames that arrive wait; their callbacks follow one by one once it has returned.
TEST_F(PtyPort, CallbacksNeverNest)
{
    struct {
        const char *name;
        std::vector<std::string> chunks;
        bool nested_loop;  // the first callback runs an event loop until every chunk is taken
    } cases[] = {
        {"frames arrive while the first read waits", {"\n2 2304700", "283300120:893\r" + kFrame2 + kFrame3}, false},
        {"frames arrive while the first callback runs an event loop", {kFrame1, kFrame2, kFrame3}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(OpenMeterPort(), 0);
        Receiver receiver;
        std::atomic<bool> written = false;
        if (c.nested_loop) receiver.nested_until = [&] { return written && Waiting() == 0; };
        ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
        std::thread meter([&] {
            for (const std::string &chunk : c.chunks) {
                Write(chunk);
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
            written = true;
        });
        RunEventsUntil([&] { return receiver.reads.size() >= 3 && receiver.depth == 0; }, 3000);
        meter.join();
        EXPECT_EQ(receiver.Texts(), (std::vector<std::string>{Text(kBody1), Text(kBody2), Text(kBody3)}));
        EXPECT_EQ(receiver.max_depth, 1);
        CloseCom(kPort);
    }
}

// Line feeds that a read took already raise no callback of their own, so text without
// carriage returns costs at most one read time-out instead of one per line feed.
TEST_F(PtyPort, LineFeedsAlreadyReadRaiseNoCallback)
{
    struct {
        const char *name;
        std::string sent;
    } cases[] = {
        {"twenty stray line feeds", std::string(20, '\n')},
        {"lines ended by LF alone",
         [] {
             std::string text;
             for (int i = 0; i < 20; ++i) text += "abc\n";
             return text;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(OpenMeterPort(), 0);
        Receiver receiver;
        ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
        Write(c.sent);
        ASSERT_TRUE(WaitUntilWaiting(static_cast<int>(c.sent.size())));
        const size_t most_reads = (c.sent.size() + 23) / 24;
        ASSERT_TRUE(RunEventsUntil([&] { return receiver.reads.size() == most_reads && receiver.depth == 0; }, 4000));
        // A frame sent now is read whole by the next callback: nothing else was owed before it.
        Write(kFrame1);
        ASSERT_TRUE(RunEventsUntil([&] { return receiver.reads.size() > most_reads; }, 3000));
        EXPECT_EQ(receiver.reads.back().text, Text(kBody1));
        EXPECT_EQ(receiver.reads.size(), most_reads + 1);
        const auto timeouts = std::count_if(receiver.reads.begin(), receiver.reads.end(),
                                            [](const Receiver::Read &r) { return r.status == kComTimeout; });
        EXPECT_LE(timeouts, 1);
        CloseCom(kPort);
    }
}

// Qt can report a read that would block as a resource error; a device still there keeps
// its port open and its frames coming.
TEST_F(PtyPort, AResourceErrorOnAHealthyDeviceKeepsTheLink)
{
    ASSERT_EQ(OpenMeterPort(), 0);
    Receiver receiver;
    ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
    Write(kFrame1);
    ASSERT_TRUE(RunEventsUntil([&] { return receiver.reads.size() == 1; }, 2000));
    QSerialPort *serial = rt::SerialPortOf(kPort);
    ASSERT_NE(serial, nullptr);
    emit serial->errorOccurred(QSerialPort::ResourceError);
    Write(kFrame2);
    ASSERT_TRUE(RunEventsUntil([&] { return receiver.reads.size() == 2; }, 2000));
    EXPECT_EQ(receiver.reads[1].text, Text(kBody2));
    EXPECT_EQ(receiver.reads[1].status, 0);
    EXPECT_EQ(FlushInQ(kPort), 0);
}

// An adapter pulled out and plugged back: the device vanishes and comes back under the same
// name (a symbolic link to a new pseudo-terminal here). The port waits without spinning and
// then delivers frames again with its callback, without being opened anew.
TEST_F(PtyPort, ADeviceThatComesBackUnderItsNameResumesByItself)
{
    const std::string link = InFolder("meter");
    PlugInAs(link);
    ASSERT_EQ(OpenMeterPort(), 0);
    Receiver receiver;
    ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
    Write(kFrame1);
    ASSERT_TRUE(RunEventsUntil([&] { return receiver.reads.size() == 1; }, 2000));

    PullOut(link);
    char buffer[24];
    SetComTime(kPort, 0.1);
    ASSERT_TRUE(RunEventsUntil(
        [&] { return ComRdTerm(kPort, buffer, 24, 13) < 0 && ReturnRS232Err() == kComDeviceGone; }, 2000));
    EXPECT_LT(CpuSecondsOver(600), 0.1) << "waiting for the device costs CPU";

    NewPty();  // plugged back: a new terminal under the same name
    PlugInAs(link);
    const auto plugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunEventsUntil([] { return FlushInQ(kPort) == 0; }, 3000)) << "the port did not reopen";
    const auto reopened = std::chrono::steady_clock::now() - plugged;
    EXPECT_LT(reopened, std::chrono::milliseconds(2000));
    Write(kFrame2);
    ASSERT_TRUE(RunEventsUntil([&] { return receiver.reads.size() == 2; }, 2000));
    EXPECT_EQ(receiver.reads[1].text, Text(kBody2));
    CloseCom(kPort);
}

// The device that comes back was left configured by a killed program, which a first open
// refuses: the port reopens it all the same, as a first open does.
TEST_F(PtyPort, ADeviceThatComesBackLeftConfiguredResumesByItself)
{
    const std::string link = InFolder("meter");
    PlugInAs(link);
    ASSERT_EQ(OpenMeterPort(), 0);
    Receiver receiver;
    ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
    PullOut(link);
    ASSERT_TRUE(RunEventsUntil([] { return FlushInQ(kPort) == kComDeviceGone; }, 2000));

    NewPty();
    LeaveAsAKilledProgramWould();
    PlugInAs(link);
    ASSERT_TRUE(RunEventsUntil([] { return FlushInQ(kPort) == 0; }, 3000)) << "the port did not reopen";
    EXPECT_FALSE(ComNeedsReopen(kPort));
    Write(kFrame1);
    ASSERT_TRUE(RunEventsUntil([&] { return receiver.reads.size() == 1; }, 2000));
    EXPECT_EQ(receiver.reads[0].text, Text(kBody1));
    CloseCom(kPort);
}

// Whether a port must be opened anew to reach its device: closed, gone, or another device
// now under its name.
TEST_F(PtyPort, APortNeedsReopeningWhenItsDeviceIsNoLongerTheOneOpen)
{
    const std::string link = InFolder("meter");
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    SetDevice(kPort, link);
    EXPECT_TRUE(ComNeedsReopen(kPort));  // not open
    ASSERT_EQ(OpenMeterPort(), 0);
    EXPECT_FALSE(ComNeedsReopen(kPort));
    // The first pair stays open: its device is there, only no longer named.
    const int first_master = master_;
    const int first_slave = slave_;
    master_ = slave_ = -1;
    NewPty();
    ASSERT_EQ(unlink(link.c_str()), 0);
    EXPECT_TRUE(ComNeedsReopen(kPort));  // the name leads nowhere
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    EXPECT_TRUE(ComNeedsReopen(kPort));  // the name leads to another device
    ASSERT_EQ(OpenMeterPort(), 0);
    EXPECT_FALSE(ComNeedsReopen(kPort));
    CloseCom(kPort);
    EXPECT_TRUE(ComNeedsReopen(kPort));
    EXPECT_FALSE(ComNeedsReopen(0));  // no such port
    close(first_master);
    close(first_slave);
}

TEST_F(PtyPort, ReadEndsAtTheTerminatorOrTheCount)
{
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    struct {
        const char *name;
        std::string sent;
        std::vector<std::string> reads;  // successive reads of at most 24 bytes
    } cases[] = {
        {"CR ends each read and is not stored", "ABC\rDEF\r", {"ABC", "DEF"}},
        {"24 bytes end a read, the rest waits", letters + "\r", {letters.substr(0, 24), "YZ"}},
        {"a CR right after 24 bytes is left for the next read",
         letters.substr(0, 24) + "\rX\r",
         {letters.substr(0, 24), "", "X"}},
        {"an empty line", "\r\r", {"", ""}},
        {"a frame as the meter sends it", kFrame1, {Text(kBody1)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(OpenMeterPort(), 0);
        Write(c.sent);
        for (size_t i = 0; i < c.reads.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Read(), c.reads[i]);
            EXPECT_EQ(ReturnRS232Err(), 0);
        }
        CloseCom(kPort);
    }
}

TEST_F(PtyPort, ReadWithoutTerminatorTimesOut)
{
    ASSERT_EQ(OpenMeterPort(), 0);
    Write("ABC");
    SetComTime(kPort, 0.2);
    char buffer[24];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ComRdTerm(kPort, buffer, 24, 13), 3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(ReturnRS232Err(), kComTimeout);
    const std::string text = GetRS232ErrorString(kComTimeout);
    EXPECT_NE(text.find(path_), std::string::npos) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;

    Write("XY\r");
    EXPECT_EQ(Read(), "XY") << "what the timed-out read took is gone";
    EXPECT_EQ(ReturnRS232Err(), 0);

    EXPECT_EQ(Read(24, 0.1), "");
    EXPECT_EQ(ReturnRS232Err(), kComTimeout) << "nothing at all within the time-out";
}

TEST_F(PtyPort, InputQueueHoldsItsSizeAndDropsTheRest)
{
    ASSERT_EQ(OpenComConfig(kPort, "", 9600, 0, 6, 1, 100, 100), 0);
    int events = 0;
    ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, CountEvent, &events), 0);
    std::string sent;  // a line feed every 25 bytes: four fit the queue, two do not
    for (int i = 0; i < 150; ++i) sent += i % 25 == 0 ? '\n' : static_cast<char>('a' + i % 26);
    Write(sent);
    ASSERT_TRUE(TakeAll());
    ASSERT_TRUE(RunEventsUntil([&] { return events >= 4; }, 2000));
    // A fifth callback would be owed by now, so it would come before this marker.
    ASSERT_TRUE(testkit::RunPosted());
    EXPECT_EQ(events, 4) << "a line feed that found the queue full raises no event";
    EXPECT_EQ(Read(200, 0.2), sent.substr(0, 100));
    EXPECT_EQ(ReturnRS232Err(), kComTimeout);
}

TEST_F(PtyPort, FlushInQDiscardsWhatWaits)
{
    struct {
        const char *name;
        bool taken_by_port;  // the port has moved the bytes into its queue
    } cases[] = {
        {"bytes in the input queue", true},
        {"bytes still in the terminal", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(OpenMeterPort(), 0);
        Write("old\rold");
        ASSERT_TRUE(WaitUntilWaiting(7));
        if (c.taken_by_port) {
            ASSERT_TRUE(TakeAll());
        }
        EXPECT_EQ(FlushInQ(kPort), 0);
        EXPECT_EQ(Waiting(), 0);
        EXPECT_EQ(FlushOutQ(kPort), 0);
        Write("new\r");
        EXPECT_EQ(Read(), "new");
        CloseCom(kPort);
    }
}

// A short text makes the receive callback flush; frames behind it must not raise callbacks.
TEST_F(PtyPort, FlushInQDropsPendingCallbacks)
{
    ASSERT_EQ(OpenMeterPort(), 0);
    const std::string frames = kFrame1 + kFrame2 + kFrame3;
    Write(frames);
    ASSERT_TRUE(WaitUntilWaiting(static_cast<int>(frames.size())));
    Receiver receiver;
    receiver.flush_after_read = true;
    ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
    ASSERT_TRUE(TakeAll());
    ASSERT_TRUE(RunEventsUntil([&] { return !receiver.reads.empty(); }, 2000));
    ASSERT_TRUE(testkit::RunPosted());
    EXPECT_EQ(receiver.Texts(), std::vector<std::string>{Text(kBody1)});

    Write(kFrame2);
    RunEventsUntil([&] { return receiver.reads.size() >= 2; }, 2000);
    ASSERT_TRUE(testkit::RunPosted());
    EXPECT_EQ(receiver.Texts(), (std::vector<std::string>{Text(kBody1), Text(kBody2)}));
}

TEST_F(PtyPort, RemovedCallbackIsNotCalled)
{
    ASSERT_EQ(OpenMeterPort(), 0);
    Receiver receiver;
    ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
    Write(kFrame1);
    ASSERT_TRUE(RunEventsUntil([&] { return receiver.reads.size() == 1; }, 2000));

    ASSERT_EQ(InstallComCallback(kPort, 0, 0, 0, nullptr, nullptr), 0);
    Write(kFrame2);
    ASSERT_TRUE(TakeAll());
    EXPECT_EQ(receiver.reads.size(), 1u);
    EXPECT_EQ(Read(), Text(kBody2)) << "the bytes still arrive";

    ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
    ASSERT_EQ(CloseCom(kPort), 0);
    ASSERT_EQ(OpenMeterPort(), 0);
    Write(kFrame3);
    ASSERT_TRUE(TakeAll());
    EXPECT_EQ(receiver.reads.size(), 1u) << "closing the port removes its callback";
}

TEST_F(PtyPort, ReopeningAnOpenPortClosesItFirst)
{
    ASSERT_EQ(OpenMeterPort(), 0);
    Receiver receiver;
    ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
    ASSERT_EQ(OpenMeterPort(), 0);
    Write(kFrame1);
    ASSERT_TRUE(TakeAll());
    EXPECT_TRUE(receiver.reads.empty());
    EXPECT_EQ(Read(), Text(kBody1));
}

TEST_F(PtyPort, ADeviceInUseIsReportedBusy)
{
    ASSERT_EQ(OpenMeterPort(), 0);
    const std::string link = InFolder("meter-link");
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    struct {
        const char *name;
        std::string device;
    } cases[] = {
        {"the same device on another port", path_},
        {"a link to the open device", link},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetDevice(4, c.device);
        EXPECT_EQ(OpenMeterPort(4), kComBusy);
        const std::string text = GetRS232ErrorString(kComBusy);
        EXPECT_NE(text.find(c.device), std::string::npos) << text;
        EXPECT_NE(text.find("busy"), std::string::npos) << text;
        EXPECT_EQ(CloseCom(4), 0);
    }

    Write("AB\r");
    EXPECT_EQ(Read(), "AB") << "the open port is unaffected";
}

TEST_F(PtyPort, PermissionDeniedSuggestsTheDialoutGroup)
{
    ASSERT_EQ(chmod(path_.c_str(), 0), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root passes every permission check, so the child drops to an ordinary user.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        const int status = OpenMeterPort();
        const std::string text = std::to_string(status) + " " + GetRS232ErrorString(status);
        const bool written = write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(written ? 0 : 3);
    }
    close(report[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
    close(report[0]);
    int exit_status = 0;
    waitpid(child, &exit_status, 0);
    if (WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 2) GTEST_SKIP() << "cannot drop to an ordinary user here";
    EXPECT_EQ(text.substr(0, text.find(' ')), std::to_string(kComPermissionDenied)) << text;
    EXPECT_NE(text.find(path_), std::string::npos) << text;
    EXPECT_NE(text.find("usermod -aG dialout"), std::string::npos) << text;
}

TEST_F(PtyPort, AVanishedDeviceFailsReadsWithoutSpinning)
{
    struct {
        const char *name;
        std::function<bool()> lose;  // false: not possible here (hang-up needs privileges)
    } cases[] = {
        {"the other end closes",
         [this] {
             close(master_);
             master_ = -1;
             return true;
         }},
        {"the terminal is hung up, as when an adapter is pulled", [this] { return ioctl(slave_, TIOCVHANGUP) == 0; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NewPty();
        ASSERT_EQ(OpenMeterPort(), 0);
        Receiver receiver;
        ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
        Write(kFrame1);
        ASSERT_TRUE(RunEventsUntil([&] { return receiver.reads.size() == 1; }, 2000));
        if (!c.lose()) {
            CloseCom(kPort);
            continue;
        }
        EXPECT_LT(CpuSecondsOver(300), 0.1) << "the event loop spins on the lost device";
        ASSERT_TRUE(testkit::RunPosted());
        EXPECT_EQ(receiver.reads.size(), 1u);

        char buffer[24];
        SetComTime(kPort, 0.2);
        EXPECT_LT(ComRdTerm(kPort, buffer, 24, 13), 0);
        EXPECT_EQ(ReturnRS232Err(), kComDeviceGone);
        const std::string text = GetRS232ErrorString(kComDeviceGone);
        EXPECT_NE(text.find(path_), std::string::npos) << text;
        EXPECT_NE(text.find("gone"), std::string::npos) << text;
        EXPECT_LT(FlushInQ(kPort), 0);
        EXPECT_EQ(InstallComCallback(kPort, 0, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(CloseCom(kPort), 0);
    }
}

TEST_F(PtyPort, ADeviceLostDuringAReadEndsTheRead)
{
    ASSERT_EQ(OpenMeterPort(), 0);
    Receiver receiver;  // its reads wait up to a second
    ASSERT_EQ(InstallComCallback(kPort, kComEventCharacter, 0, 10, ReceiveFrame, &receiver), 0);
    std::thread meter([this] {
        Write("\n2 23");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(master_);
    });
    const auto start = std::chrono::steady_clock::now();
    RunEventsUntil([&] { return !receiver.reads.empty(); }, 3000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    meter.join();
    master_ = -1;
    ASSERT_EQ(receiver.reads.size(), 1u);
    EXPECT_EQ(receiver.reads[0].status, kComDeviceGone);
    EXPECT_LT(elapsed, std::chrono::milliseconds(900)) << "the read waited for its time-out";
    EXPECT_EQ(CloseCom(kPort), 0);
}

}  // namespace
