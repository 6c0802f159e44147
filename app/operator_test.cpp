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

