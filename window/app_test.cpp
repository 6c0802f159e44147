// End-to-end tests of the running program: the real resource file, the real widgets on the
// offscreen platform, and meter frames written on a pseudo-terminal that is COM 1. Each test
// starts the program afresh.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "live/link.h"
#include "record/record.h"
#include "recordfile/progress.h"
#include "recordfile/recordfile.h"
#include "report/report.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "table/run.h"
#include "window/dispatch.h"
#include "window/ombrel.h"
#include "window/options.h"
#include "window/program_fixture.h"
#include "window/view.h"

namespace {

// Cp 1kHz range 3: 470.0 nF, Q 83.3, DF .012, theta -89.3.
const char kCapacitor[] = "20230470028330012:893 ";
// The same component 150 counts higher: a changed reading.
const char kCapacitorMoved[] = "20230485028330012:893 ";
// Rp: no Q, DF or theta.
const char kResistor[] = "402312345400020000000 ";

// The flag starts at 0, so an item that could not be read would count as not dimmed. That is why
// the start-up test checks the return code of the call itself for the items it expects to be
// usable.
bool MenuDimmed(int item)
{
    int dimmed = 0;
    GetMenuBarAttribute(menu_bar, item, ATTR_DIMMED, &dimmed);
    return dimmed == 1;
}

// Sec2Str fills the local buffer, and the std::string is built from its result before the buffer
// goes out of scope, so the caller holds nothing that points into it.
std::string TimeText(int seconds)
{
    char text[kTimeTextRoom];
    return Sec2Str(seconds, text);
}

// Takes no arguments, so it can also be handed to PumpUntil as the condition itself.
bool SetupShown()
{
    return rt::PanelWidget(setup_panel)->isVisible();
}

// Sends a frame and waits until the program has shown it.
bool Feed(const char *body, const char *expect_value)
{
    // The wait looks at the value text alone, so it tells that this frame was handled only when
    // the text changes. A test that repeats the reading already shown has to wait on something
    // else, such as the row count, or use SendFrameAndWait.
    SendFrame(body);
    return testkit::PumpUntil([&] { return Text(main_panel, MAIN_VALUE) == expect_value; }, 2000);
}

// The waiting half of Feed, for changes that a running Meter or the link watchdog brings about.
// The same rule holds: the text must differ beforehand for the wait to prove anything.
bool Shows(const char *value, int timeoutMs)
{
    return testkit::PumpUntil([&] { return Text(main_panel, MAIN_VALUE) == value; }, timeoutMs);
}

// Adds user and system time of the whole process, all threads included. Both counters run from the
// start of the process, so only the difference between two calls says anything. For example, 1 s +
// 0 s and 700000 us + 600000 us give 1 + 1.3 = 2.3.
double CpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processor time the program takes while its event loop runs undisturbed for window:
// the loop sleeps until something is due, as the program's own loop does.
double CpuSecondsOver(std::chrono::milliseconds window)
{
    const double before = CpuSeconds();
    // A loop of its own is run instead of polling with PumpUntil, so that the cost of testing a
    // condition again and again does not enter the measurement.
    QEventLoop loop;
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    end.start(window);
    // A loop that ends at once (after a stray exit, say) would measure nothing.
    EXPECT_EQ(loop.exec(), 0) << "the event loop did not run its window";
    return CpuSeconds() - before;
}

// Uses the steady clock, so a change of the system time during a test does not distort the result.
// The cast cuts off fractions: 1999.9 ms gives 1999.
long MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Keeps the meter talking so that the link watchdog stays quiet.
class Meter {
public:
    // The first frame goes out 150 ms after construction, and frames flow only while an event loop
    // is turning. The body is copied, so the caller's string need not outlive the object.
    explicit Meter(const char *body) : body_(body)
    {
        // The lambda holds this, which is sound because the timer is a member: destroying the
        // Meter destroys the timer, and with it the connection. Resetting the unique_ptr that
        // holds a Meter is therefore enough to silence it.
        QObject::connect(&timer_, &QTimer::timeout, [this] { SendFrame(body_); });
        timer_.start(150);
    }

private:
    std::string body_;
    QTimer timer_;
};

// Applies a record mode through the setup popup, as the operator does.
void ChooseMode(int radio)
{
    // The order matters: the menu command brings up the popup, the radio button selects the mode,
    // and OK puts it in force. OK also stores the interval and buffer size fields, so a test that
    // sets those directly does so after this call.
    testkit::ChooseMenuItem(menu_bar, MENU_OPTIONS);
    testkit::Commit(setup_panel, radio);
    testkit::Commit(setup_panel, SETUP_OK);
}

// The program just started: the setup popup asks for the port.
class Program : public ProgramTest {};

// The operator chose COM 1 in the start-up popup and pressed OK: the link is open, Interval
// mode applied, the table empty and a first reading shown.
class Running : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the steps below would go on with a program that did not start.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(SetupShown());
        testkit::Choose(setup_panel, SETUP_COM_PORT, 1);
        testkit::Commit(setup_panel, SETUP_OK);
        ASSERT_EQ(comport, 1);
        ASSERT_EQ(Shown().RecordMode, 0);
        ASSERT_EQ(Text(main_panel, MAIN_REC_STATUS), "Interval");
        ASSERT_EQ(Rows(), 0);
        // Leaves the resistor reading on the display, so that a test's first Feed of the capacitor
        // frame changes the text and really waits for it.
        ASSERT_TRUE(Feed(kResistor, "12.345 kohm"));
        ASSERT_FALSE(SetupShown());
    }
};

}  // namespace

