// End-to-end tests of the running program: the real resource file, the real widgets on the
// offscreen platform, and meter frames written on a pseudo-terminal that is COM 1.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/handles.h"
#include "app/ids.h"
#include "app/ombrel.h"
#include "app/options.h"
#include "app/program_fixture.h"
#include "files/recordfile.h"
#include "files/report.h"
#include "meter/link.h"
#include "meter/reading.h"
#include "recording/capture.h"
#include "recording/run.h"
#include "recording/table.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"

namespace {

// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest takes ownership of the pointer and deletes it. The environment is set up
// once, so the tests share one set of panels and globals and see what earlier tests left behind.
testing::Environment *const environment = testing::AddGlobalTestEnvironment(new ProgramEnvironment);

// Cp 1kHz range 3: 470.0 nF, Q 83.3, DF .012, theta -89.3.
const char kCapacitor[] = "20230470028330012:893 ";
// The same component 150 counts higher: a changed reading.
const char kCapacitorMoved[] = "20230485028330012:893 ";
// Rp: no Q, DF or theta.
const char kResistor[] = "402312345400020000000 ";

// GetCtrlVal gets no buffer size, so a control's text must fit in 63 characters and its
// terminator. The setup popup's number fields are read as text through here too.
std::string Text(int panel, int control)
{
    char text[64];
    GetCtrlVal(panel, control, text);
    return text;
}

int Color(int control)
{
    int color = 0;
    GetCtrlAttribute(main_panel, control, ATTR_TEXT_COLOR, &color);
    return color;
}

// Counts the rows in the table control itself, which lets a test compare them with record_counter;
// the program keeps the two separately.
int Rows()
{
    int rows = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &rows);
    return rows;
}

// Column comes before row, and both count from 1. The tests rely on column 1 for the time, 2 for
// the mode, 4 for the main value and 5 for Q.
std::string Cell(int column, int row)
{
    char text[64];
    GetTableCellVal(main_panel, MAIN_TABLE, MakePoint(column, row), text);
    return text;
}

// The call's status is dropped, so false alone does not prove that the item exists. The start-up
// test checks the status itself for that reason.
bool MenuDimmed(int item)
{
    int dimmed = 0;
    GetMenuBarAttribute(menu_bar, item, ATTR_DIMMED, &dimmed);
    return dimmed == 1;
}

bool TimerRunning(int control)
{
    int on = 0;
    GetCtrlAttribute(main_panel, control, ATTR_ENABLED, &on);
    return on == 1;
}

bool SetupShown()
{
    return rt::PanelWidget(setup_panel)->isVisible();
}

// Sends a frame and waits until the program has shown it.
bool Feed(const char *body, const char *expect_value)
{
    // Only the main value is compared. If it already reads expect_value, a true result does not
    // prove that this frame was read, so tests feed a different value first where that matters.
    SendFrame(body);
    return testkit::PumpUntil([&] { return Text(main_panel, MAIN_VALUE) == expect_value; }, 2000);
}

// Keeps the meter talking so that the link watchdog stays quiet.
class Meter {
public:
    // The first frame goes out 150 ms after construction, and frames are sent only while the test
    // pumps events. A test that needs a reading at once also calls Feed.
    explicit Meter(const char *body) : body_(body)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { SendFrame(body_); });
        timer_.start(150);
    }

private:
    std::string body_;
    // Declared after body_ and so destroyed before it, which ends the connection while the text
    // that the lambda sends still exists.
    QTimer timer_;
};

// Applies a record mode through the setup popup, as the operator does.
void ChooseMode(int radio)
{
    // OK stores the whole popup, including the interval and buffer size fields. A test that sets
    // interval or buffersize directly must do so after this call, or OK overwrites them.
    testkit::ChooseMenuItem(menu_bar, MENU_OPTIONS);
    testkit::Commit(setup_panel, radio);
    testkit::Commit(setup_panel, SETUP_OK);
}

