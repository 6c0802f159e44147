// The operator's side of the running program: what the keyboard types and presses, what
// assistive technology reads and does, and how the setup popup treats its fields, its port
// and a change of interval during a run. Real key events go into the real widgets.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "app/dispatch.h"
#include "app/handles.h"
#include "app/ids.h"
#include "app/program_fixture.h"
#include "meter/link.h"
#include "meter/reading.h"
#include "recording/run.h"
#include "recording/table.h"
#include "runtime/rs232.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"

namespace {

// Cp 1kHz range 3: 470.0 nF, Q 83.3, DF .012, theta -89.3.
const char kCapacitor[] = "20230470028330012:893 ";

std::string Text(int panel, int control)
{
    char text[64];
    GetCtrlVal(panel, control, text);
    return text;
}

bool SetupShown()
{
    return testkit::PanelShown(setup_panel);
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

// The meter on COM 1 and the port open through the start-up popup, as an operator does.
class Operator : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        testkit::Choose(setup_panel, SETUP_COM_PORT, 1);
        testkit::Commit(setup_panel, SETUP_OK);
        ASSERT_EQ(comport, 1);
        ASSERT_TRUE(SendFrameAndWait(kCapacitor));
        ASSERT_EQ(Text(main_panel, MAIN_VALUE), "470.0 nF");
    }
};

}  // namespace

TEST_F(Operator, SetupFieldsTakeOnlyWholeNumbersAndOkKeepsThemInRange)
{
    const struct {
        int control;
        const char *keys;
        const char *shown;  // the field once typed
        unsigned stored;    // what OK keeps
    } cases[] = {
        {SETUP_INTERVAL, "abc", "", 2},
        {SETUP_INTERVAL, "12abc", "12", 12},
        {SETUP_INTERVAL, "3.5", "35", 35},
        {SETUP_INTERVAL, "1e3", "13", 13},
        {SETUP_INTERVAL, "0", "0", 2},
        {SETUP_INTERVAL, "1000", "1000", 999},
        {SETUP_INTERVAL, "-5", "-5", 999},
        {SETUP_INTERVAL, "17", "17", 17},
        {SETUP_BUFFER_SIZE, "abc", "", 1},
        {SETUP_BUFFER_SIZE, "1e3", "13", 13},
        {SETUP_BUFFER_SIZE, "0", "0", 1},
        {SETUP_BUFFER_SIZE, "40000", "40000", 30000},
        {SETUP_BUFFER_SIZE, "-5", "-5", 30000},
        {SETUP_BUFFER_SIZE, "98765432109", "987654321", 30000},
        {SETUP_BUFFER_SIZE, "250", "250", 250},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto &c = cases[i];
        testkit::ChooseMenuItem(menu_bar, MENU_OPTIONS);
        ASSERT_TRUE(SetupShown());
        testkit::TypeKeys(setup_panel, c.control, c.keys);
        EXPECT_EQ(Text(setup_panel, c.control), c.shown);
        testkit::Commit(setup_panel, SETUP_OK);
        EXPECT_FALSE(SetupShown());
        const bool isInterval = c.control == SETUP_INTERVAL;
        EXPECT_EQ(isInterval ? interval : buffersize, c.stored);
        EXPECT_EQ(Text(main_panel, isInterval ? MAIN_INTERVAL : MAIN_BUFFER_SIZE), std::to_string(c.stored));
        EXPECT_EQ(Text(setup_panel, c.control), std::to_string(c.stored));
    }
}

TEST(IntervalRun, SecondsSinceARecordAcrossMidnight)
{
    const struct {
        int stamp, now, since;
    } cases[] = {
        {100, 105, 5},     {86395, 5, 10},       {5, 86395, -10},   {90000, 3605, 5},
        {0, 43200, 43200}, {0, 43201, -43199},   {7, 7, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SecondsSince(cases[i].stamp, cases[i].now), cases[i].since);
    }
}

