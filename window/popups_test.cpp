// Capture never waits for the screen: one row per modal thing the window can show, each run
// in the Auto, Interval and Manual modes while the meter streams at 50 frames a second and
// the popup stays open 5 s. Every record the mode calls for must be in the table, in the
// journal and on the broker, once, with the time of its own frame (or command).
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "live/link.h"
#include "publishing/broker_fixture.h"
#include "publishing/publisher.h"
#include "record/record.h"
#include "recordfile/journal.h"
#include "recordfile/recordfile.h"
#include "report/report.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"
#include "table/run.h"
#include "window/dispatch.h"
#include "window/program_fixture.h"
#include "window/publishpanel.h"
#include "window/sortpanel.h"
#include "window/view.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kHeld = 5s;           // how long each popup stays open
constexpr auto kAround = 1200ms;     // streaming before and after it
constexpr auto kFramePeriod = 20ms;  // 50 frames a second

int TimeOfDayNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// The meter on its own thread: in Auto mode parts of three identical frames, each part 200
// counts from the one before, so that each part settles and is taken once at its third
// frame; in the other modes one steady reading. It notes what it sent and when.
class Meter {
public:
    explicit Meter(bool parts) : parts_(parts), thread_([this] { Run(); }) {}
    ~Meter() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    unsigned long sent() const { return sent_; }
    // Each complete part: its value text and the time of day its third frame was sent.
    struct Part {
        std::string value;
        int seconds;
    };
    std::vector<Part> Parts()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return complete_;
    }

private:
    static std::string Body(int counts)
    {
        char body[32];
        std::snprintf(body, sizeof body, "2023%05d28330012:893 ", counts);  // Cp 1kHz range 3
        return body;
    }
    void Run()
    {
        auto next = Clock::now();
        for (int i = 0; !stop_; ++i) {
            const int part = parts_ ? i / 3 : 0;
            const int counts = 4000 + 200 * (part % 40);
            SendFrame(Body(counts));
            ++sent_;
            if (parts_ && i % 3 == 2) {
                char value[16];
                std::snprintf(value, sizeof value, "%d.%d nF", counts / 10, counts % 10);
                const std::lock_guard<std::mutex> hold(lock_);
                complete_.push_back({value, TimeOfDayNow()});
            }
            next += kFramePeriod;
            std::this_thread::sleep_until(next);
        }
    }

    const bool parts_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> sent_{0};
    std::mutex lock_;
    std::vector<Part> complete_;
    std::thread thread_;
};

// The record modes by their numbers.
enum class Mode { kInterval = 0, kAuto = 1, kManual = 2 };
const char *const kModeNames[] = {"Interval", "Auto", "Manual"};

// What opens the modal thing; the operator keeps every popup and dialog open kHeld.
struct Row {
    const char *name;
    std::function<void(testkit::Operator &)> open;
    bool fills_buffer = false;  // the row is the full buffer's popup
};

// Runs the window's event loop for the time given, as a modal dialog's own loop does.
void HoldOpen()
{
    testkit::Pump(static_cast<int>(std::chrono::milliseconds(kHeld).count()));
}

// A non-modal popup of the program: open, left for kHeld, then closed with its Cancel.
std::function<void(testkit::Operator &)> Popup(int item, const int *panel, int cancel)
{
    return [item, panel, cancel](testkit::Operator &) {
        MenuCallBack(menu_bar, item, nullptr, main_panel);
        HoldOpen();
        testkit::Commit(*panel, cancel);
    };
}

