/*
 * Cuts meter frames out of a serial byte stream and hands each decoded one to a callback. Bytes go
 * from readyRead into pending_, through DecodeFrame into reading_, and on to each_. The count of
 * decoded frames is a process-wide atomic outside the class, so that the SIGTERM handler can print
 * it without reaching for a reader.
 */
#include "bench/plain_reader.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "reading/frame.h"

namespace {

// Frames decoded so far; read by the signal handler.
std::atomic<int> decoded{0};

// Writes "frames N" with async-signal-safe calls only, then ends the process.
void WriteFramesAndEnd(int)
{
    char text[32] = "frames ";
    char digits[16];
    int n = decoded.load();
    int k = 0;
    do {
        // Digits come out lowest first: 305 is stored as 5, 0, 3 and copied out backwards below.
        // The do loop makes zero print as "0".
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && k < static_cast<int>(sizeof digits));
    size_t at = 7;
    while (k > 0) text[at++] = digits[--k];
    text[at++] = '\n';
    [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, text, at);
    _exit(0);
}

}  // namespace

PlainReader::PlainReader(std::function<void(const Reading &)> each) : each_(std::move(each))
{
    connect(&port_, &QSerialPort::readyRead, this, [this] { Read(); });
}

bool PlainReader::Open(const QString &path, QString *why)
{
    port_.setPortName(path);
    if (!port_.open(QIODevice::ReadOnly)) {
        *why = port_.errorString();
        return false;
    }
    const bool set = port_.setBaudRate(QSerialPort::Baud9600) && port_.setParity(QSerialPort::NoParity) &&
                     port_.setStopBits(QSerialPort::OneStop) &&
                     (port_.setDataBits(QSerialPort::Data6) || port_.setDataBits(QSerialPort::Data8));
    if (!set) {
        *why = port_.errorString();
        port_.close();
        return false;
    }
    return true;
}

// A frame is the LF, 22 characters and the CR; the text DecodeFrame takes starts at the LF.
void PlainReader::Read()
{
    pending_.append(port_.readAll());
    for (;;) {
        const qsizetype lf = pending_.indexOf('\n');
        if (lf < 0) {
            // Without an LF nothing held here can begin a frame.
            pending_.clear();
            return;
        }
        const qsizetype cr = pending_.indexOf('\r', lf);
        if (cr < 0) {
            // A frame still lacking its CR stays, from its LF on, and is completed by a later
            // readyRead.
            pending_.remove(0, lf);
            return;
        }
        const QByteArray text = pending_.mid(lf, cr - lf);
        // Removed before decoding, so text that DecodeFrame refuses is not tried again.
        pending_.remove(0, cr + 1);
        if (text.size() >= kFrameMinLength && DecodeFrame(text.constData(), &reading_)) {
            decoded.fetch_add(1);
            each_(reading_);
        }
    }
}

void ReportFramesWhenTold()
{
    struct sigaction action {};
    action.sa_handler = WriteFramesAndEnd;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}