TEST_F(Program, StartsWithSetupPopupAndRecordingCommandsDimmed)
{
    EXPECT_TRUE(rt::PanelWidget(main_panel)->isVisible());
    EXPECT_TRUE(SetupShown());
    for (int item : {MENU_START, MENU_STOP, MENU_RESUME, MENU_MANUAL}) EXPECT_TRUE(MenuDimmed(item)) << item;
    for (int item : {MENU_NEW, MENU_OPEN, MENU_SAVE, MENU_PRINT, MENU_EXIT, MENU_SETUP, MENU_INTERVAL, MENU_OPTIONS,
                     MENU_HELP, MENU_ABOUT}) {
        // Starts at -1, so that a call which writes nothing cannot pass for an item that is not
        // dimmed. The return code separately proves that the item exists.
        int dimmed = -1;
        EXPECT_EQ(GetMenuBarAttribute(menu_bar, item, ATTR_DIMMED, &dimmed), 0) << "no menu item " << item;
        EXPECT_EQ(dimmed, 0) << item;
    }
    // Toolbar positions count from 1. Four of the fourteen start out dimmed, as do the four
    // recording commands in the menu.
    for (int position = 1; position <= 14; ++position) {
        const bool dimmed = position == 8 || position == 10 || position == 11 || position == 12;
        EXPECT_EQ(testkit::ToolbarItemDimmed(toolbar_handle, position), dimmed) << position;
    }
    // No line is open, no run goes on.
    EXPECT_EQ(Capture().State().link, LinkState::kNotOpen);
    EXPECT_FALSE(Capture().State().recording);
    EXPECT_EQ(Text(main_panel, MAIN_PORT), "No port");
    EXPECT_EQ(comport, 0);
    // Pressing a dimmed button must be refused, and the helper reports that with false. Tests that
    // need the press to work assert true instead.
    EXPECT_FALSE(testkit::PressToolbarButton(toolbar_handle, TOOLBAR_START));
}

// Cancel must not open a line: without a port there is nothing to record from, so Start stays
// dimmed.
TEST_F(Program, CancelOnStartupPopupLeavesCommandsDimmedAndNoPort)
{
    testkit::Commit(setup_panel, SETUP_CANCEL);
    EXPECT_FALSE(SetupShown());
    EXPECT_TRUE(MenuDimmed(MENU_START));
    EXPECT_EQ(comport, 0);
}

TEST_F(Program, OkWithComOneOpensTheLinkAndReadingsAppear)
{
    testkit::ChooseMenuItem(menu_bar, MENU_SETUP);
    ASSERT_TRUE(SetupShown());
    // Choosing the port is enough to have it tested: the OK mark is set before the popup is
    // confirmed. The link itself counts as open only after the OK button.
    testkit::Choose(setup_panel, SETUP_COM_PORT, 1);
    int port_ok = 0;
    GetCtrlVal(setup_panel, SETUP_PORT_OK, &port_ok);
    EXPECT_EQ(port_ok, 1);
    testkit::Commit(setup_panel, SETUP_OK);
    EXPECT_FALSE(SetupShown());
    EXPECT_EQ(comport, 1);
    EXPECT_EQ(Text(main_panel, MAIN_PORT), "COM 1");
    EXPECT_EQ(Color(MAIN_PORT), COLOR_GREEN);
    EXPECT_EQ(Shown().link, LinkState::kOpen);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Interval");
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_BLUE);
    EXPECT_FALSE(MenuDimmed(MENU_START));

    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    EXPECT_EQ(Text(main_panel, MAIN_Q), "83.3");
    EXPECT_EQ(Text(main_panel, MAIN_DF), ".012");
    EXPECT_EQ(Text(main_panel, MAIN_THETA), "-89.3");
    EXPECT_EQ(Text(main_panel, MAIN_MODE), "Cp");
    EXPECT_EQ(Text(main_panel, MAIN_FREQ), "1kHz");
    EXPECT_TRUE(Capture().State().link_alive);
    EXPECT_EQ(Capture().State().link, LinkState::kReceiving);

    // Feeding the resistor after the capacitor shows that fields the new mode lacks are replaced
    // by dashes. Had it come first, a stale Q or theta left from an earlier reading would go
    // unnoticed.
    ASSERT_TRUE(Feed(kResistor, "12.345 kohm"));
    EXPECT_EQ(Text(main_panel, MAIN_Q), "- - - ");
    EXPECT_EQ(Text(main_panel, MAIN_THETA), "- - - ");
    EXPECT_EQ(Text(main_panel, MAIN_MODE), "Rp");
}

TEST_F(Running, ShortAndRejectedFramesChangeNothing)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    // A whole frame body has 22 characters and the first of these has 16. The other two have the
    // full length and differ from the good capacitor frame in one digit: the first character
    // carries the mode, the third the frequency.
    for (const char *frame : {"2023047002833001",           // short: dropped, queues emptied
                              "70230470028330012:893 ",     // mode 7: rejected
                              "20930470028330012:893 "}) {  // frequency 9: rejected
        SCOPED_TRACE(frame);
        // Feed cannot serve here: the value text is meant to stay the same, so waiting for it
        // would not show whether the bad frame had been handled yet.
        ASSERT_TRUE(SendFrameAndWait(frame));
        EXPECT_EQ(Text(main_panel, MAIN_VALUE), "470.0 nF");
        EXPECT_EQ(Text(main_panel, MAIN_MODE), "Cp");
        EXPECT_EQ(Text(main_panel, MAIN_FREQ), "1kHz");
    }
    // The link still reads the next good frame whole.
    EXPECT_TRUE(Feed(kResistor, "12.345 kohm"));
}