const Row kRows[] = {
    {"About", [](testkit::Operator &) { MenuCallBack(menu_bar, MENU_ABOUT, nullptr, main_panel); }},
    {"Save dialog", [](testkit::Operator &) { MenuCallBack(menu_bar, MENU_SAVE, nullptr, main_panel); }},
    {"Open dialog", [](testkit::Operator &) { MenuCallBack(menu_bar, MENU_OPEN, nullptr, main_panel); }},
    {"Print dialog",
     [](testkit::Operator &op) {
         // A title file chosen before, so the print dialog is the first thing Print asks.
         op.files.push_back("");
         std::snprintf(title_pathname, sizeof title_pathname, "%s", "Ombrel.hlp");
         MenuCallBack(menu_bar, MENU_PRINT, nullptr, main_panel);
         ASSERT_TRUE(testkit::PumpUntil([] { return !testkit::PanelShown(progress_panel); }, 10000));
     }},
    {"COM Port Error",
     [](testkit::Operator &) {
         // COM 2 names a device that is not there (set before the program started).
         MenuCallBack(menu_bar, MENU_SETUP, nullptr, main_panel);
         testkit::Choose(setup_panel, SETUP_COM_PORT, 2);
         testkit::Commit(setup_panel, SETUP_OK);
         testkit::Commit(setup_panel, SETUP_CANCEL);
     }},
    {"Limits file dialog and its alert",
     [](testkit::Operator &op) {
         op.files.push_back("/nonexistent/limits.txt");
         MenuCallBack(menu_bar, MENU_LIMITS, nullptr, main_panel);
         testkit::Commit(limits_panel, LIMITS_LOAD);
         testkit::Commit(limits_panel, LIMITS_CANCEL);
     }},
    {"Record File Version",
     [](testkit::Operator &op) {
         // A file of a few records, read a record a slice; the operator reads its version
         // line, then cancels the load, so the recording stays the capture's.
         const std::string path = testkit::TempDir().path() + ".csv";
         std::string text = "LCR Meter file of a test\r\n\r\nStart time,,\r\nEnd time,,\r\nRecords mode,Auto\r\n"
                            "Records,3\r\nInterval,2,sec\r\n\r\nTime,Mode,Freq.,Value,Q,DF,Theta\r\n";
         for (int i = 0; i < 3; ++i) text += "10:00:0" + std::to_string(i) + ",Cp,1kHz,470.0 nF,83.3,.012,-89.3\r\n";
         std::FILE *f = std::fopen(path.c_str(), "wb");
         ASSERT_NE(f, nullptr);
         std::fwrite(text.data(), 1, text.size(), f);
         std::fclose(f);
         op.files.push_back(path);
         test_hook_records_per_slice = 1;
         MenuCallBack(menu_bar, MENU_OPEN, nullptr, main_panel);
         testkit::Commit(progress_panel, PROGRESS_CANCEL);
         EXPECT_TRUE(testkit::PumpUntil([] { return !testkit::PanelShown(progress_panel); }, 10000));
         test_hook_records_per_slice = 0;
         std::remove(path.c_str());
     }},
    {"Setup", Popup(MENU_SETUP, &setup_panel, SETUP_CANCEL)},
    {"Sorting Limits", Popup(MENU_LIMITS, &limits_panel, LIMITS_CANCEL)},
    {"Publishing", Popup(MENU_PUBLISH, &publish_panel, PUBLISH_CANCEL)},
    {"Record Stop", nullptr, true},
};

using Case = std::tuple<size_t, Mode>;

class CaptureBehindPopups : public ProgramTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(broker_.Start());
        PublishSettings settings;
        settings.host = "127.0.0.1";
        settings.port = broker_.port();
        settings.prefix = "lab/lcr";
        settings.bench = "b1";
        std::string error;
        ASSERT_TRUE(StartPublisher(settings, &error)) << error;
        OpenJournal(journal_.path());
        ASSERT_EQ(OpenComLink(1), 0);
    }
    // The ports are forgotten again when the program has shut down.
    void BeforeStart() override { setenv("OMBREL_COM2", "/nonexistent/com2", 1); }

    testkit::TempDir journal_;
    TestBroker broker_;
};