// A running program with the link open on COM 1, Interval mode applied, an empty table
// and a first reading shown; each test starts from here, whatever ran before it.
class Running : public testing::Test {
protected:
    void SetUp() override
    {
        // A popup left open by an earlier test, or by start-up, is cancelled first so that its
        // half-made edits are not applied by the OK below.
        if (SetupShown()) testkit::Commit(setup_panel, SETUP_CANCEL);
        // The port is opened only when it is not already COM 1, so the link normally carries over
        // from test to test.
        if (comport != 1) {
            testkit::ChooseMenuItem(menu_bar, MENU_SETUP);
            testkit::Choose(setup_panel, SETUP_COM_PORT, 1);
            testkit::Commit(setup_panel, SETUP_OK);
        }
        // The mode goes first because its OK writes interval and buffersize from the popup's
        // fields; the two assignments then set known values, and New empties the table and the
        // record count.
        ChooseMode(SETUP_INTERVAL_MODE);
        interval = 2;
        buffersize = 30000;
        testkit::ChooseMenuItem(menu_bar, MENU_NEW);
        ASSERT_EQ(comport, 1);
        // The resistor value differs from the capacitor most tests feed next, so their first Feed
        // waits for a real change on the screen.
        ASSERT_TRUE(Feed(kResistor, "12.345 kohm"));
        ASSERT_FALSE(SetupShown());
    }
};

}  // namespace

// Runs first: the state the program starts in.
TEST(Program, StartsWithSetupPopupAndRecordingCommandsDimmed)
{
    EXPECT_TRUE(rt::PanelWidget(main_panel)->isVisible());
    EXPECT_TRUE(SetupShown());
    // The four commands that act on a recording stay dimmed until a port is open and a mode
    // applied; the next loop covers the commands that must work from the start.
    for (int item : {MENU_START, MENU_STOP, MENU_RESUME, MENU_MANUAL}) EXPECT_TRUE(MenuDimmed(item)) << item;
    for (int item : {MENU_NEW, MENU_OPEN, MENU_SAVE, MENU_PRINT, MENU_EXIT, MENU_SETUP, MENU_INTERVAL, MENU_OPTIONS,
                     MENU_HELP, MENU_ABOUT}) {
        // Starting from -1 keeps a failed lookup from passing as "not dimmed"; the status check
        // then names the missing item.
        int dimmed = -1;
        EXPECT_EQ(GetMenuBarAttribute(menu_bar, item, ATTR_DIMMED, &dimmed), 0) << "no menu item " << item;
        EXPECT_EQ(dimmed, 0) << item;
    }
    for (int position = 1; position <= 14; ++position) {
        // Toolbar positions count from 1. Position 9 lies between the dimmed ones but must stay
        // live, so the dimmed set is listed rather than written as a range.
        const bool dimmed = position == 8 || position == 10 || position == 11 || position == 12;
        EXPECT_EQ(testkit::ToolbarItemDimmed(toolbar_handle, position), dimmed) << position;
    }
    EXPECT_FALSE(TimerRunning(MAIN_RECORD_TIMER));
    EXPECT_FALSE(TimerRunning(MAIN_LINK_TIMER));
    EXPECT_EQ(comport, 0);
    // Pressing a dimmed button must report false, which shows that the dimming blocks the command
    // and is not just a look.
    EXPECT_FALSE(testkit::PressToolbarButton(toolbar_handle, TOOLBAR_START));
}

TEST(Program, CancelOnStartupPopupLeavesCommandsDimmedAndNoPort)
{
    // Relies on the popup that the previous test saw open. Tests of one suite run in the order
    // they are declared, so moving or shuffling these start-up tests breaks them.
    testkit::Commit(setup_panel, SETUP_CANCEL);
    EXPECT_FALSE(SetupShown());
    EXPECT_TRUE(MenuDimmed(MENU_START));
    EXPECT_EQ(comport, 0);
}