TEST_F(Running, SilenceShowsTimeoutAndANewFrameClearsIt)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    // No Meter runs in this test, so the single frame above is followed by silence. The watchdog
    // needs two ticks to declare the time-out, which is the 2 expected in rs232_timeout below.
    ASSERT_TRUE(testkit::PumpUntil([] { return Text(main_panel, MAIN_VALUE) == "Timeout"; }, 3500));
    EXPECT_EQ(Color(MAIN_PORT), COLOR_RED);
    EXPECT_EQ(Capture().State().rs232_timeout, 2);
    EXPECT_EQ(Text(main_panel, MAIN_Q), "83.3");  // the rest keeps the last reading
    // The same reading as before the silence still makes a real wait, because the display now says
    // Timeout and has to change back.
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    EXPECT_EQ(Color(MAIN_PORT), COLOR_GREEN);
    EXPECT_EQ(Capture().State().rs232_timeout, 0);
}

TEST_F(Running, IntervalRunRecordsAtStartPlusIntervalsStopsResumesAndFills)
{
    // The run lasts several seconds. Without steady frames the watchdog would declare a time-out
    // and end the run before the records are in.
    auto meter = std::make_unique<Meter>(kCapacitor);
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    ChooseMode(SETUP_INTERVAL_MODE);
    // As a loaded record file may set it (the setup popup keeps to 2 or more); keeps the
    // test short.
    ChangeInterval(1);
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);

    testkit::ChooseMenuItem(menu_bar, MENU_START);
    ASSERT_TRUE(Shown().recording);
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_GREEN);
    // The expected times are derived from the start time on the display and not from the test's
    // own clock, so a second that turns over between command and check does no harm.
    const int start = Str2Sec(Text(main_panel, MAIN_START_TIME).c_str());
    EXPECT_EQ(Text(main_panel, MAIN_END_TIME), "--:--:--");
    EXPECT_EQ(std::strlen(Shown().header.start_date), 10u);

    ASSERT_TRUE(testkit::PumpUntil([] { return Rows() == 2; }, 4000));
    // The row count comes ahead of the display, which follows the capture on a timer. Bringing the
    // window up to date here keeps the counter check below from depending on when that timer last
    // ran.
    ShowCapture();
    for (int k = 1; k <= 2; ++k) {
        // Record k is stamped start + k intervals, not the moment it happened to be taken. With an
        // interval of 1 and a start of 10:00:00, the rows read 10:00:01 and 10:00:02. Cell takes
        // the column first, then the row.
        EXPECT_EQ(Cell(1, k), TimeText(start + k)) << k;
        EXPECT_EQ(Cell(4, k), "470.0 nF");
    }
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), "2");

    testkit::ChooseMenuItem(menu_bar, MENU_STOP);
    EXPECT_FALSE(Shown().recording);
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_RED);
    EXPECT_NE(Text(main_panel, MAIN_END_TIME), "--:--:--");
    EXPECT_EQ(std::strlen(Shown().header.end_date), 10u);
    // No record after the stop: the meter falls silent until the watchdog's second tick,
    // more than an interval later, shows the time-out.
    meter.reset();
    ASSERT_TRUE(Shows("Timeout", 3500));
    EXPECT_EQ(Rows(), 2);
    meter = std::make_unique<Meter>(kCapacitor);
    // The reading must be back before Resume. With the time-out still standing, the resumed run
    // would not have a live link to record from.
    ASSERT_TRUE(Shows("470.0 nF", 2000));

    // Resume appends to the same table and ends when the buffer is full.
    ChangeBufferSize(3);
    // Set up before Resume, so that it is already in place to receive the message box the run
    // raises when the buffer fills.
    testkit::Operator op;
    testkit::ChooseMenuItem(menu_bar, MENU_RESUME);
    EXPECT_TRUE(Shown().recording);
    EXPECT_EQ(Text(main_panel, MAIN_END_TIME), "--:--:--");
    // Resume clears the end time but keeps the start time of the first run, since the new rows
    // belong to the same table.
    EXPECT_EQ(Str2Sec(Text(main_panel, MAIN_START_TIME).c_str()), start);
    ASSERT_TRUE(testkit::PumpUntil([&] { return !op.messages.empty(); }, 4000));
    // Two rows were kept from before the stop and the buffer holds 3, so a single further record
    // fills it and ends the run.
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(Shown().record_counter, 3u);
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), "3");
    EXPECT_EQ(op.messages[0].title, "Record Stop");
    EXPECT_EQ(op.messages[0].text, "      Record stop\n  Record buffer full !");
    EXPECT_FALSE(Shown().recording);
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_RED);
    // Resume with a full buffer does nothing.
    testkit::ChooseMenuItem(menu_bar, MENU_RESUME);
    EXPECT_FALSE(Shown().recording);
    EXPECT_EQ(Rows(), 3);
}

