// Interleavings of program callbacks through the layer's one dispatcher: a first callback
// (menu command, button, timer tick or deferred call) does what long callbacks do, a paint
// flush or a modal popup that runs the event loop, while a second callback comes due. The
// second must run once, after the first has returned, and the dispatcher must go on running
// what comes later.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/internal.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"

namespace {

// Resource and control ids of testdata/panels.ui.
constexpr int kControlsPanel = 10;
constexpr int kButton = 10;
constexpr int kTimer = 11;
constexpr int kItemOne = 3;

enum class Source { Deferred, Menu, Timer, Button };
enum class Busy { PaintFlush, ModalPopup };
// When the second callback comes due: queued before the first starts, or while it runs.
enum class Due { BeforeFirst, WhileFirstRuns };

const char *Name(Source s)
{
    switch (s) {
    case Source::Deferred:
        return "deferred";
    case Source::Menu:
        return "menu";
    case Source::Timer:
        return "timer";
    case Source::Button:
        return "button";
    }
    return "?";
}

struct Row {
    Source first;
    Busy busy;
    Source second;
    Due due;
};

enum class Role { First, Second, Other };

struct Entry {
    Role role;
    Source source;
    bool nested;
};

// State of the row being run; the callbacks below read it.
struct RowState {
    Row row{};
    int panel = 0;
    int menuBar = 0;
    int depth = 0;
    bool firstStarted = false;
    bool secondDone = false;
    std::chrono::steady_clock::time_point timerDue{};  // when the started timer comes due
    std::vector<Entry> entries;
} run;

constexpr std::chrono::milliseconds kTimerInterval{10};

void Called(Source source);

void DeferredEvent(void *)
{
    Called(Source::Deferred);
}

// Makes source come due: a deferred call, a posted menu choice or click, a timer tick.
void MakeDue(Source source)
{
    switch (source) {
    case Source::Deferred:
        ASSERT_EQ(PostDeferredCall(DeferredEvent, nullptr), 0);
        break;
    case Source::Menu:
        QMetaObject::invokeMethod(rt::MenuItemAction(run.menuBar, kItemOne), &QAction::trigger, Qt::QueuedConnection);
        break;
    case Source::Button:
        QMetaObject::invokeMethod(static_cast<QAbstractButton *>(rt::ControlWidget(run.panel, kButton)),
                                  &QAbstractButton::click, Qt::QueuedConnection);
        break;
    case Source::Timer:
        SetCtrlAttribute(run.panel, kTimer, ATTR_INTERVAL, std::chrono::duration<double>(kTimerInterval).count());
        SetCtrlAttribute(run.panel, kTimer, ATTR_ENABLED, 1);
        run.timerDue = std::chrono::steady_clock::now() + kTimerInterval;
        break;
    }
}

void CloseModalSoon()
{
    QTimer::singleShot(300, [] {
        if (QWidget *w = QApplication::activeModalWidget()) w->close();
    });
}

// Every callback of the row: notes its role, and as the first one makes the second come due
// and then keeps the event loop busy inside itself.
void Called(Source source)
{
    Role role = Role::Other;
    if (!run.firstStarted && source == run.row.first) {
        role = Role::First;
        run.firstStarted = true;
    } else if (run.firstStarted && !run.secondDone && source == run.row.second) {
        role = Role::Second;
    }
    run.entries.push_back({role, source, run.depth > 0});
    ++run.depth;
    if (source == Source::Timer) SetCtrlAttribute(run.panel, kTimer, ATTR_ENABLED, 0);
    if (role == Role::First) {
        if (run.row.due == Due::WhileFirstRuns) MakeDue(run.row.second);
        if (run.row.busy == Busy::PaintFlush) {
            // Busy until a timer started meanwhile has come due, so the flush meets its tick.
            if (run.row.second == Source::Timer)
                std::this_thread::sleep_until(run.timerDue + std::chrono::milliseconds(2));
            for (int i = 0; i < 3; ++i) DisplayPanel(run.panel);
        } else {
            CloseModalSoon();
            MessagePopup("Busy", "Something else comes due meanwhile.");
        }
    }
    if (role == Role::Second) run.secondDone = true;
    --run.depth;
}

int ControlEvent(int, int control, int event, void *, int, int)
{
    if (control == kTimer && event == EVENT_TIMER_TICK) Called(Source::Timer);
    if (control == kButton && event == EVENT_COMMIT) Called(Source::Button);
    return 0;
}

int PanelEvent(int, int, void *, int, int)
{
    return 0;
}

void MenuEvent(int, int, void *, int)
{
    Called(Source::Menu);
}

const CallbackEntry kCallbacks[] = {
    {"ControlEvent", ControlEvent, nullptr, nullptr},
    {"PanelEvent", nullptr, PanelEvent, nullptr},
    {"MenuEvent", nullptr, nullptr, MenuEvent},
};

// Ends the process with the row's name when a row does not finish: a dispatcher that loops
// for ever never returns to the test.
class Watchdog {
public:
    explicit Watchdog(std::string what) : what_(std::move(what)), thread_([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void Watch()
    {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, std::chrono::seconds(20), [this] { return done_; })) {
            std::fprintf(stderr, "frozen: %s\n", what_.c_str());
            std::abort();
        }
    }
    std::string what_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

class Interleaving : public testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() { RegisterCallbacks(kCallbacks, std::size(kCallbacks)); }