TEST(Program, OkWithComOneOpensTheLinkAndReadingsAppear)
{
    testkit::ChooseMenuItem(menu_bar, MENU_SETUP);
    ASSERT_TRUE(SetupShown());
    // Choosing a port tests it at once, so SETUP_PORT_OK can be read before OK is pressed.
    testkit::Choose(setup_panel, SETUP_COM_PORT, 1);
    int port_ok = 0;
    GetCtrlVal(setup_panel, SETUP_PORT_OK, &port_ok);
    EXPECT_EQ(port_ok, 1);
    testkit::Commit(setup_panel, SETUP_OK);
    EXPECT_FALSE(SetupShown());
    EXPECT_EQ(comport, 1);
    EXPECT_EQ(Text(main_panel, MAIN_PORT), "COM 1");
    EXPECT_EQ(Color(MAIN_PORT), COLOR_GREEN);
    EXPECT_TRUE(TimerRunning(MAIN_LINK_TIMER));
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Interval");
    // The record state's colour follows the run: blue when a mode is ready, green while recording
    // or after a record is taken, red once stopped, timed out or full.
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_BLUE);
    EXPECT_FALSE(MenuDimmed(MENU_START));

    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    EXPECT_EQ(Text(main_panel, MAIN_Q), "83.3");
    EXPECT_EQ(Text(main_panel, MAIN_DF), ".012");
    EXPECT_EQ(Text(main_panel, MAIN_THETA), "-89.3");
    EXPECT_EQ(Text(main_panel, MAIN_MODE), "Cp");
    EXPECT_EQ(Text(main_panel, MAIN_FREQ), "1kHz");
    EXPECT_TRUE(flag1 & link_alive);

    ASSERT_TRUE(Feed(kResistor, "12.345 kohm"));
    // Fields that the new reading lacks must be overwritten with dashes, or the capacitor's Q and
    // angle would stay beside a resistor value. The trailing space is part of the text compared.
    EXPECT_EQ(Text(main_panel, MAIN_Q), "- - - ");
    EXPECT_EQ(Text(main_panel, MAIN_THETA), "- - - ");
    EXPECT_EQ(Text(main_panel, MAIN_MODE), "Rp");
}

TEST_F(Running, ShortAndRejectedFramesChangeNothing)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    // This body has 16 characters where a whole one has 22. The two after it have full length and
    // fail on one digit each, so length and content are checked separately.
    SendFrame("2023047002833001");         // short: dropped, queues emptied
    SendFrame("70230470028330012:893 ");   // mode 7: rejected
    SendFrame("20930470028330012:893 ");   // frequency 9: rejected
    // Nothing is expected to change, so there is no condition to wait for; a fixed pause gives the
    // frames time to be read before the old values are checked.
    testkit::Pump(300);
    EXPECT_EQ(Text(main_panel, MAIN_VALUE), "470.0 nF");
    EXPECT_EQ(Text(main_panel, MAIN_MODE), "Cp");
    // The link still reads the next good frame whole.
    EXPECT_TRUE(Feed(kResistor, "12.345 kohm"));
}

TEST_F(Running, SilenceShowsTimeoutAndANewFrameClearsIt)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    // No Meter runs here, so the line falls silent after one frame and the watchdog can act.
    ASSERT_TRUE(testkit::PumpUntil([] { return Text(main_panel, MAIN_VALUE) == "Timeout"; }, 3500));
    EXPECT_EQ(Color(MAIN_PORT), COLOR_RED);
    EXPECT_EQ(rs232_timeout, 2);
    EXPECT_EQ(Text(main_panel, MAIN_Q), "83.3");  // the rest keeps the last reading
    // The same frame as before still proves a fresh read, because the value field now says
    // Timeout.
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    EXPECT_EQ(Color(MAIN_PORT), COLOR_GREEN);
    EXPECT_EQ(rs232_timeout, 0);
}