TEST_F(Running, TimeoutDuringARunEndsIt)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    ChooseMode(SETUP_INTERVAL_MODE);
    testkit::ChooseMenuItem(menu_bar, MENU_START);
    ASSERT_TRUE(Shown().recording);
    // One frame was fed and no Meter keeps the link alive, so the watchdog strikes while the run
    // is still going on.
    ASSERT_TRUE(testkit::PumpUntil([] { return Text(main_panel, MAIN_VALUE) == "Timeout"; }, 3500));
    const CaptureState state = Capture().State();
    EXPECT_FALSE(state.recording);
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_RED);
    EXPECT_NE(Text(main_panel, MAIN_END_TIME), "--:--:--");
    EXPECT_STREQ(state.header.end_date, "");  // the time-out stamps the time only
}

TEST_F(Running, ManualTakesOneRecordACommandAndStampsTheStartOnTheFirst)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    ChooseMode(SETUP_MANUAL_MODE);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Manual");
    EXPECT_TRUE(MenuDimmed(MENU_START));
    EXPECT_FALSE(MenuDimmed(MENU_MANUAL));
    // Menu and toolbar do not go together here: in Manual mode the toolbar's interval button is
    // dimmed while the menu's interval item stays usable, so each is checked by itself.
    EXPECT_TRUE(testkit::ToolbarItemDimmed(toolbar_handle, TOOLBAR_INTERVAL));
    EXPECT_FALSE(MenuDimmed(MENU_INTERVAL));
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    // Set after the mode was chosen, because OK in the popup stores its own buffer size field.
    // With room for 2, the second manual record is the one that ends recording.
    ChangeBufferSize(2);

    ASSERT_TRUE(testkit::PressToolbarButton(toolbar_handle, TOOLBAR_MANUAL));
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(2, 1), "Cp");
    EXPECT_EQ(Cell(5, 1), "83.3");
    // In Manual mode there is no Start command, so the start time is that of the first record and
    // must equal the time cell of row 1.
    EXPECT_EQ(Text(main_panel, MAIN_START_TIME), Cell(1, 1));
    EXPECT_EQ(std::strlen(Shown().header.start_date), 10u);
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_GREEN);

    testkit::Operator op;
    testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
    EXPECT_EQ(Rows(), 2);
    ASSERT_EQ(op.messages.size(), 1u);  // the second record fills the buffer
    EXPECT_EQ(op.messages[0].title, "Record Stop");
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_RED);
    // A full buffer takes no record but reports again.
    testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(op.messages.size(), 2u);
}

TEST_F(Running, AutoRecordsASettledReadingOnceAndAgainAfterAChange)
{
    ChooseMode(SETUP_AUTO_MODE);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Auto");
    for (int item : {MENU_START, MENU_STOP, MENU_RESUME, MENU_MANUAL}) EXPECT_TRUE(MenuDimmed(item));
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    // Auto mode compares each reading with a baseline. Starting from the resistor guarantees that
    // the capacitor frame counts as a change and not as an already settled reading.
    ASSERT_TRUE(Feed(kResistor, "12.345 kohm"));  // a different baseline first
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));    // changed: the new baseline
    EXPECT_EQ(Rows(), 0);
    SendFrame(kCapacitor);
    SendFrame(kCapacitor);  // second settled frame: recorded
    // The display has shown 470.0 nF since the frame before, so the row count is what to wait for.
    // Of three equal frames the first sets the baseline and the next two settle it, which gives
    // one record.
    ASSERT_TRUE(testkit::PumpUntil([] { return Rows() == 1; }, 2000));
    ShowCapture();
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), "1");
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_GREEN);
    EXPECT_EQ(Text(main_panel, MAIN_START_TIME), Cell(1, 1));
    for (int i = 0; i < 4; ++i) {
        // Each frame is handled before the row count is checked, so a wrong second record would be
        // caught at the frame that caused it.
        ASSERT_TRUE(SendFrameAndWait(kCapacitor));
        EXPECT_EQ(Rows(), 1) << "frame " << i << ": still settled, not recorded again";
    }

    // The value digits go from 04700 to 04850. As before, the first frame becomes the new baseline
    // and the two after it settle it, giving the second row.
    SendFrame(kCapacitorMoved);  // 150 counts away: a new baseline
    SendFrame(kCapacitorMoved);
    SendFrame(kCapacitorMoved);
    ASSERT_TRUE(testkit::PumpUntil([] { return Rows() == 2; }, 2000));
    EXPECT_EQ(Cell(4, 2), "485.0 nF");
}

TEST_F(Running, NewClearsEverythingButTheMode)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    ChooseMode(SETUP_INTERVAL_MODE);
    testkit::ChooseMenuItem(menu_bar, MENU_START);
    ASSERT_TRUE(Shown().recording);
    TakeRecords(1);
    ASSERT_EQ(Rows(), 1);
    ASSERT_EQ(Text(main_panel, MAIN_RECORDS), "1");
    // New is pressed while the run is still going on, so it has to end the run as well as empty
    // the table. The status returns to blue with the mode's name, as after choosing the mode.
    testkit::PressToolbarButton(toolbar_handle, TOOLBAR_NEW);
    EXPECT_FALSE(Shown().recording);
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Shown().record_counter, 0u);
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), "0");
    EXPECT_EQ(Text(main_panel, MAIN_START_TIME), "--:--:--");
    EXPECT_EQ(Text(main_panel, MAIN_END_TIME), "--:--:--");
    EXPECT_STREQ(Shown().header.start_date, "");
    EXPECT_STREQ(Shown().header.end_date, "");
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_BLUE);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Interval");
}

