#include "window/program_fixture.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "live/link.h"
#include "recordfile/recordfile.h"
#include "report/report.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"
#include "simulator/sim_pty.h"
#include "table/run.h"
#include "table/table.h"
#include "window/ombrel.h"
#include "window/program_reset.h"
#include "window/view.h"

namespace {

// The meter's line of the running test: the folder holding COM 1's name, and the terminal.
struct MeterLine {
    std::unique_ptr<QTemporaryDir> folder;
    std::string link;  // what OMBREL_COM1 names
    MeterPty pty;
} line;

// The program's named state as a process starts with it; a restart in the same process
// must not inherit the previous test's. The capture starts afresh with the program.
void ResetProgramState()
{
    comport = 0;
    pathname[0] = '\0';
    title_pathname[0] = '\0';
}

void ForgetPorts()
{
    for (int port = 1; port <= 4; ++port) unsetenv(("OMBREL_COM" + std::to_string(port)).c_str());
}

}  // namespace

void ProgramTest::SetUp()
{
    ForgetPorts();
    line.folder = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(line.folder->isValid());
    line.link = line.folder->filePath("com1").toStdString();
    std::string error;
    ASSERT_TRUE(PlugMeterIn(&error)) << error;
    setenv("OMBREL_COM1", line.link.c_str(), 1);
    BeforeStart();
    ResetProgramState();
    static char name[] = "ombrel-test";
    static char *argv[] = {name, nullptr};
    ASSERT_TRUE(StartUp(argv));
}

void ProgramTest::TearDown()
{
    ShutDown();
    // Windows the program leaves behind it, such as the help window, close with it.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->hide();
    CloseMeterPty(&line.pty);
    line.folder.reset();
    line.link.clear();
    ForgetPorts();
}

void SendFrame(const std::string &body)
{
    SendBytes(line.pty.master, WireFrame(body), 200);
}

bool SendFrameAndWait(const std::string &body)
{
    const unsigned long before = Capture().State().texts;
    SendFrame(body);
    // The capture reads the line on its own thread; the window shows what it did once it
    // has taken the frame's text.
    if (!WaitForCapture([before] { return Capture().State().texts > before; })) return false;
    ShowCapture();
    return testkit::RunPosted();
}

bool WaitForCapture(const std::function<bool()> &done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TakeRecords(int n)
{
    CaptureDo([n](CaptureCore &core) {
        for (int i = 0; i < n; ++i) {
            const Moment now = MomentNow();
            core.InsertRecord(now.seconds, now.date);
        }
    });
    ShowCapture();
}

void UnplugMeter()
{
    CloseMeterPty(&line.pty);
    std::error_code ignored;
    std::filesystem::remove(line.link, ignored);
}

bool PlugMeterIn(std::string *error)
{
    CloseMeterPty(&line.pty);
    if (!OpenMeterPty(&line.pty, error)) return false;
    // A new name beside the old one, renamed over it: the name never points nowhere meanwhile.
    const std::string fresh = line.link + ".new";
    std::error_code failure;
    std::filesystem::remove(fresh, failure);
    std::filesystem::create_symlink(line.pty.slave_path, fresh, failure);
    if (!failure) std::filesystem::rename(fresh, line.link, failure);
    if (failure) *error = line.link + ": " + failure.message();
    return !failure;
}

std::string Text(int panel, int control)
{
    char text[512];
    GetCtrlVal(panel, control, text);
    return text;
}

int Color(int control)
{
    int color = 0;
    GetCtrlAttribute(main_panel, control, ATTR_TEXT_COLOR, &color);
    return color;
}

int Rows()
{
    int rows = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &rows);
    return rows;
}

std::string Cell(int column, int row)
{
    char text[64];
    GetTableCellVal(main_panel, MAIN_TABLE, MakePoint(column, row), text);
    return text;
}

void ManualProgramTest::SetUp()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    had_config_ = config != nullptr;
    if (config) old_config_ = config;
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    testkit::Choose(setup_panel, SETUP_COM_PORT, 1);
    testkit::Commit(setup_panel, SETUP_MANUAL_MODE);
    testkit::Commit(setup_panel, SETUP_OK);
    ASSERT_EQ(comport, 1);
    ASSERT_EQ(Shown().RecordMode, 2);
}

void ManualProgramTest::TearDown()
{
    ProgramTest::TearDown();
    if (had_config_)
        setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