TEST_F(Running, IntervalRunRecordsAtStartPlusIntervalsStopsResumesAndFills)
{
    // The run lasts several seconds, and a time-out would end it, so frames must keep coming
    // throughout.
    Meter meter(kCapacitor);
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    ChooseMode(SETUP_INTERVAL_MODE);
    // Set directly because the popup raises 1 to 2.
    interval = 1;  // as a loaded record file may set it; keeps the test short
    buffersize = 30000;
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);

    testkit::ChooseMenuItem(menu_bar, MENU_START);
    ASSERT_TRUE(flag1 & recording);
    EXPECT_TRUE(TimerRunning(MAIN_RECORD_TIMER));
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_GREEN);
    // The start time is read back from the panel as seconds of the day, so the expected stamps
    // follow the program's own clock reading rather than a second one taken by the test.
    const int start = Str2Sec(Text(main_panel, MAIN_START_TIME).c_str());
    EXPECT_EQ(Text(main_panel, MAIN_END_TIME), "--:--:--");
    EXPECT_EQ(std::strlen(start_date), 10u);

    ASSERT_TRUE(testkit::PumpUntil([] { return Rows() == 2; }, 4000));
    for (int k = 1; k <= 2; ++k) {
        // Stamps come from the start time plus whole intervals, not from the moment the timer
        // fired. A run started at 10:00:00 with interval 1 gives 10:00:01 and 10:00:02, even if a
        // tick comes late.
        int t = start + k;
        EXPECT_EQ(Cell(1, k), Sec2Str(&t)) << k;
        EXPECT_EQ(Cell(4, k), "470.0 nF");
    }
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), "2");

    testkit::ChooseMenuItem(menu_bar, MENU_STOP);
    EXPECT_FALSE(flag1 & recording);
    EXPECT_FALSE(TimerRunning(MAIN_RECORD_TIMER));
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_RED);
    EXPECT_NE(Text(main_panel, MAIN_END_TIME), "--:--:--");
    EXPECT_EQ(std::strlen(end_date), 10u);
    // Longer than the one-second interval, so a timer still running after Stop would have added a
    // third row.
    testkit::Pump(1300);
    EXPECT_EQ(Rows(), 2);

    // Resume appends to the same table and ends when the buffer is full.
    buffersize = 3;
    // Two rows are in the table and the buffer now holds three, so the resumed run takes one
    // record and stops. The operator object must exist before that, because it collects the popup
    // that reports the full buffer.
    testkit::Operator op;
    testkit::ChooseMenuItem(menu_bar, MENU_RESUME);
    EXPECT_TRUE(flag1 & recording);
    EXPECT_EQ(Text(main_panel, MAIN_END_TIME), "--:--:--");
    // Resume continues the old run: the end time is blanked again but the start time stays as it
    // was.
    EXPECT_EQ(Str2Sec(Text(main_panel, MAIN_START_TIME).c_str()), start);
    ASSERT_TRUE(testkit::PumpUntil([&] { return !op.messages.empty(); }, 4000));
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(record_counter, 3u);
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), "3");
    EXPECT_EQ(op.messages[0].title, "Record Stop");
    EXPECT_EQ(op.messages[0].text, "      Record stop\n  Record buffer full !");
    EXPECT_FALSE(flag1 & recording);
    EXPECT_FALSE(TimerRunning(MAIN_RECORD_TIMER));
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_RED);
    // Resume with a full buffer does nothing.
    testkit::ChooseMenuItem(menu_bar, MENU_RESUME);
    EXPECT_FALSE(flag1 & recording);
    buffersize = 30000;
}

TEST_F(Running, TimeoutDuringARunEndsIt)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    ChooseMode(SETUP_INTERVAL_MODE);
    // Emptied by hand so that the last check can tell that the time-out left the date alone, while
    // the end time on the panel did change.
    end_date[0] = '\0';
    testkit::ChooseMenuItem(menu_bar, MENU_START);
    ASSERT_TRUE(flag1 & recording);
    ASSERT_TRUE(testkit::PumpUntil([] { return Text(main_panel, MAIN_VALUE) == "Timeout"; }, 3500));
    EXPECT_FALSE(flag1 & recording);
    EXPECT_FALSE(TimerRunning(MAIN_RECORD_TIMER));
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_RED);
    EXPECT_NE(Text(main_panel, MAIN_END_TIME), "--:--:--");
    EXPECT_STREQ(end_date, "");  // the time-out stamps the time only
}

TEST_F(Running, ManualTakesOneRecordACommandAndStampsTheStartOnTheFirst)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    ChooseMode(SETUP_MANUAL_MODE);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Manual");
    EXPECT_TRUE(MenuDimmed(MENU_START));
    EXPECT_FALSE(MenuDimmed(MENU_MANUAL));
    // Menu and toolbar differ here: the toolbar's interval button is dimmed in Manual mode, while
    // the menu's interval item stays live.
    EXPECT_TRUE(testkit::ToolbarItemDimmed(toolbar_handle, TOOLBAR_INTERVAL));
    EXPECT_FALSE(MenuDimmed(MENU_INTERVAL));
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    // Comes after ChooseMode, whose OK would put the popup's buffer size back. With room for two,
    // the first record leaves space and the second fills the buffer.
    buffersize = 2;

    ASSERT_TRUE(testkit::PressToolbarButton(toolbar_handle, TOOLBAR_MANUAL));
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(2, 1), "Cp");
    EXPECT_EQ(Cell(5, 1), "83.3");
    // The run has no Start command in this mode, so its start time is the stamp of the first
    // record.
    EXPECT_EQ(Text(main_panel, MAIN_START_TIME), Cell(1, 1));
    EXPECT_EQ(std::strlen(start_date), 10u);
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
    buffersize = 30000;
}