    void SetUp() override
    {
        run = RowState{};
        const std::string panels = (std::filesystem::path(__FILE__).parent_path() / "testdata" / "panels.ui").string();
        run.panel = LoadPanel(0, panels.c_str(), kControlsPanel);
        ASSERT_GT(run.panel, 0);
        run.menuBar = GetPanelMenuBar(run.panel);
        ASSERT_EQ(DisplayPanel(run.panel), 0);
    }

    void TearDown() override
    {
        if (run.panel > 0) DiscardPanel(run.panel);
        run = RowState{};
    }

    // Starts the first callback the way its source does.
    void StartFirst()
    {
        switch (run.row.first) {
        case Source::Menu:
            testkit::ChooseMenuItem(run.menuBar, kItemOne);
            break;
        case Source::Button:
            testkit::Commit(run.panel, kButton);
            break;
        case Source::Deferred:
        case Source::Timer:
            MakeDue(run.row.first);
            break;
        }
    }
};

std::string RowName(const Row &row)
{
    return std::string(Name(row.second)) + (row.due == Due::BeforeFirst ? "Queued" : "Due") + "While" +
           Name(row.first) + (row.busy == Busy::PaintFlush ? "FlushesPaint" : "ShowsAPopup");
}

TEST_P(Interleaving, SecondCallbackRunsOnceAfterTheFirstAndLaterOnesStillRun)
{
    const Row &row = GetParam();
    run.row = row;
    Watchdog watchdog(RowName(row));

    if (row.due == Due::BeforeFirst) {
        MakeDue(row.second);  // posted: it waits in the event loop, not yet run
        ASSERT_TRUE(run.entries.empty());
    }
    StartFirst();
    ASSERT_TRUE(testkit::PumpUntil([] { return run.secondDone && run.depth == 0; }, 3000));

    // A call deferred now runs once all that was due before it has run, and nothing follows.
    const size_t before = run.entries.size();
    MakeDue(Source::Deferred);
    ASSERT_TRUE(testkit::PumpUntil([&] { return run.entries.size() > before; }, 3000));
    ASSERT_TRUE(testkit::RunPosted());

    ASSERT_EQ(run.entries.size(), 3u);
    EXPECT_EQ(run.entries[0].role, Role::First);
    EXPECT_EQ(run.entries[1].role, Role::Second);
    EXPECT_EQ(run.entries[2].role, Role::Other);
    EXPECT_EQ(run.entries[2].source, Source::Deferred);
    for (const Entry &e : run.entries) EXPECT_FALSE(e.nested) << Name(e.source) << " ran inside another callback";
}

// The first row is the freeze once seen in use: a callback already queued, then a menu
// command whose paint flush runs the event loop.
INSTANTIATE_TEST_SUITE_P(Dispatcher, Interleaving,
                         testing::Values(Row{Source::Menu, Busy::PaintFlush, Source::Deferred, Due::BeforeFirst},
                                         Row{Source::Button, Busy::PaintFlush, Source::Deferred, Due::BeforeFirst},
                                         Row{Source::Menu, Busy::ModalPopup, Source::Deferred, Due::WhileFirstRuns},
                                         Row{Source::Button, Busy::ModalPopup, Source::Deferred, Due::BeforeFirst},
                                         Row{Source::Deferred, Busy::PaintFlush, Source::Menu, Due::WhileFirstRuns},
                                         Row{Source::Deferred, Busy::PaintFlush, Source::Deferred, Due::WhileFirstRuns},
                                         Row{Source::Deferred, Busy::ModalPopup, Source::Timer, Due::WhileFirstRuns},
                                         Row{Source::Deferred, Busy::ModalPopup, Source::Button, Due::WhileFirstRuns},
                                         Row{Source::Timer, Busy::PaintFlush, Source::Deferred, Due::WhileFirstRuns},
                                         Row{Source::Timer, Busy::ModalPopup, Source::Menu, Due::WhileFirstRuns},
                                         Row{Source::Menu, Busy::PaintFlush, Source::Timer, Due::WhileFirstRuns},
                                         Row{Source::Button, Busy::ModalPopup, Source::Timer, Due::WhileFirstRuns},
                                         Row{Source::Menu, Busy::PaintFlush, Source::Button, Due::WhileFirstRuns}),
                         [](const testing::TestParamInfo<Row> &param) {
                             return std::to_string(param.index) + "_" + RowName(param.param);
                         });

}  // namespace
