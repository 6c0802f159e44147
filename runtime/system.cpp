// Small services of the system: the date and time as texts, the program's directories and
// the beep.
#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "runtime/internal.h"
#include "runtime/userint.h"

const char *DateStr()
{
    // The buffer is static, so the returned pointer stays valid, but the next call overwrites its
    // text. Ten characters such as 2024-05-01 and the terminator fill the 11 bytes exactly.
    static char text[11];
    std::snprintf(text, sizeof text, "%s", QDate::currentDate().toString("yyyy-MM-dd").toLatin1().constData());
    return text;
}

const char *TimeStr()
{
    static char text[9];
    std::snprintf(text, sizeof text, "%s", QTime::currentTime().toString("hh:mm:ss").toLatin1().constData());
    return text;
}

int GetDirectoryOfProgram(char *directory, size_t size)
{
    if (size == 0) return kUiTooSmall;
    QByteArray dir;
    // applicationDirPath() needs the application object; before it exists, the /proc/self/exe link
    // tells where the program lies.
    if (QCoreApplication::instance()) {
        dir = QCoreApplication::applicationDirPath().toLocal8Bit();
    } else {
        dir = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath().toLocal8Bit();
    }
    // The length leaves out the terminator, so a path of 10 bytes needs a size of at least 11.
    if (static_cast<size_t>(dir.size()) >= size) {
        directory[0] = '\0';
        return kUiTooSmall;
    }
    std::memcpy(directory, dir.constData(), static_cast<size_t>(dir.size()) + 1);
    return 0;
}

int GetProgramFilesDir(char *directory, size_t size)
{
    // The caller's buffer first takes the program's own directory, which stays there as the answer
    // when no installed share folder is found.
    const int result = GetDirectoryOfProgram(directory, size);
    if (result < 0) return result;
    // An installed program lives in <prefix>/bin and its files in <prefix>/share/ombrel.
    const QString installed = QDir::cleanPath(QString::fromLocal8Bit(directory) + "/../share/ombrel");
    if (!QFileInfo(installed).isDir()) return 0;
    const QByteArray dir = installed.toLocal8Bit();
    if (static_cast<size_t>(dir.size()) >= size) {
        directory[0] = '\0';
        return kUiTooSmall;
    }
    std::memcpy(directory, dir.constData(), static_cast<size_t>(dir.size()) + 1);
    return 0;
}

namespace {

int beepsSounded = 0;
constexpr std::chrono::milliseconds kBeepGap{150};

}  // namespace

void Beep()
{
    // Counted as it sounds, so a beep still waiting on its timer in Beeps() is not yet included.
    ++beepsSounded;
    QApplication::beep();
}

void Beeps(int count)
{
    for (int i = 0; i < count; ++i) {
        if (i == 0) {
            Beep();
            continue;
        }
        // Later beeps are spaced from the start without blocking: a count of 3 sounds at 0, 150
        // and 300 ms.
        QTimer::singleShot(kBeepGap * i, QCoreApplication::instance(), [] { Beep(); });
    }
}

namespace rt {

int BeepsSounded()
{
    return beepsSounded;
}

}  // namespace rt