TEST_F(Running, AutoRecordsASettledReadingOnceAndAgainAfterAChange)
{
    ChooseMode(SETUP_AUTO_MODE);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Auto");
    for (int item : {MENU_START, MENU_STOP, MENU_RESUME, MENU_MANUAL}) EXPECT_TRUE(MenuDimmed(item));
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    // Auto mode records a value once it has settled. Starting from the resistor makes the first
    // capacitor frame a change, which sets the baseline and records nothing.
    ASSERT_TRUE(Feed(kResistor, "12.345 kohm"));  // a different baseline first
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));    // changed: the new baseline
    EXPECT_EQ(Rows(), 0);
    SendFrame(kCapacitor);
    SendFrame(kCapacitor);  // second settled frame: recorded
    ASSERT_TRUE(testkit::PumpUntil([] { return Rows() == 1; }, 2000));
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), "1");
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_GREEN);
    EXPECT_EQ(Text(main_panel, MAIN_START_TIME), Cell(1, 1));
    // Four more equal frames would record again if the program did not remember that this settled
    // reading is already in the table.
    for (int i = 0; i < 4; ++i) SendFrame(kCapacitor);
    testkit::Pump(400);
    EXPECT_EQ(Rows(), 1);  // still settled: not recorded again

    // From 470.0 to 485.0 is 150 steps of the last digit. The first frame becomes the new baseline
    // and the next two let it settle, so three frames are needed for one record.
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
    ASSERT_TRUE(flag1 & recording);
    // Puts in a record without waiting for an interval. InsertRecord adds the row, and the count
    // is raised separately, so both must be done to keep the table and record_counter equal.
    InsertRecord();
    ++record_counter;
    testkit::PressToolbarButton(toolbar_handle, TOOLBAR_NEW);
    EXPECT_FALSE(flag1 & recording);
    EXPECT_FALSE(TimerRunning(MAIN_RECORD_TIMER));
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(record_counter, 0u);
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), "0");
    EXPECT_EQ(Text(main_panel, MAIN_START_TIME), "--:--:--");
    EXPECT_EQ(Text(main_panel, MAIN_END_TIME), "--:--:--");
    EXPECT_STREQ(start_date, "");
    EXPECT_STREQ(end_date, "");
    EXPECT_EQ(Color(MAIN_REC_STATUS), COLOR_BLUE);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Interval");
}