// The record lines of the journal, and of the table.
std::vector<std::string> JournalLines(const std::string &path)
{
    std::vector<std::string> lines;
    const std::string text = FileText(path);
    const size_t header = text.find("Time,Mode,Freq.,Value,Q,DF,Theta\r\n");
    if (header == std::string::npos) return lines;
    for (size_t at = text.find("\r\n", header) + 2; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> TableLines()
{
    std::vector<std::string> lines;
    for (int row = 1; row <= Rows(); ++row) {
        std::string line;
        for (int column = 1; column <= kRecordColumns; ++column) line += (column > 1 ? "," : "") + Cell(column, row);
        lines.push_back(line);
    }
    return lines;
}

// Seconds from a to b across midnight either way.
int Apart(int a, int b)
{
    const int d = ((b - a) % 86400 + 86400) % 86400;
    return d > 43200 ? d - 86400 : d;
}

}  // namespace

TEST_P(CaptureBehindPopups, EveryRecordTheModeCallsForIsKept)
{
    const Row &row = kRows[std::get<0>(GetParam())];
    const Mode mode = std::get<1>(GetParam());
    SCOPED_TRACE(row.name);
    TestSubscriber watch(broker_.port(), "lab/lcr/b1/record");
    ASSERT_TRUE(watch.WaitSubscribed());
    testkit::Operator op;
    op.whileOpen = HoldOpen;
    ApplyRecordMode(static_cast<int>(mode));
    // The full buffer's row fills a small buffer while the meter streams.
    if (row.fills_buffer) ChangeBufferSize(mode == Mode::kInterval ? 2 : 3);

    Meter meter(mode == Mode::kAuto);
    std::vector<int> manual_times;
    Clock::time_point started;
    Clock::time_point stopped;
    ASSERT_TRUE(WaitForCapture([] { return Capture().State().frames > 5; }));
    if (mode == Mode::kInterval) {
        MenuCallBack(menu_bar, MENU_START, nullptr, main_panel);
        started = Clock::now();
    }
    std::this_thread::sleep_for(kAround);
    if (mode == Mode::kManual) {
        // A take asked for just before the popup opens.
        manual_times.push_back(TimeOfDayNow());
        MenuCallBack(menu_bar, MENU_MANUAL, nullptr, main_panel);
    }
    if (row.open) {
        row.open(op);
    } else if (mode == Mode::kManual) {
        for (int i = 0; i < 3; ++i) {
            manual_times.push_back(TimeOfDayNow());
            MenuCallBack(menu_bar, MENU_MANUAL, nullptr, main_panel);
        }
        manual_times.pop_back();  // the buffer of 3 was full: that command took none
    } else {
        // The buffer fills by itself; its popup opens with the view, which the timer runs.
        testkit::PumpUntil([&] { return !op.messages.empty(); }, 15000);
        ASSERT_FALSE(op.messages.empty());
        EXPECT_EQ(op.messages.back().title, "Record Stop");
    }
    std::this_thread::sleep_for(kAround);
    if (mode == Mode::kManual) {
        manual_times.push_back(TimeOfDayNow());
        MenuCallBack(menu_bar, MENU_MANUAL, nullptr, main_panel);
        if (row.fills_buffer) manual_times.pop_back();
    }
    if (mode == Mode::kInterval) {
        MenuCallBack(menu_bar, MENU_STOP, nullptr, main_panel);
        stopped = Clock::now();
    }
    meter.Stop();
    ASSERT_TRUE(WaitForCapture([&] { return Capture().State().texts >= meter.sent(); }))
        << Capture().State().texts << " of " << meter.sent();
    EXPECT_EQ(Capture().State().frames, meter.sent()) << "frames lost";
    ShowCapture();
    FinishJournal();

    // What the mode called for.
    const std::vector<std::string> table = TableLines();
    size_t wanted = 0;
    if (mode == Mode::kAuto) {
        const std::vector<Meter::Part> parts = meter.Parts();
        wanted = row.fills_buffer ? 3 : parts.size();
        ASSERT_GE(parts.size(), wanted);
        ASSERT_EQ(table.size(), wanted);
        for (size_t i = 0; i < wanted; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Cell(kValueColumn + 1, static_cast<int>(i) + 1), parts[i].value);
            const int stamp = Str2Sec(Cell(kTimeColumn + 1, static_cast<int>(i) + 1).c_str());
            EXPECT_GE(Apart(parts[i].seconds, stamp), 0);
            EXPECT_LE(Apart(parts[i].seconds, stamp), 1);
        }
    } else if (mode == Mode::kInterval) {
        const double seconds = std::chrono::duration<double>(stopped - started).count();
        wanted = row.fills_buffer ? 2 : static_cast<size_t>(seconds / 2);
        ASSERT_GE(table.size() + 1, wanted);
        ASSERT_LE(table.size(), wanted + 1);
        wanted = table.size();
        const int start = Str2Sec(Text(main_panel, MAIN_START_TIME).c_str());
        for (size_t i = 0; i < table.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Str2Sec(Cell(kTimeColumn + 1, static_cast<int>(i) + 1).c_str()),
                      start + 2 * (static_cast<int>(i) + 1));
        }
    } else {
        wanted = manual_times.size();
        ASSERT_EQ(table.size(), wanted);
        for (size_t i = 0; i < wanted; ++i) {
            SCOPED_TRACE(i);
            const int stamp = Str2Sec(Cell(kTimeColumn + 1, static_cast<int>(i) + 1).c_str());
            EXPECT_GE(Apart(manual_times[i], stamp), 0);
            EXPECT_LE(Apart(manual_times[i], stamp), 1);
        }
    }
    // The same records, once each, in the journal and on the broker.
    EXPECT_EQ(JournalLines(journal_ / "recording.csv"), table);
    ASSERT_TRUE(watch.WaitFor([&](const auto &) { return watch.Payloads("lab/lcr/b1/record").size() >= wanted; }, 10s));
    const std::vector<std::string> sent = watch.Payloads("lab/lcr/b1/record");
    ASSERT_EQ(sent.size(), wanted);
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i]);
        EXPECT_NE(sent[i].find("{\"record\":" + std::to_string(i + 1) + ","), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(EachPopupInEachMode, CaptureBehindPopups,
                         testing::Combine(testing::Range<size_t>(0, std::size(kRows)),
                                          testing::Values(Mode::kAuto, Mode::kInterval, Mode::kManual)),
                         [](const testing::TestParamInfo<Case> &param) {
                             std::string name = kRows[std::get<0>(param.param)].name;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_" + kModeNames[static_cast<int>(std::get<1>(param.param))];
                         });