// A new interval during an Interval run: the timer takes it as its period, and the next
// record is stamped one new interval after the last one, when it is taken. The timer's
// ticks are driven here; the time of day is read where the interval changes.
TEST_F(Operator, ANewIntervalDuringARunTakesEffectFromTheLastRecord)
{
    const struct {
        int ago;        // seconds since the last record when OK is pressed
        const char *typed;
        unsigned newInterval;
        int firstWait;  // seconds to the next record; 0: at once
    } cases[] = {
        {0, "5", 5, 5},
        {3, "10", 10, 7},
        {30, "4", 4, 0},
        {1, "2", 2, 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto &c = cases[i];
        testkit::ChooseMenuItem(menu_bar, MENU_NEW);
        interval = 60;
        testkit::ChooseMenuItem(menu_bar, MENU_START);
        ASSERT_TRUE(flag1 & recording);
        // The last record as if taken c.ago seconds ago.
        record_timer = Str2Sec(TimeStr()) - c.ago;
        const int last = record_timer;

        testkit::ChooseMenuItem(menu_bar, MENU_INTERVAL);
        testkit::TypeKeys(setup_panel, SETUP_INTERVAL, c.typed);
        testkit::Commit(setup_panel, SETUP_OK);
        ASSERT_EQ(interval, c.newInterval);
        double period = 0;
        GetCtrlAttribute(main_panel, MAIN_RECORD_TIMER, ATTR_INTERVAL, &period);
        int running = 0;
        GetCtrlAttribute(main_panel, MAIN_RECORD_TIMER, ATTR_ENABLED, &running);
        EXPECT_EQ(running, 1);
        // The second may turn between the test's reading of the clock and the program's.
        if (c.firstWait > 0) {
            EXPECT_LE(period, c.firstWait);
            EXPECT_GE(period, c.firstWait - 1);
        } else {
            EXPECT_LT(period, 0.1);
        }

        TimerCallBack(main_panel, MAIN_RECORD_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        ASSERT_EQ(Rows(), 1);
        int expected = last + static_cast<int>(c.newInterval);
        if (c.firstWait == 0) {
            const int stamped = Str2Sec(Cell(1, 1).c_str());
            EXPECT_LE(SecondsSince(stamped, Str2Sec(TimeStr())), 1) << "stamped " << Cell(1, 1) << ", not now";
            EXPECT_GE(SecondsSince(stamped, Str2Sec(TimeStr())), 0) << "stamped in the future: " << Cell(1, 1);
            expected = stamped;
        } else {
            EXPECT_EQ(Cell(1, 1), Sec2Str(&expected));
        }
        GetCtrlAttribute(main_panel, MAIN_RECORD_TIMER, ATTR_INTERVAL, &period);
        EXPECT_EQ(period, static_cast<double>(c.newInterval));
        TimerCallBack(main_panel, MAIN_RECORD_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        expected += static_cast<int>(c.newInterval);
        EXPECT_EQ(Cell(1, 2), Sec2Str(&expected));
        testkit::ChooseMenuItem(menu_bar, MENU_STOP);
    }
}

TEST_F(Operator, EnterIsOkAndEscapeIsCancelInTheSetupPopup)
{
    const struct {
        int focus;      // control with focus when the key is pressed
        const char *typed;  // into the interval field first
        int key;
        bool applied;
    } cases[] = {
        {SETUP_INTERVAL, "7", Qt::Key_Return, true},
        {SETUP_INTERVAL, "8", Qt::Key_Enter, true},
        {SETUP_INTERVAL, "9", Qt::Key_Escape, false},
        {SETUP_COM_PORT, "11", Qt::Key_Return, true},
        {SETUP_AUTO_MODE, "12", Qt::Key_Escape, false},
        {SETUP_CANCEL, "13", Qt::Key_Return, false},  // a focused button is the one Enter presses
        {SETUP_INTERVAL, "1000", Qt::Key_Return, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto &c = cases[i];
        testkit::ChooseMenuItem(menu_bar, MENU_OPTIONS);
        ASSERT_TRUE(SetupShown());
        const unsigned before = interval;
        testkit::TypeKeys(setup_panel, SETUP_INTERVAL, c.typed);
        testkit::Widget(setup_panel, c.focus)->setFocus(Qt::TabFocusReason);
        testkit::PressKey(setup_panel, c.key);
        EXPECT_FALSE(SetupShown());
        const unsigned typed = static_cast<unsigned>(std::atoi(c.typed));
        EXPECT_EQ(interval, c.applied ? std::min(typed, 999u) : before);
        EXPECT_EQ(Text(setup_panel, SETUP_INTERVAL), std::to_string(interval));
    }
}

TEST_F(Operator, TabReachesTheLiveValueThePortTheRecordStateAndTheRecordCount)
{
    // Records in the table: Tab leaves it rather than walking its cells.
    for (int k = 0; k < 3; ++k) {
        InsertRecord();
        ++record_counter;
    }
    SetTableSelection(main_panel, MAIN_TABLE, MakeRect(1, 1, 1, 7));
    testkit::Widget(main_panel, MAIN_TABLE)->setFocus(Qt::TabFocusReason);
    std::set<int> reached;
    for (int presses = 0; presses < 12; ++presses) {
        testkit::PressKey(main_panel, Qt::Key_Tab);
        const int focused = testkit::FocusedControl(main_panel);
        if (focused == MAIN_TABLE) break;
        reached.insert(focused);
    }
    EXPECT_EQ(testkit::FocusedControl(main_panel), MAIN_TABLE) << "Tab did not come round to the table";
    for (int control : {MAIN_VALUE, MAIN_PORT, MAIN_REC_STATUS, MAIN_RECORDS})
        EXPECT_TRUE(reached.count(control)) << "Tab never reaches control " << control;
}