TEST_F(Running, SetupFieldsAreClampedWhenCommitted)
{
    testkit::ChooseMenuItem(menu_bar, MENU_INTERVAL);
    // The interval is held to 2 to 999 and the buffer size to 1 to 30000. A negative entry ends at
    // the upper limit, not the lower: -5 becomes 999, as a huge unsigned number would.
    const struct {
        int control;
        const char *typed;
        const char *shown;
    } cases[] = {
        {SETUP_INTERVAL, "0", "2"},        {SETUP_INTERVAL, "1", "2"},
        {SETUP_INTERVAL, "1000", "999"},   {SETUP_INTERVAL, "-5", "999"},
        {SETUP_INTERVAL, "17", "17"},      {SETUP_BUFFER_SIZE, "0", "1"},
        {SETUP_BUFFER_SIZE, "40000", "30000"}, {SETUP_BUFFER_SIZE, "5", "5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        testkit::Type(setup_panel, c.control, c.typed);
        testkit::Commit(setup_panel, c.control);
        EXPECT_EQ(Text(setup_panel, c.control), c.shown);
    }
    // Never below the records already taken; the later write stands.
    record_counter = 7;
    // Seven records raise the lower limit from 1 to 7, so a typed 0 shows 7.
    testkit::Type(setup_panel, SETUP_BUFFER_SIZE, "0");
    testkit::Commit(setup_panel, SETUP_BUFFER_SIZE);
    EXPECT_EQ(Text(setup_panel, SETUP_BUFFER_SIZE), "7");
    // The count was raised without adding rows, so it is put back before anything else relies on
    // it.
    record_counter = 0;

    // Cancel puts back the settings in force, with the mode's radio button and dimming.
    const unsigned before_interval = interval;
    // The radio button dims the interval field as soon as it is pressed, before OK, so Cancel has
    // to restore the dimming as well as the values.
    testkit::Commit(setup_panel, SETUP_AUTO_MODE);
    int dimmed = 0;
    GetCtrlAttribute(setup_panel, SETUP_INTERVAL, ATTR_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 1);
    testkit::Commit(setup_panel, SETUP_CANCEL);
    EXPECT_EQ(Text(setup_panel, SETUP_INTERVAL), std::to_string(before_interval));
    EXPECT_EQ(Text(setup_panel, SETUP_BUFFER_SIZE), std::to_string(buffersize));
    int on = 0;
    GetCtrlVal(setup_panel, SETUP_AUTO_MODE, &on);
    // RecordMode is 0 for Interval, 1 for Auto and 2 for Manual.
    EXPECT_EQ(on, RecordMode == 1 ? 1 : 0);
    GetCtrlVal(setup_panel, SETUP_INTERVAL_MODE, &on);
    EXPECT_EQ(on, RecordMode == 0 ? 1 : 0);

    // OK stores and shows the fields as they stand.
    testkit::ChooseMenuItem(menu_bar, MENU_OPTIONS);
    testkit::Commit(setup_panel, SETUP_INTERVAL_MODE);
    // The fields are typed but not committed one by one, so OK itself has to read them.
    testkit::Type(setup_panel, SETUP_INTERVAL, "5");
    testkit::Type(setup_panel, SETUP_BUFFER_SIZE, "100");
    testkit::Commit(setup_panel, SETUP_OK);
    EXPECT_EQ(interval, 5u);
    EXPECT_EQ(buffersize, 100u);
    EXPECT_EQ(Text(main_panel, MAIN_INTERVAL), "5");
    EXPECT_EQ(Text(main_panel, MAIN_BUFFER_SIZE), "100");
    interval = 2;
    buffersize = 30000;
}

TEST_F(Running, SetupButtonPresetsTheOpenPortAndOkKeepsTheLink)
{
    ASSERT_TRUE(Feed(kCapacitor, "470.0 nF"));
    ASSERT_TRUE(testkit::PressToolbarButton(toolbar_handle, TOOLBAR_SETUP));
    ASSERT_TRUE(SetupShown());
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
    // The variable names the device behind COM 3, here one that does not exist. It stays set for
    // the rest of the process.
    setenv("OMBREL_COM3", "/dev/ombrel-no-such-port", 1);
    testkit::Operator op;
    testkit::ChooseMenuItem(menu_bar, MENU_SETUP);
    testkit::Choose(setup_panel, SETUP_COM_PORT, 3);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "COM Port Error");
    EXPECT_NE(op.messages[0].text.find("/dev/ombrel-no-such-port"), std::string::npos);
    // Starts at 1 so that the check fails if the control is not read.
    int ok = 1;
    GetCtrlVal(setup_panel, SETUP_PORT_OK, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(comport, 1);
    // COM 1 is chosen again before OK, since the popup still holds the port that failed.
    testkit::Choose(setup_panel, SETUP_COM_PORT, 1);
    testkit::Commit(setup_panel, SETUP_OK);
    EXPECT_TRUE(Feed(kCapacitor, "470.0 nF"));
}

TEST_F(Running, CommandsWithoutACommandDoNothing)
{
    const int rows = Rows();
    // Calls the menu callback directly, so no dimming or menu lookup stands between these ids and
    // the dispatcher, which must ignore them.
    for (int id : {0, 1, 2, 6, 8, 10, 12, 15, 19, 21, 23, 25, 100}) MenuCallBack(menu_bar, id, nullptr, main_panel);
    EXPECT_EQ(Rows(), rows);
    EXPECT_FALSE(SetupShown());
}

TEST_F(Running, ClosingTheMainWindowAndExitEndTheLoopWithZero)
{
    // RunUserInterface blocks until the loop ends, so the close must be queued beforehand; it
    // fires once the loop is running. The second round shows that the loop can be started again
    // after it has ended.
    QTimer::singleShot(50, [] { testkit::ClosePanelWindow(main_panel); });
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_TRUE(rt::PanelWidget(main_panel)->isVisible());  // closing only asks; the program ends
    QTimer::singleShot(50, [] { testkit::ChooseMenuItem(menu_bar, MENU_EXIT); });
    EXPECT_EQ(RunUserInterface(), 0);
}

TEST(Program, WithoutItsResourceFileTheProgramEndsAtOnceWithMinusOne)
{
    char dir[260];
    ASSERT_EQ(GetProjectDir(dir), 0);
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char lonely[] = "/tmp/ombrel-lonely-XXXXXX";
    ASSERT_NE(mkdtemp(lonely), nullptr);
    const std::string copy = std::string(lonely) + "/ombrel";
    ASSERT_EQ(std::system(("cp " + std::string(dir) + "/ombrel " + copy).c_str()), 0);
    // Runs a separate process, with only the binary copied into the new folder. An exit status
    // keeps eight bits, so -1 arrives as 255, while a program that hangs is ended by timeout with
    // 124.
    const int status = std::system(("QT_QPA_PLATFORM=offscreen timeout 20 " + copy + " 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);  // -1
    std::system(("rm -rf " + std::string(lonely)).c_str());
}

TEST(Program, EveryControlNamesItselfForAssistiveTechnology)
{
    for (int panel : {main_panel, setup_panel, progress_panel, report_panel}) {
        for (QWidget *w : rt::PanelWidget(panel)->findChildren<QWidget *>()) {
            // Skips helper widgets inside a control, such as a scroll area's viewport, which carry
            // no control id.
            if (!w->property("ctrlId").isValid()) continue;
            const QString description = w->accessibleDescription();
            EXPECT_TRUE(description.endsWith("(" + w->objectName() + ")")) << w->objectName().toStdString();
            // The 3 stands for two brackets and a space, so some wording must come before the
            // name. A five-letter name takes 8 characters as " (name)" with its space, and the
            // description must have at least 9.
            EXPECT_GT(description.size(), w->objectName().size() + 3) << w->objectName().toStdString();
            EXPECT_TRUE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
        }
    }
}

TEST_F(Running, RecordSaveNewLoadAndPrintAReportEndToEnd)
{
    char dir_template[] = "/tmp/ombrel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    ChooseMode(SETUP_MANUAL_MODE);
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    for (const char *frame : {kCapacitor, kResistor, kCapacitorMoved}) {
        SendFrame(frame);
        // The mode shows that each frame has arrived: SetUp left Rp on the screen, and the three
        // frames then turn it to Cp, Rp and Cp. A leading 4 marks the Rp frame.
        ASSERT_TRUE(testkit::PumpUntil([&] { return Text(main_panel, MAIN_MODE) == std::string(frame[0] == '4' ? "Rp" : "Cp") &&
                                                 Text(main_panel, MAIN_VALUE) != "Timeout"; }, 2000));
        testkit::Pump(50);
        testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
    }
    ASSERT_EQ(Rows(), 3);
    // Every cell is copied, row by row, before New clears the table, to compare with what the file
    // brings back.
    std::vector<std::string> cells;
    for (int row = 1; row <= 3; ++row)
        for (int column = 1; column <= 7; ++column) cells.push_back(Cell(column, row));

    testkit::Operator op;
    const std::string csv = dir + "/run.csv";
    // Queued before the button is pressed, because the file dialog takes its answer from this list
    // while the command runs.
    op.files.push_back(csv);
    testkit::PressToolbarButton(toolbar_handle, TOOLBAR_SAVE);
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    ASSERT_EQ(Rows(), 0);
    op.files.push_back(csv);
    testkit::PressToolbarButton(toolbar_handle, TOOLBAR_OPEN);
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(record_counter, 3u);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Manual");
    // Finds a cell's place in the saved list: row 2, column 3 is (2 - 1) * 7 + 3 - 1 = 9, counted
    // from 0.
    for (int row = 1; row <= 3; ++row)
        for (int column = 1; column <= 7; ++column)
            EXPECT_EQ(Cell(column, row), cells[static_cast<size_t>((row - 1) * 7 + column - 1)]);
    EXPECT_TRUE(testkit::PanelShown(main_panel));

    // Printing: no title file chosen yet, so the chooser comes first; then the print dialog.
    const std::string title = dir + "/title.txt";
    ASSERT_EQ(std::system(("printf 'Lot 42 incoming inspection\\r\\n' > " + title).c_str()), 0);
    // An empty path makes Print ask for a title file, which uses the next queued name. The title
    // file ends its line with a carriage return and line feed.
    title_pathname[0] = '\0';
    op.files.push_back(title);
    const std::string pdf = dir + "/report.pdf";
    op.prints.push_back({true, pdf});
    testkit::PressToolbarButton(toolbar_handle, TOOLBAR_PRINT);
    // The job has to be finished before pdftotext reads the file.
    testkit::FinishPrintJob();
    EXPECT_EQ(op.printDialogs, 1);
    EXPECT_TRUE(testkit::PanelShown(main_panel));
    const std::string text = testkit::CommandOutput("pdftotext -layout " + pdf + " -");
    for (const char *expected : {"Lot 42 incoming inspection", "470.0 nF", "12.345 kohm", "485.0 nF", "Manual"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    EXPECT_NE(text.find(csv), std::string::npos);
    std::system(("rm -rf " + dir).c_str());
}

TEST_F(Running, HelpShowsTheHelpFileBesideTheProgramAndKeepsTheRecordFilePath)
{
    std::snprintf(pathname, sizeof pathname, "%s", "/data/kept.csv");
    testkit::ChooseMenuItem(menu_bar, MENU_HELP);
    QWidget *help = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == "OmbrelHelp") help = w;
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    const QString shown = static_cast<QTextBrowser *>(help)->toPlainText();
    EXPECT_TRUE(shown.contains("Connecting the meter")) << shown.left(200).toStdString();
    EXPECT_STREQ(pathname, "/data/kept.csv");
    // The window would otherwise stay open for the tests that follow.
    help->hide();

    testkit::Operator op;
    testkit::PressToolbarButton(toolbar_handle, TOOLBAR_ABOUT);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_NE(op.messages[0].text.find("version"), std::string::npos);
}

TEST(CommandLine, ArgumentsAreReadOrRefusedWithAReason)
{
    // Port 0 and mode -1 mean "not given". Mode names are accepted in any mix of case, as Auto and
    // INTERVAL show.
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
        // The list leaves out the program's own name. For the empty case the count is 0, and
        // data() may then be null.
        EXPECT_EQ(ParseOptions(static_cast<int>(c.arguments.size()), c.arguments.data(), &options, &error), c.ok);
        EXPECT_EQ(error, c.error);
        // After a refusal only the result and the message are compared, so the option values in
        // those rows have no effect.
        if (!c.ok) continue;
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.mode, c.mode);
        EXPECT_EQ(options.help, c.help);
    }
}

TEST(CommandLine, ABadArgumentEndsTheProgramWithItsReasonAndTheUsage)
{
    char dir[260];
    ASSERT_EQ(GetProjectDir(dir), 0);
    // The error stream is merged in and the shell prints the exit status last, because
    // CommandOutput hands back text only.
    const std::string said =
        testkit::CommandOutput("QT_QPA_PLATFORM=offscreen " + std::string(dir) + "/ombrel --port 9 2>&1; echo \"exit $?\"");
    EXPECT_NE(said.find("ombrel: --port takes a COM port number from 1 to 4, not \"9\""), std::string::npos) << said;
    EXPECT_NE(said.find("Usage: ombrel"), std::string::npos) << said;
    EXPECT_NE(said.find("exit 2"), std::string::npos) << said;
}

TEST_F(Running, APortGivenOnTheCommandLineOpensAsTheSetupPopupWould)
{
    // Back to the state of a program just started: no port, the setup popup shown.
    CloseComLink();
    comport = 0;
    testkit::ChooseMenuItem(menu_bar, MENU_SETUP);
    ASSERT_TRUE(SetupShown());

    setenv("OMBREL_COM3", "/dev/ombrel-no-such-port", 1);
    testkit::Operator op;
    Options missing;
    missing.port = 3;
    missing.mode = 2;
    // The port fails but the mode is still applied, so the operator needs to correct only the port
    // in the popup that stays open.
    ApplyOptions(missing);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "COM Port Error");
    EXPECT_TRUE(SetupShown());  // left for the operator to choose another port
    EXPECT_EQ(comport, 0);
    EXPECT_EQ(RecordMode, 2);

    Options com1;
    com1.port = 1;
    com1.mode = 1;
    // The second call starts with the popup still open and has to close it, as OK would once the
    // port opens.
    ApplyOptions(com1);
    EXPECT_FALSE(SetupShown());
    EXPECT_EQ(comport, 1);
    EXPECT_EQ(Text(main_panel, MAIN_PORT), "COM 1");
    EXPECT_EQ(RecordMode, 1);
    EXPECT_EQ(Text(main_panel, MAIN_REC_STATUS), "Auto");
    EXPECT_TRUE(Feed(kCapacitor, "470.0 nF"));
}
