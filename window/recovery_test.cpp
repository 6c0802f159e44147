// Crash-safe recording end to end: the real ombrel program, started as a child process with
// COM 1 on a pseudo-terminal and a state folder of its own, records in Auto mode and is
// killed; the next start of the program offers the records and recovers exactly them. A
// clean end offers nothing. The next start runs in this process (the same RunProgram the
// program runs), so that the test kit answers its question.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "capture/moment.h"
#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "record/record.h"
#include "recordfile/journal.h"
#include "recordfile/recordfile.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"
#include "simulator/sim_pty.h"
#include "table/run.h"
#include "window/dispatch.h"
#include "window/ombrel.h"
#include "window/program_fixture.h"

extern char **environ;

namespace {

// The meter's pace in these tests: 20 frames a second.
constexpr std::chrono::milliseconds kFramePeriod{50};

// Three readings, each far from the one before, so that Auto takes one record of each.
const struct {
    const char *body;
    const char *value;  // the Value cell it is recorded with
} kReadings[] = {
    {"20230470028330012:893 ", "470.0 nF"},
    {"20230485028330012:893 ", "485.0 nF"},
    {"402312345400020000000 ", "12.345 kohm"},
};

// The table's rows as record file lines.
std::vector<std::string> TableLines()
{
    int rows = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &rows);
    std::vector<std::string> lines;
    for (int row = 1; row <= rows; ++row) {
        std::string line;
        for (int column = 1; column <= kRecordColumns; ++column) line += (column > 1 ? "," : "") + Cell(column, row);
        lines.push_back(line);
    }
    return lines;
}

// The record lines of a record file's text: the non-empty lines after its header.
std::vector<std::string> RecordLines(const std::string &text)
{
    std::vector<std::string> lines;
    int seen = 0;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        if (end == at) continue;
        if (++seen > 7) lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

// The real program, run as a child process with its own meter line and state folder.
class Child {
public:
    Child(const std::string &state, const std::vector<std::string> &arguments)
    {
        std::string error;
        ok_ = OpenMeterPty(&pty, &error);
        EXPECT_TRUE(ok_) << error;
        if (!ok_) return;
        char dir[4096];
        GetProjectDir(dir);
        const std::string program = std::string(dir) + "/ombrel";
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env{"OMBREL_COM1=" + pty.slave_path, "XDG_STATE_HOME=" + state, "HOME=" + state,
                                     "QT_QPA_PLATFORM=offscreen"};
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "OMBREL_COM1" && name != "XDG_STATE_HOME" && name != "HOME" && name != "QT_QPA_PLATFORM")
                env.push_back(entry);
        }
        std::vector<char *> argv, envp;
        for (std::string &a : args) argv.push_back(a.data());
        for (std::string &e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        // What the program writes goes to a file, shown when a test fails.
        log_ = state + "/program.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        ok_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_TRUE(ok_) << "cannot start " << program;
    }
    ~Child()
    {
        if (pid_ > 0) Kill();
        CloseMeterPty(&pty);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool ok() const { return ok_; }
    std::string Log() const { return FileText(log_); }

    // Sends one frame body as the meter does.
    void Send(const char *body)
    {
        long discarded = 0;
        SendToPty(pty, WireFrame(body), 200, &discarded);
    }

    // Kills the program with SIGKILL; true when that is how it ended.
    bool Kill()
    {
        kill(pid_, SIGKILL);
        int status = 0;
        const bool reaped = waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    MeterPty pty;
    pid_t pid_ = -1;
    bool ok_ = false;
    std::string log_;
};

// Runs the program's run in this process until the operator ends it, then closes the
// journal, as the program's end does first.
void RunToTheEnd()
{
    RunProgram(Options{});
    CloseJournal();
}

// Runs the program's run in this process, as its next start: the operator answers the
// question (if one comes) with yes, then ends the program with Exit.
void StartAgain(testkit::Operator *op)
{
    op->answers = {true};
    QTimer::singleShot(0, [] { testkit::ChooseMenuItem(menu_bar, MENU_EXIT); });
    RunToTheEnd();
}

// The capture reads one frame body as if it came from the meter; false when it rejects it.
bool ReadFrame(const char *body)
{
    bool accepted = false;
    CaptureDo([&](CaptureCore &core) { accepted = core.FrameText(LinkText(body).c_str(), MomentNow()); });
    return accepted;
}

class Recovery : public ProgramTest {
protected:
    void SetUp() override
    {
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        while (RemovePopup(0) == 0) {
        }
        MenuCallBack(menu_bar, MENU_NEW, nullptr, main_panel);
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        unsetenv("XDG_STATE_HOME");
    }

    std::string Journal() const { return FileText(state / "ombrel/recording.csv"); }
    int JournalRecords() const { return static_cast<int>(ReadJournalText(Journal()).records); }

    testkit::TempDir state;
};

}  // namespace

TEST_F(Recovery, RecordsOfAKilledProgramAreOfferedAtTheNextStartAndRecoveredExactly)
{
    constexpr int kRecords = 5;
    Child child(state.path(), {"--port", "1", "--mode", "auto"});
    ASSERT_TRUE(child.ok());
    // Each reading is sent until its record is in the journal: frames sent before the
    // program has opened its port are lost, and a settled reading is taken only once.
    for (int k = 0; k < kRecords; ++k) {
        auto sent = std::chrono::steady_clock::now() - kFramePeriod;
        const bool taken = testkit::PumpUntil(
            [&] {
                if (std::chrono::steady_clock::now() - sent >= kFramePeriod) {
                    child.Send(kReadings[k % 3].body);
                    sent = std::chrono::steady_clock::now();
                }
                return JournalRecords() == k + 1;
            },
            15000);
        ASSERT_TRUE(taken) << "record " << k + 1 << " was not taken; the program wrote:\n" << child.Log();
    }
    const std::vector<std::string> taken = RecordLines(Journal());
    ASSERT_TRUE(child.Kill());
    ASSERT_EQ(taken.size(), static_cast<size_t>(kRecords));

    testkit::Operator op;
    StartAgain(&op);
    ASSERT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(op.questions[0].title, "Recover Recording");
    EXPECT_NE(op.questions[0].text.find("5 records were not saved"), std::string::npos) << op.questions[0].text;
    const std::vector<std::string> recovered = TableLines();
    EXPECT_EQ(recovered, taken);
    ASSERT_EQ(recovered.size(), static_cast<size_t>(kRecords));
    for (int k = 0; k < kRecords; ++k) EXPECT_EQ(Cell(4, k + 1), kReadings[k % 3].value) << "record " << k + 1;
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), std::to_string(kRecords));
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Auto");
    // Recovered is not saved: ended again without saving, it is offered again.
    testkit::Operator again;
    StartAgain(&again);
    EXPECT_EQ(again.questions.size(), 1u);
    EXPECT_EQ(TableLines(), taken);
}