TEST_F(Running, SetupFieldsAreClampedWhenCommitted)
{
    testkit::ChooseMenuItem(menu_bar, MENU_INTERVAL);
    // The rows run in order on the same two fields. They show limits of 2 to 999 for the interval
    // and 1 to 30000 for the buffer size. The 999 expected for "-5" is the upper limit and also
    // what the row before left in the field.
    const struct {
        int control;
        const char *typed;
        const char *shown;
    } cases[] = {
        {SETUP_INTERVAL, "0", "2"},
        {SETUP_INTERVAL, "1", "2"},
        {SETUP_INTERVAL, "1000", "999"},
        {SETUP_INTERVAL, "-5", "999"},
        {SETUP_INTERVAL, "17", "17"},
        {SETUP_BUFFER_SIZE, "0", "1"},
        {SETUP_BUFFER_SIZE, "40000", "30000"},
        {SETUP_BUFFER_SIZE, "5", "5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        testkit::Type(setup_panel, c.control, c.typed);
        // The limits are applied when the field is committed, not while it is being typed into, so
        // this step must come before the text is read.
        testkit::Commit(setup_panel, c.control);
        EXPECT_EQ(Text(setup_panel, c.control), c.shown);
    }
    // Never below the records already taken; the later write stands.
    TakeRecords(7);
    testkit::Type(setup_panel, SETUP_BUFFER_SIZE, "0");
    testkit::Commit(setup_panel, SETUP_BUFFER_SIZE);
    EXPECT_EQ(Text(setup_panel, SETUP_BUFFER_SIZE), "7");

    // Cancel puts back the settings in force, with the mode's radio button and dimming.
    const unsigned before_interval = Shown().interval;
    // Choosing Auto in the popup dims the interval field at once, before OK. That gives Cancel
    // something to undo besides the typed numbers.
    testkit::Commit(setup_panel, SETUP_AUTO_MODE);
    int dimmed = 0;
    GetCtrlAttribute(setup_panel, SETUP_INTERVAL, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    testkit::Commit(setup_panel, SETUP_CANCEL);
    EXPECT_EQ(Text(setup_panel, SETUP_INTERVAL), std::to_string(before_interval));
    EXPECT_EQ(Text(setup_panel, SETUP_BUFFER_SIZE), std::to_string(Shown().buffersize));
    int on = 0;
    GetCtrlVal(setup_panel, SETUP_AUTO_MODE, &on);
    // The expected state comes from the mode in force, where 0 is Interval, 1 is Auto and 2 is
    // Manual. The Auto button pressed above was not confirmed, so it must not show.
    EXPECT_EQ(on, Shown().RecordMode == 1 ? 1 : 0);
    GetCtrlVal(setup_panel, SETUP_INTERVAL_MODE, &on);
    EXPECT_EQ(on, Shown().RecordMode == 0 ? 1 : 0);

    // OK stores and shows the fields as they stand.
    testkit::ChooseMenuItem(menu_bar, MENU_OPTIONS);
    testkit::Commit(setup_panel, SETUP_INTERVAL_MODE);
    testkit::Type(setup_panel, SETUP_INTERVAL, "5");
    testkit::Type(setup_panel, SETUP_BUFFER_SIZE, "100");
    testkit::Commit(setup_panel, SETUP_OK);
    EXPECT_EQ(Shown().interval, 5u);
    EXPECT_EQ(Shown().buffersize, 100u);
    EXPECT_EQ(Text(main_panel, MAIN_INTERVAL), "5");
    EXPECT_EQ(Text(main_panel, MAIN_BUFFER_SIZE), "100");
}

TEST_F(Running, SetupButtonPresetsTheOpenPortAndOkKeepsTheLink)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    ASSERT_TRUE(testkit::PressToolbarButton(toolbar_handle, TOOLBAR_SETUP));
    ASSERT_TRUE(SetupShown());
    // Both start at 0, which differs from the expected 1, so the checks pass only if the popup was
    // really preset from the open port.
    int port = 0, ok = 0;
    GetCtrlVal(setup_panel, SETUP_COM_PORT, &port);
    GetCtrlVal(setup_panel, SETUP_PORT_OK, &ok);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(ok, 1);
    testkit::Commit(setup_panel, SETUP_OK);
    // The link was not reopened: frames still flow without a new open.
    EXPECT_TRUE(Feed(kResistor, "12.345 kohm"));
}

TEST_F(Running, PortTestOfAMissingDeviceReportsAndKeepsTheLink)
{
    // The variable names the device that stands for COM 3. It has to be set before the port is
    // chosen, because the choice alone starts the port test.
    setenv("OMBREL_COM3", "/dev/ombrel-no-such-port", 1);
    testkit::Operator op;
    testkit::ChooseMenuItem(menu_bar, MENU_SETUP);
    testkit::Choose(setup_panel, SETUP_COM_PORT, 3);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "COM Port Error");
    EXPECT_NE(op.messages[0].text.find("/dev/ombrel-no-such-port"), std::string::npos);
    // Starts at 1, the opposite of what is expected, so a call that writes nothing cannot pass.
    int ok = 1;
    GetCtrlVal(setup_panel, SETUP_PORT_OK, &ok);
    EXPECT_EQ(ok, 0);
    // A failed test of another port leaves the port in use alone. Port 1 is chosen again below so
    // that OK confirms a port that works.
    EXPECT_EQ(comport, 1);
    testkit::Choose(setup_panel, SETUP_COM_PORT, 1);
    testkit::Commit(setup_panel, SETUP_OK);
    EXPECT_TRUE(Feed(kCapacitor, "470.0 nF"));
}

