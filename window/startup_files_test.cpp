// The program's start with the files it reads from the user's folders as a machine may hold
// them: a FIFO where a settings file or the journal should be, settings that hold what no
// settings file holds. Each is named in a popup, nothing waits on it, and a port given on
// the command line records from the start, whatever the popups do.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "live/link.h"
#include "recordfile/journal.h"
#include "runtime/testkit.h"
#include "settings/fifo_testing.h"
#include "settings/settings.h"
#include "window/charts.h"
#include "window/ombrel.h"
#include "window/options.h"
#include "window/program_fixture.h"

namespace {

// Cp 1kHz range 3: 470.0 nF.
const char kCapacitor[] = "20230470028330012:893 ";

// What start-up meets in the user's folders.
enum class Put {
    kText,        // a file holding text
    kLinkToFifo,  // a symbolic link to a FIFO elsewhere
    kFifo,        // a FIFO, with the journal's unsaved mark beside it
};

struct Case {
    const char *what;
    const char *file;  // under the config folder, or "state/" for the journal's folder
    Put put;
    std::string text;
    const char *title;  // of the one popup
    const char *says;   // in it, after the file's path
};

const Case kCases[] = {
    {"limits.txt a link to a FIFO", "limits.txt", Put::kLinkToFifo, "", "Sorting Limits",
     " is a FIFO, not a regular file."},
    {"view.txt a link to a FIFO", "view.txt", Put::kLinkToFifo, "", "Charts", " is a FIFO, not a regular file."},
    {"publishing.txt a link to a FIFO", "publishing.txt", Put::kLinkToFifo, "", "Publishing",
     " is a FIFO, not a regular file."},
    {"the journal a FIFO", "state/recording.csv", Put::kFifo, "", "Recording Not Safe", " is not a regular file"},
    {"publishing to port 99999", "publishing.txt", Put::kText, "on=1\nhost=broker.lab\nport=99999\n", "Publishing",
     " were not used:\nport=99999 is not a port from 1 to 65535."},
    {"publishing.txt too large", "publishing.txt", Put::kText, std::string(70000, '#'), "Publishing",
     " is too large to be a settings file."},
    {"a NUL byte in publishing.txt", "publishing.txt", Put::kText, std::string("on=1\nhost=bro\0ker.lab\n", 22),
     "Publishing", ", line 2: holds the control character 0x00, which no settings file holds."},
    {"values view.txt never holds", "view.txt", Put::kText, "charts=maybe\ntrend_window=2 days\n", "Charts",
     " was not used:\ncharts=maybe is neither \"shown\" nor \"hidden\".\ntrend_window=2 days is none of "
     "\"1 min\", \"10 min\", \"1 h\" or \"All\".\n"},
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

// Sets an environment variable for the test's life, and puts it back after.
class Environment {
public:
    Environment(const char *name, const std::string &value) : name_(name)
    {
        const char *old = std::getenv(name);
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~Environment()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// The program just started, its config and state folders in a scratch folder, the file of
// the case in place.
class StartUpMeets : public ProgramTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        const Case &c = GetParam();
        std::filesystem::create_directories(dir_ / "config/ombrel");
        std::filesystem::create_directories(dir_ / "state/ombrel");
        const std::string name = c.file;
        path_ =
            name.rfind("state/", 0) == 0 ? dir_ / ("state/ombrel/" + name.substr(6)) : dir_ / "config/ombrel/" + name;
        if (c.put == Put::kText) {
            ASSERT_TRUE(ReplaceFileText(path_, c.text));
        } else if (c.put == Put::kLinkToFifo) {
            fifo_ = std::make_unique<settings_testing::WatchedFifo>(dir_ / "fifo");
            std::filesystem::create_symlink(dir_ / "fifo", path_);
        } else {
            fifo_ = std::make_unique<settings_testing::WatchedFifo>(path_);
            ASSERT_TRUE(ReplaceFileText(dir_ / "state/ombrel/unsaved", ""));
        }
        ASSERT_TRUE(!fifo_ || fifo_->made());
        ProgramTest::SetUp();
    }

    testkit::TempDir dir_;
    Environment config_{"XDG_CONFIG_HOME", dir_ / "config"};
    Environment state_{"XDG_STATE_HOME", dir_ / "state"};
    std::string path_;
    std::unique_ptr<settings_testing::WatchedFifo> fifo_;
};

}  // namespace

TEST_P(StartUpMeets, AFileItCannotUseIsNamedWhileThePortGivenRecords)
{
    const Case &c = GetParam();
    testkit::Operator op;
    // While the first popup is open, the meter sends one reading until Auto has taken it.
    bool asked = false;
    unsigned taken_while_open = 0;
    op.whileOpen = [&] {
        if (asked) return;
        asked = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Capture().State().record_counter == 0 && std::chrono::steady_clock::now() < end) {
            SendFrame(kCapacitor);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        taken_while_open = Capture().State().record_counter;
    };
    bool shown = false;
    QTimer::singleShot(0, [&] {
        shown = testkit::PanelShown(main_panel);
        testkit::ChooseMenuItem(menu_bar, MENU_EXIT);
    });
    Options options;
    options.port = 1;
    options.mode = 1;
    RunProgram(options);
    CloseJournal();

    EXPECT_TRUE(shown) << "the event loop did not run with the main window shown";
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, c.title);
    EXPECT_NE(op.messages[0].text.find(path_ + c.says), std::string::npos) << op.messages[0].text;
    EXPECT_GE(taken_while_open, 1u) << "no record was taken while the popup was open";
    EXPECT_EQ(comport, 1);
    if (fifo_) {
        EXPECT_EQ(fifo_->readers(), 0) << "the FIFO was opened to be read";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, StartUpMeets, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &row) { return "Case" + std::to_string(row.index); });

TEST(ViewKept, ValuesItNeverWritesAreNamedAndLeaveTheirChoiceAsAtFirst)
{
    const struct {
        Settings view;
        bool shown;
        TrendWindow window;
        const char *problems;
    } cases[] = {
        {{}, true, TrendWindow::OneMinute, ""},
        {{{"charts", "hidden"}, {"trend_window", "1 h"}}, false, TrendWindow::OneHour, ""},
        {{{"charts", "shown"}, {"trend_window", "All"}}, true, TrendWindow::All, ""},
        {{{"charts", "Hidden"}, {"trend_window", "10 min"}},
         true,
         TrendWindow::TenMinutes,
         "charts=Hidden is neither \"shown\" nor \"hidden\".\n"},
        {{{"charts", "hidden"}, {"trend_window", ""}},
         false,
         TrendWindow::OneMinute,
         "trend_window= is none of \"1 min\", \"10 min\", \"1 h\" or \"All\".\n"},
        {{{"charts", ""}, {"trend_window", "1h"}},
         true,
         TrendWindow::OneMinute,
         "charts= is neither \"shown\" nor \"hidden\".\ntrend_window=1h is none of \"1 min\", \"10 min\", \"1 h\" or "
         "\"All\".\n"},
        {{{"colour", "blue"}}, true, TrendWindow::OneMinute, ""},  // no choice of this program
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        std::string problems = "stale";
        const ViewChoices choices = ReadViewChoices(cases[i].view, &problems);
        EXPECT_EQ(choices.shown, cases[i].shown);
        EXPECT_EQ(choices.window, cases[i].window);
        EXPECT_EQ(problems, cases[i].problems);
    }
}