TEST_F(Recovery, ACleanEndOffersNothingAndAnEndWithoutSavingOffersTheRecords)
{
    const struct {
        const char *what;
        int records;
        bool save;
        bool close_window;  // else Exit
        int offered;
    } cases[] = {
        {"records saved, then Exit", 3, true, false, 0},
        {"records saved, then the window closed", 2, true, true, 0},
        {"nothing taken, then Exit", 0, false, false, 0},
        {"records not saved, then the window closed", 2, false, true, 2},
        {"records not saved, then Exit", 4, false, false, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const testkit::TempDir here;
        setenv("XDG_STATE_HOME", here.path().c_str(), 1);
        MenuCallBack(menu_bar, MENU_NEW, nullptr, main_panel);
        {
            testkit::Operator op;
            op.files.push_back(here / "saved.csv");
            QTimer::singleShot(0, [&] {
                ApplyRecordMode(2);
                for (int k = 0; k < c.records; ++k) {
                    ASSERT_TRUE(ReadFrame(kReadings[k % 3].body));
                    testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
                }
                if (c.save) testkit::ChooseMenuItem(menu_bar, MENU_SAVE);
                if (c.close_window)
                    testkit::ClosePanelWindow(main_panel);
                else
                    testkit::ChooseMenuItem(menu_bar, MENU_EXIT);
            });
            RunToTheEnd();
            ASSERT_EQ(TableLines().size(), static_cast<size_t>(c.records));
            EXPECT_TRUE(op.questions.empty());
        }
        const std::vector<std::string> rows = TableLines();
        MenuCallBack(menu_bar, MENU_NEW, nullptr, main_panel);
        testkit::Operator op;
        StartAgain(&op);
        if (c.offered == 0) {
            EXPECT_TRUE(op.questions.empty());
            EXPECT_TRUE(TableLines().empty());
            // Nothing is left behind in the state folder.
            EXPECT_TRUE(std::filesystem::is_empty(here / "ombrel"));
        } else {
            ASSERT_EQ(op.questions.size(), 1u);
            EXPECT_EQ(TableLines(), rows);
        }
    }
}