TEST_F(Running, CommandsWithoutACommandDoNothing)
{
    const int rows = Rows();
    // The callback is called directly, with ids the program must ignore. The row count and the
    // hidden popup show that none of them was taken for a recording or setup command.
    for (int id : {0, 1, 2, 6, 8, 10, 12, 15, 19, 21, 23, 25, 100}) MenuCallBack(menu_bar, id, nullptr, main_panel);
    EXPECT_EQ(Rows(), rows);
    EXPECT_FALSE(SetupShown());
}

TEST_F(Running, ClosingTheMainWindowAndExitEndTheLoopWithZero)
{
    // The actions wait for the loop to run; they go with this test if it ends first.
    QObject scope;
    // A delay of 0 queues the action until the loop started on the next line is turning. Closing
    // the window before that would leave no running loop to end.
    QTimer::singleShot(0, &scope, [] { testkit::ClosePanelWindow(main_panel); });
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_TRUE(rt::PanelWidget(main_panel)->isVisible());  // closing only asks; the program ends
    QTimer::singleShot(0, &scope, [] { testkit::ChooseMenuItem(menu_bar, MENU_EXIT); });
    // The loop is started a second time in the same process, so ending it must leave the program
    // in a state from which it can run again.
    EXPECT_EQ(RunUserInterface(), 0);
}

TEST_F(Program, WithoutItsResourceFileTheProgramEndsAtOnceWithMinusOne)
{
    char dir[260];
    ASSERT_EQ(GetProjectDir(dir), 0);
    QTemporaryDir lonely;
    ASSERT_TRUE(lonely.isValid());
    const QString copy = lonely.filePath("ombrel");
    // Only the executable is copied, so the program finds no resource file in its own directory.
    // The program is run as a separate process because the fixture's copy has already loaded its
    // resources.
    ASSERT_TRUE(std::filesystem::copy_file(std::string(dir) + "/ombrel", copy.toStdString()));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(copy, {});
    ASSERT_TRUE(program.waitForFinished(20000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // The system passes on just the low eight bits of an exit status, so -1 arrives as 255.
    EXPECT_EQ(program.exitCode(), 255);  // -1
    const std::string said = program.readAllStandardError().toStdString();
    EXPECT_NE(said.find("Ombrel.uir"), std::string::npos) << said;
}

TEST_F(Running, RecordSaveNewLoadAndPrintAReportEndToEnd)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string dir = folder.path().toStdString();
    ChooseMode(SETUP_MANUAL_MODE);
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    const struct {
        const char *frame, *value;
    } readings[] = {{kCapacitor, "470.0 nF"}, {kResistor, "12.345 kohm"}, {kCapacitorMoved, "485.0 nF"}};
    // Neighbouring readings differ, and the first differs from the resistor value the fixture left
    // on display. Each Feed therefore waits for its own frame, and the manual record takes the
    // reading meant for it.
    for (const auto &reading : readings) {
        ASSERT_TRUE(Feed(reading.frame, reading.value));
        testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
    }
    ASSERT_EQ(Rows(), 3);
    // Keeps the table's text row by row before New empties it, to compare with what the file gives
    // back. The cell in column c of row r is at (r - 1) * kRecordColumns + c - 1, so row 2 begins
    // at index kRecordColumns.
    std::vector<std::string> cells;
    for (int row = 1; row <= 3; ++row)
        for (int column = 1; column <= kRecordColumns; ++column) cells.push_back(Cell(column, row));

    testkit::Operator op;
    const std::string csv = dir + "/run.csv";
    // The answer for a file chooser is queued before the command that opens it. Saving and opening
    // each take one entry, so the path is pushed twice.
    op.files.push_back(csv);
    testkit::PressToolbarButton(toolbar_handle, TOOLBAR_SAVE);
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    ASSERT_EQ(Rows(), 0);
    op.files.push_back(csv);
    testkit::PressToolbarButton(toolbar_handle, TOOLBAR_OPEN);
    // Loading goes on while the event loop turns, so the table may be read only after the progress
    // has ended.
    ASSERT_TRUE(testkit::PumpUntil([] { return !ProgressRunning(); }, 20000)) << "the load did not end";
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Shown().record_counter, 3u);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Manual");
    for (int row = 1; row <= 3; ++row)
        for (int column = 1; column <= kRecordColumns; ++column)
            EXPECT_EQ(Cell(column, row), cells[static_cast<size_t>((row - 1) * kRecordColumns + column - 1)]);
    EXPECT_TRUE(testkit::PanelShown(main_panel));

    // Printing: no title file chosen yet, so the chooser comes first; then the print dialog.
    const std::string title = dir + "/title.txt";
    std::ofstream(title, std::ios::binary) << "Lot 42 incoming inspection\r\n";
    op.files.push_back(title);
    const std::string pdf = dir + "/report.pdf";
    op.prints.push_back({true, pdf});
    testkit::PressToolbarButton(toolbar_handle, TOOLBAR_PRINT);
    // The report file is complete only once the job has finished, so this comes before its text is
    // extracted.
    testkit::FinishPrintJob();
    EXPECT_EQ(op.printDialogs, 1);
    EXPECT_TRUE(testkit::PanelShown(main_panel));
    // Needs the pdftotext tool on the machine running the tests. The final dash sends the text to
    // standard output, where CommandOutput collects it.
    const std::string text = testkit::CommandOutput("pdftotext -layout " + pdf + " -");
    for (const char *expected : {"Lot 42 incoming inspection", "470.0 nF", "12.345 kohm", "485.0 nF", "Manual"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_NE(text.find(csv), std::string::npos);
}

TEST_F(Running, HelpShowsTheHelpFileBesideTheProgramAndKeepsTheRecordFilePath)
{
    // Marks the path of the current record file with a known value. Help also has to locate a
    // file, and must not leave that file's path here, where the record file's path is kept.
    std::snprintf(pathname, sizeof pathname, "%s", "/data/kept.csv");
    testkit::ChooseMenuItem(menu_bar, MENU_HELP);
    QWidget *help = nullptr;
    // The help viewer is looked up among the top-level windows by its object name, since the menu
    // command returns no pointer to it. The cast below relies on that window being a QTextBrowser.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == "HelpViewer") help = w;
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    const QString shown = static_cast<QTextBrowser *>(help)->toPlainText();
    EXPECT_TRUE(shown.contains("Connecting the meter")) << shown.left(200).toStdString();
    EXPECT_EQ(help->windowTitle(), "Ombrel LCR Meter Logger — Help") << "the help's own title";
    EXPECT_STREQ(pathname, "/data/kept.csv");

    testkit::Operator op;
    testkit::PressToolbarButton(toolbar_handle, TOOLBAR_ABOUT);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_NE(op.messages[0].text.find("version"), std::string::npos);
}

// The meter's cable pulled during an Interval run: the watchdog shows the time-out and ends
// the run, the program keeps answering the operator, and it waits without spinning.
TEST_F(Running, AMeterUnpluggedMidRunTimesOutEndsTheRunAndWaitsIdle)
{
    auto meter = std::make_unique<Meter>(kCapacitor);
    ASSERT_TRUE(Shows("470.0 nF", 2000));
    testkit::ChooseMenuItem(menu_bar, MENU_START);
    ASSERT_TRUE(Shown().recording);

    // The sender is stopped before the line is taken away, so its timer does not go on writing
    // frames to a device that is gone.
    meter.reset();
    UnplugMeter();
    const auto unplugged = std::chrono::steady_clock::now();
    ASSERT_TRUE(Shows("Timeout", 4000));
    const long timeout_ms = MillisecondsSince(unplugged);
    RecordProperty("unplug_to_timeout_ms", static_cast<int>(timeout_ms));
    std::cout << "unplugged to Timeout shown: " << timeout_ms << " ms\n";
    EXPECT_EQ(Color(MAIN_PORT), COLOR_RED);
    EXPECT_EQ(Text(main_panel, MAIN_PORT), "COM 1");
    EXPECT_EQ(Text(main_panel, MAIN_MODE), "Cp");  // the rest keeps the last reading
    // The run ends as on any time-out.
    const CaptureState state = Capture().State();
    EXPECT_FALSE(state.recording);
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_RED);
    EXPECT_NE(Text(main_panel, MAIN_END_TIME), "--:--:--");
    EXPECT_STREQ(state.header.end_date, "");

    // Looking for the device costs next to nothing: a spinning loop would take the window.
    const double cpu = CpuSecondsOver(std::chrono::milliseconds(2000));
    RecordProperty("cpu_ms_over_2s_unplugged", static_cast<int>(cpu * 1000));
    std::cout << "processor time over 2 s unplugged: " << cpu * 1000 << " ms\n";
    // The limit of 0.2 s is a tenth of the 2 s window. A loop that polled without sleeping would
    // use close to the full 2 s.
    EXPECT_LT(cpu, 0.2);

    // A command the operator chooses is handled at the loop's next turn.
    QAction *setup = rt::MenuItemAction(menu_bar, MENU_SETUP);
    ASSERT_NE(setup, nullptr);
    // Queued, so the command is triggered from the event loop and not by this call. The popup then
    // appears only if the loop still gets round to handling events within the second allowed.
    QMetaObject::invokeMethod(setup, &QAction::trigger, Qt::QueuedConnection);
    ASSERT_TRUE(testkit::PumpUntil(SetupShown, 1000));
    int port = 0;
    GetCtrlVal(setup_panel, SETUP_COM_PORT, &port);
    EXPECT_EQ(port, 1);
    // Cancel leaves the missing device alone, so the display must still say Timeout afterwards.
    testkit::Commit(setup_panel, SETUP_CANCEL);
    EXPECT_FALSE(SetupShown());
    EXPECT_EQ(Text(main_panel, MAIN_VALUE), "Timeout");
}

// The cable plugged back: the device comes back under the same name and the readings flow
// again without the port being chosen anew.
TEST_F(Running, AMeterPluggedBackUnderItsNameResumesByItself)
{
    UnplugMeter();
    ASSERT_TRUE(Shows("Timeout", 4000));
    ASSERT_EQ(Color(MAIN_PORT), COLOR_RED);

    std::string error;
    ASSERT_TRUE(PlugMeterIn(&error)) << error;
    const auto plugged = std::chrono::steady_clock::now();
    // Sends a value not shown before in this test, so 485.0 nF on the display can only have come
    // over the new line.
    auto meter = std::make_unique<Meter>(kCapacitorMoved);
    ASSERT_TRUE(Shows("485.0 nF", 2000)) << "the link did not resume by itself";
    const long resume_ms = MillisecondsSince(plugged);
    RecordProperty("replug_to_reading_ms", static_cast<int>(resume_ms));
    std::cout << "plugged back to a reading shown: " << resume_ms << " ms\n";
    EXPECT_EQ(Color(MAIN_PORT), COLOR_GREEN);
    EXPECT_EQ(comport, 1);
    EXPECT_FALSE(SetupShown());

    // Each frame of the new line is read whole.
    meter.reset();
    // The Meter was stopped first, because its repeated 485.0 nF frames would overwrite the
    // readings fed here one at a time.
    EXPECT_TRUE(Feed(kCapacitor, "470.0 nF"));
    EXPECT_EQ(Text(main_panel, MAIN_Q), "83.3");
    EXPECT_TRUE(Feed(kResistor, "12.345 kohm"));
    EXPECT_EQ(Text(main_panel, MAIN_MODE), "Rp");
}

TEST(CommandLine, ArgumentsAreReadOrRefusedWithAReason)
{
    // A port of 0 and a mode of -1 mean that the option was not given. Modes are numbered as in
    // the capture state: 0 interval, 1 auto, 2 manual. The rows "Auto" and "INTERVAL" show that
    // upper and lower case are treated alike.
    const struct {
        std::vector<const char *> arguments;
        bool ok;
        int port, mode;
        bool help;
        const char *error;
    } cases[] = {
        {{}, true, 0, -1, false, ""},
        {{"--port", "1"}, true, 1, -1, false, ""},
        {{"--port", "4", "--mode", "manual"}, true, 4, 2, false, ""},
        {{"--mode", "Auto", "--port", "2"}, true, 2, 1, false, ""},
        {{"--mode", "INTERVAL"}, true, 0, 0, false, ""},
        {{"--help"}, true, 0, -1, true, ""},
        {{"-h", "--port", "3"}, true, 3, -1, true, ""},
        {{"--port"}, false, 0, -1, false, "--port needs a value"},
        {{"--port", "0"}, false, 0, -1, false, "--port takes a COM port number from 1 to 4, not \"0\""},
        {{"--port", "5"}, false, 0, -1, false, "--port takes a COM port number from 1 to 4, not \"5\""},
        {{"--port", "1x"}, false, 0, -1, false, "--port takes a COM port number from 1 to 4, not \"1x\""},
        {{"--mode", "burst"}, false, 0, -1, false, "--mode takes interval, auto or manual, not \"burst\""},
        {{"--record"}, false, 0, -1, false, "unknown argument \"--record\""},
        {{"data.csv"}, false, 0, -1, false, "unknown argument \"data.csv\""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto &c = cases[i];
        Options options;
        std::string error;
        // The arguments are passed without the program's name in front. In the first case the
        // count is 0 and the vector's data pointer may be null, so the parser must not read from
        // it then.
        EXPECT_EQ(ParseOptions(static_cast<int>(c.arguments.size()), c.arguments.data(), &options, &error), c.ok);
        EXPECT_EQ(error, c.error);
        // After a refusal only the result and the message count; what the options hold at that
        // point is left open.
        if (!c.ok) continue;
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.mode, c.mode);
        EXPECT_EQ(options.line.help, c.help);
    }
}

TEST(CommandLine, ABadArgumentEndsTheProgramWithItsReasonAndTheUsage)
{
    char dir[260];
    ASSERT_EQ(GetProjectDir(dir), 0);
    // The reason and the usage may go to standard error, so both streams are merged. The shell
    // then prints the exit status as text, which lets one string carry everything the test checks.
    const std::string said = testkit::CommandOutput("QT_QPA_PLATFORM=offscreen " + std::string(dir) +
                                                    "/ombrel --port 9 2>&1; echo \"exit $?\"");
    EXPECT_NE(said.find("ombrel: --port takes a COM port number from 1 to 4, not \"9\""), std::string::npos) << said;
    EXPECT_NE(said.find("Usage: ombrel"), std::string::npos) << said;
    EXPECT_NE(said.find("exit 2"), std::string::npos) << said;
}

TEST_F(Running, APortGivenOnTheCommandLineOpensAsTheSetupPopupWould)
{
    // Back to the state of a program just started: no port, the setup popup shown.
    CloseComLink();
    // Set by hand, because the test has to bring back the start-up value, where 0 means that no
    // port is chosen.
    comport = 0;
    testkit::ChooseMenuItem(menu_bar, MENU_SETUP);
    ASSERT_TRUE(SetupShown());

    setenv("OMBREL_COM3", "/dev/ombrel-no-such-port", 1);
    testkit::Operator op;
    Options missing;
    missing.port = 3;
    missing.mode = 2;
    // Port and mode are applied independently: COM 3 cannot be opened, yet the Manual mode asked
    // for takes effect, as the checks below show.
    ApplyOptions(missing);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "COM Port Error");
    EXPECT_TRUE(SetupShown());  // left for the operator to choose another port
    EXPECT_EQ(comport, 0);
    ShowCapture();  // as the view timer does
    EXPECT_EQ(Shown().RecordMode, 2);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Manual");

    Options com1;
    com1.port = 1;
    com1.mode = 1;
    // The same call with a port that works closes the popup and opens the link, just as choosing
    // the port and pressing OK would. It also replaces the Manual mode left by the failed attempt.
    ApplyOptions(com1);
    EXPECT_FALSE(SetupShown());
    EXPECT_EQ(comport, 1);
    EXPECT_EQ(Text(main_panel, MAIN_PORT), "COM 1");
    EXPECT_EQ(Shown().RecordMode, 1);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Auto");
    EXPECT_TRUE(Feed(kCapacitor, "470.0 nF"));
}
