// The operator's side of the running program: what the keyboard types and presses, what
// assistive technology reads and does, and how the setup popup treats its fields, its port
// and a change of interval during a run. Real key events go into the real widgets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "live/link.h"
#include "record/record.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"
#include "table/run.h"
#include "window/dispatch.h"
#include "window/program_fixture.h"
#include "window/view.h"

namespace {

// Cp 1kHz range 3: 470.0 nF, Q 83.3, DF .012, theta -89.3.
const char kCapacitor[] = "20230470028330012:893 ";

bool SetupShown()
{
    return testkit::PanelShown(setup_panel);
}

bool Dimmed(int panel, int control)
{
    int dimmed = 0;
    GetCtrlAttribute(panel, control, ATTR_DIMMED, &dimmed);
    return dimmed == 1;
}

QAccessibleInterface *Accessible(int panel, int control)
{
    return QAccessible::queryAccessibleInterface(testkit::Widget(panel, control));
}

std::string AccessibleText(int panel, int control, QAccessible::Text which)
{
    QAccessibleInterface *face = Accessible(panel, control);
    return face ? face->text(which).toStdString() : "(none)";
}

// Whether the control comes to be announced by name: a label shows a new text, and says it,
// at a readable rate rather than at once.
::testing::AssertionResult Announces(int panel, int control, const std::string &name)
{
    if (testkit::PumpUntil([&] { return AccessibleText(panel, control, QAccessible::Name) == name; }, 1000))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "announced as \"" << AccessibleText(panel, control, QAccessible::Name)
                                         << "\", not \"" << name << "\"";
}

// The text of the label that names a control, as a screen reader on Linux finds it.
std::string LabelledBy(int panel, int control)
{
    QAccessibleInterface *face = Accessible(panel, control);
    if (!face) return "(none)";
    const auto labels = face->relations(QAccessible::Label);
    return labels.isEmpty() ? "(no label)" : labels.first().first->text(QAccessible::Name).toStdString();
}

std::string TimeText(int seconds)
{
    char text[kTimeTextRoom];
    return Sec2Str(seconds, text);
}

// Seconds from the time of day from to the time of day to, across midnight.
int SecondsFrom(int from, int to)
{
    return ((to - from) % 86400 + 86400) % 86400;
}

// The meter silent for two of the watchdog's ticks: the capture runs on 2.5 s with no frame,
// and the window shows it.
void SilenceTheMeter()
{
    CaptureDo([](CaptureCore &core) {
        Moment later = MomentNow();
        later.ms += 2500;
        later.seconds += 2;
        core.Advance(later);
    });
    ShowCapture();
}

// Types an interval in the setup popup and presses OK, as the operator does.
void SetInterval(const char *typed)
{
    testkit::ChooseMenuItem(menu_bar, MENU_INTERVAL);
    testkit::TypeKeys(setup_panel, SETUP_INTERVAL, typed);
    testkit::Commit(setup_panel, SETUP_OK);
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

// The program just started, its setup popup up.
class AtStart : public ProgramTest {};

}  // namespace

TEST_F(Operator, SetupFieldsTakeOnlyWholeNumbersAndOkKeepsThemInRange)
{
    const struct {
        int control;
        const char *keys;
        const char *shown;  // the field once typed
        unsigned stored;    // what OK keeps
    } cases[] = {
        {SETUP_INTERVAL, "abc", "", 2},         {SETUP_INTERVAL, "12abc", "12", 12},
        {SETUP_INTERVAL, "3.5", "35", 35},      {SETUP_INTERVAL, "1e3", "13", 13},
        {SETUP_INTERVAL, "0", "0", 2},          {SETUP_INTERVAL, "1000", "1000", 999},
        {SETUP_INTERVAL, "-5", "-5", 999},      {SETUP_INTERVAL, "17", "17", 17},
        {SETUP_BUFFER_SIZE, "abc", "", 1},      {SETUP_BUFFER_SIZE, "1e3", "13", 13},
        {SETUP_BUFFER_SIZE, "0", "0", 1},       {SETUP_BUFFER_SIZE, "40000", "40000", 30000},
        {SETUP_BUFFER_SIZE, "-5", "-5", 30000}, {SETUP_BUFFER_SIZE, "98765432109", "987654321", 30000},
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
        EXPECT_EQ(isInterval ? Shown().interval : Shown().buffersize, c.stored);
        EXPECT_EQ(Text(main_panel, isInterval ? MAIN_INTERVAL : MAIN_BUFFER_SIZE), std::to_string(c.stored));
        EXPECT_EQ(Text(setup_panel, c.control), std::to_string(c.stored));
    }
}

namespace {

struct IntervalCase {
    const char *name;
    int ago;  // seconds since the run's start, its last stamp, when OK is pressed
    const char *typed;
    unsigned interval;  // what OK keeps
};

const IntervalCase kIntervalCases[] = {
    {"JustStarted", 0, "5", 5},
    {"ThreeSecondsIn", 3, "10", 10},
    {"OneSecondIn", 1, "4", 4},
    {"Overdue", 30, "4", 4},  // the next record is taken at once, stamped when OK is pressed
};

// The program recording an Interval run started some seconds before the test changes its
// interval. The capture is run on ahead of real time, so a test waits for no record.
class IntervalChange : public Operator, public testing::WithParamInterface<IntervalCase> {
protected:
    // Runs the capture on to the monotonic time ms, the meter sending a frame every half
    // second meanwhile so that the watchdog stays quiet, and shows the result.
    void RunCaptureTo(std::int64_t ms)
    {
        CaptureDo([this, ms](CaptureCore &core) {
            const Moment now = MomentNow();
            for (std::int64_t t = std::max(now.ms, ran_to_);; t = std::min(t + 500, ms)) {
                Moment at = now;
                at.ms = t;
                at.seconds = now.seconds + static_cast<int>((t - now.ms) / 1000);
                core.Advance(at);
                core.FrameText(LinkText(kCapacitor).c_str(), at);
                ran_to_ = t;
                if (t >= ms) break;
            }
        });
        ShowCapture();
    }

private:
    std::int64_t ran_to_ = 0;  // the latest moment the capture was run to
};

}  // namespace

// A new interval during an Interval run: the run takes it as its period, and the next record
// is stamped one new interval after the last stamp (at once when that time has passed).
TEST_P(IntervalChange, TakesEffectFromTheLastStamp)
{
    const IntervalCase &c = GetParam();
    SetInterval("60");
    Moment start = MomentNow();
    start.ms -= c.ago * 1000;
    start.seconds -= c.ago;
    CaptureDo([&](CaptureCore &core) { core.StartRecord(start); });
    ShowCapture();
    ASSERT_TRUE(Shown().recording);
    ASSERT_EQ(Text(main_panel, MAIN_START_TIME), TimeText(start.seconds));

    const Moment before = MomentNow();
    SetInterval(c.typed);
    const Moment after = MomentNow();
    ASSERT_EQ(Shown().interval, c.interval);
    EXPECT_EQ(Text(main_panel, MAIN_INTERVAL), std::to_string(c.interval));
    ASSERT_TRUE(Shown().recording);

    const std::int64_t period = static_cast<std::int64_t>(c.interval) * 1000;
    // When the first record is due: earliest and latest.
    std::int64_t earliest = start.ms + period;
    std::int64_t latest = earliest;
    if (c.ago < static_cast<int>(c.interval)) {
        RunCaptureTo(earliest - 1);
        EXPECT_EQ(Rows(), 0) << "a record before its time";
        RunCaptureTo(earliest);
        ASSERT_EQ(Rows(), 1);
        EXPECT_EQ(Cell(1, 1), TimeText(start.seconds + static_cast<int>(c.interval)));
    } else {
        earliest = before.ms;
        latest = after.ms + 500;
        RunCaptureTo(latest);
        ASSERT_EQ(Rows(), 1);
        const int stamped = Str2Sec(Cell(1, 1).c_str());
        EXPECT_LE(SecondsFrom(before.seconds, stamped), SecondsFrom(before.seconds, after.seconds))
            << "stamped " << Cell(1, 1) << ", not when OK was pressed";
    }
    // The run keeps the new period.
    RunCaptureTo(earliest + period - 1);
    EXPECT_EQ(Rows(), 1) << "a record before its time";
    RunCaptureTo(latest + period);
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(1, 2), TimeText(Str2Sec(Cell(1, 1).c_str()) + static_cast<int>(c.interval)));
    EXPECT_EQ(Text(main_panel, MAIN_RECORDS), "2");
}

INSTANTIATE_TEST_SUITE_P(AnIntervalRun, IntervalChange, testing::ValuesIn(kIntervalCases),
                         [](const testing::TestParamInfo<IntervalCase> &param) {
                             return std::string(param.param.name);
                         });

TEST_F(Operator, EnterIsOkAndEscapeIsCancelInTheSetupPopup)
{
    const struct {
        int focus;          // control with focus when the key is pressed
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
        const unsigned before = Shown().interval;
        testkit::TypeKeys(setup_panel, SETUP_INTERVAL, c.typed);
        testkit::Widget(setup_panel, c.focus)->setFocus(Qt::TabFocusReason);
        testkit::PressKey(setup_panel, c.key);
        EXPECT_FALSE(SetupShown());
        const unsigned typed = static_cast<unsigned>(std::atoi(c.typed));
        EXPECT_EQ(Shown().interval, c.applied ? std::min(typed, 999u) : before);
        EXPECT_EQ(Text(setup_panel, SETUP_INTERVAL), std::to_string(Shown().interval));
    }
}

TEST_F(Operator, TabReachesTheLiveValueThePortTheRecordStateAndTheRecordCount)
{
    // Records in the table: Tab leaves it rather than walking its cells.
    TakeRecords(3);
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

// Each way of choosing a record mode runs the program's callback, which dims the interval
// field outside Interval mode.
TEST_F(Operator, EveryWayOfChoosingARecordModeRunsItsCallback)
{
    testkit::ChooseMenuItem(menu_bar, MENU_OPTIONS);
    const auto button = [](int control) {
        return static_cast<QAbstractButton *>(testkit::Widget(setup_panel, control));
    };
    const struct {
        const char *way;
        int chosen;
        std::function<void()> choose;
    } cases[] = {
        {"mouse", SETUP_AUTO_MODE, [&] { QTest::mouseClick(button(SETUP_AUTO_MODE), Qt::LeftButton); }},
        {"arrow key", SETUP_MANUAL_MODE,
         [&] {
             button(SETUP_AUTO_MODE)->setFocus(Qt::TabFocusReason);
             testkit::PressKey(setup_panel, Qt::Key_Down);
         }},
        {"space bar", SETUP_INTERVAL_MODE,
         [&] {
             button(SETUP_INTERVAL_MODE)->setFocus(Qt::TabFocusReason);
             testkit::PressKey(setup_panel, Qt::Key_Space);
         }},
        {"accessible toggle", SETUP_AUTO_MODE,
         [&] {
             QAccessibleInterface *face = Accessible(setup_panel, SETUP_AUTO_MODE);
             ASSERT_NE(face->actionInterface(), nullptr);
             face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
         }},
        {"toggle", SETUP_INTERVAL_MODE, [&] { button(SETUP_INTERVAL_MODE)->toggle(); }},
        {"setChecked", SETUP_MANUAL_MODE, [&] { button(SETUP_MANUAL_MODE)->setChecked(true); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        c.choose();
        ASSERT_TRUE(testkit::RunPosted());
        for (int control : {SETUP_INTERVAL_MODE, SETUP_AUTO_MODE, SETUP_MANUAL_MODE}) {
            int on = -1;
            GetCtrlVal(setup_panel, control, &on);
            EXPECT_EQ(on, control == c.chosen ? 1 : 0) << control;
        }
        EXPECT_EQ(Dimmed(setup_panel, SETUP_INTERVAL), c.chosen != SETUP_INTERVAL_MODE);
    }
}

// What assistive technology reads: each control's role, its own name (with the current
// text, and the state its colour shows), never a programmer's id.
TEST_F(Operator, ControlsAnnounceTheirRoleNameAndState)
{
    const struct {
        int panel, control;
        QAccessible::Role role;
        const char *name;
    } shown[] = {
        {main_panel, MAIN_VALUE, QAccessible::StaticText, "Value: 470.0 nF"},
        {main_panel, MAIN_Q, QAccessible::StaticText, "Q: 83.3"},
        {main_panel, MAIN_PORT, QAccessible::StaticText, "Port: COM 1, receiving"},
        {main_panel, MAIN_REC_STATUS, QAccessible::StaticText, "Record mode: Interval, Ready"},
        {main_panel, MAIN_RECORDS, QAccessible::StaticText, "Records: 0"},
        {main_panel, MAIN_TABLE, QAccessible::Table, "Record table"},
        {setup_panel, SETUP_PORT_OK, QAccessible::StaticText, "Port test: Port OK"},
        {setup_panel, SETUP_INTERVAL_MODE, QAccessible::RadioButton, "Interval: a record every"},
        {setup_panel, SETUP_AUTO_MODE, QAccessible::RadioButton, "Auto: record each settled reading"},
        {setup_panel, SETUP_MANUAL_MODE, QAccessible::RadioButton, "Manual: record on command"},
        {setup_panel, SETUP_INTERVAL, QAccessible::EditableText, "Interval in seconds"},
        {setup_panel, SETUP_BUFFER_SIZE, QAccessible::EditableText, "Buffer size in records"},
        {setup_panel, SETUP_OK, QAccessible::Button, "OK"},
    };
    for (size_t i = 0; i < std::size(shown); ++i) {
        SCOPED_TRACE(i);
        const auto &c = shown[i];
        QAccessibleInterface *face = Accessible(c.panel, c.control);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), c.role);
        EXPECT_TRUE(Announces(c.panel, c.control, c.name));
    }
    EXPECT_EQ(AccessibleText(setup_panel, SETUP_INTERVAL, QAccessible::Value), "2");
    // A selector's name is its choice; the caption beside it names it.
    EXPECT_EQ(Accessible(setup_panel, SETUP_COM_PORT)->role(), QAccessible::ComboBox);
    EXPECT_EQ(LabelledBy(setup_panel, SETUP_COM_PORT), "Serial port:");
    EXPECT_EQ(LabelledBy(setup_panel, SETUP_BUFFER_SIZE), "Buffer size:");

    // The state in words follows the colour.
    const struct {
        const char *step;
        std::function<void()> act;
        int control;
        const char *name;
    } states[] = {
        {"start",
         [] {
             // A frame just read: the watchdog stays quiet while the run is announced.
             ASSERT_TRUE(SendFrameAndWait(kCapacitor));
             testkit::ChooseMenuItem(menu_bar, MENU_START);
         },
         MAIN_REC_STATUS, "Record mode: Interval, Recording"},
        {"stop", [] { testkit::ChooseMenuItem(menu_bar, MENU_STOP); }, MAIN_REC_STATUS,
         "Record mode: Interval, Stopped"},
        {"full",
         [] {
             testkit::Operator op;
             testkit::ChooseMenuItem(menu_bar, MENU_OPTIONS);
             testkit::Commit(setup_panel, SETUP_MANUAL_MODE);
             testkit::Commit(setup_panel, SETUP_OK);
             ChangeBufferSize(1);
             testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
         },
         MAIN_REC_STATUS, "Record mode: Manual, Buffer full"},
        {"silent meter", SilenceTheMeter, MAIN_PORT, "Port: COM 1, no data"},
    };
    for (const auto &s : states) {
        SCOPED_TRACE(s.step);
        s.act();
        EXPECT_TRUE(Announces(main_panel, s.control, s.name));
    }
    EXPECT_TRUE(Announces(main_panel, MAIN_VALUE, "Value: Timeout"));

    // Descriptions say what a control is for, in words; the id stays the object's name.
    for (int panel : {main_panel, setup_panel, progress_panel, report_panel}) {
        for (QWidget *w : rt::PanelWidget(panel)->findChildren<QWidget *>()) {
            if (!w->property("ctrlId").isValid()) continue;
            SCOPED_TRACE(w->objectName().toStdString());
            const QString description = w->accessibleDescription();
            EXPECT_FALSE(description.isEmpty());
            EXPECT_FALSE(description.contains(w->objectName()));
            EXPECT_FALSE(description.contains('_'));
            if (!w->isHidden()) {
                QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
                ASSERT_NE(face, nullptr);
                EXPECT_FALSE(face->text(QAccessible::Name).isEmpty());
                EXPECT_FALSE(face->text(QAccessible::Name).contains(w->objectName()));
            }
        }
    }
}

// The time-out is drawn in the warning colour, and a reading in the reading colour again.
TEST_F(Operator, TimeoutIsDrawnInTheWarningColour)
{
    const auto drawnIn = [](int colour) {
        const QImage image = testkit::Widget(main_panel, MAIN_VALUE)->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (std::abs(qRed(p) - (colour >> 16)) + std::abs(qGreen(p) - ((colour >> 8) & 0xFF)) +
                        std::abs(qBlue(p) - (colour & 0xFF)) <
                    40)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(drawnIn(COLOR_READING));
    SilenceTheMeter();
    ASSERT_TRUE(testkit::RunPosted());
    ASSERT_EQ(Text(main_panel, MAIN_VALUE), "Timeout");
    EXPECT_TRUE(drawnIn(COLOR_WARNING));
    EXPECT_FALSE(drawnIn(COLOR_READING));
    ASSERT_TRUE(SendFrameAndWait(kCapacitor));
    EXPECT_TRUE(drawnIn(COLOR_READING));
    EXPECT_FALSE(drawnIn(COLOR_WARNING));
}

TEST_F(AtStart, OkWithAMissingDeviceTestsThePortAndSaysWhy)
{
    setenv("OMBREL_COM1", "/dev/ombrel-no-such-port", 1);
    testkit::Operator op;
    ASSERT_TRUE(SetupShown());
    testkit::Commit(setup_panel, SETUP_OK);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "COM Port Error");
    EXPECT_NE(op.messages[0].text.find("/dev/ombrel-no-such-port"), std::string::npos) << op.messages[0].text;
    EXPECT_NE(op.messages[0].text.find("no such device"), std::string::npos) << op.messages[0].text;
    EXPECT_TRUE(SetupShown());  // left for the operator to choose another port
    EXPECT_EQ(comport, 0);
    EXPECT_EQ(Text(main_panel, MAIN_PORT), "No port");
    EXPECT_EQ(Text(setup_panel, SETUP_PORT_OK), "Port failed");
}

TEST_F(AtStart, AfterCancelTheSetupButtonShowsAPortNeverTestedAsNotTested)
{
    testkit::Commit(setup_panel, SETUP_CANCEL);
    ASSERT_FALSE(SetupShown());
    ASSERT_TRUE(testkit::PressToolbarButton(toolbar_handle, TOOLBAR_SETUP));
    ASSERT_TRUE(SetupShown());
    EXPECT_EQ(Text(setup_panel, SETUP_PORT_OK), "Not tested");
    EXPECT_EQ(comport, 0);
}

// The adapter pulled, and plugged back: the capture looks for the device under its name by
// itself, and OK on the port in use, while the device is gone or once it is back, neither
// complains nor keeps the popup up.
TEST_F(Operator, OkOnThePortInUseLeavesAPulledAdapterToTheCapture)
{
    testkit::Operator op;
    UnplugMeter();
    ASSERT_TRUE(WaitForCapture([] { return Capture().State().link == LinkState::kGone; }));
    EXPECT_TRUE(Announces(main_panel, MAIN_PORT, "Port: COM 1, device gone"));
    ASSERT_TRUE(testkit::PressToolbarButton(toolbar_handle, TOOLBAR_SETUP));
    testkit::Commit(setup_panel, SETUP_OK);
    EXPECT_TRUE(op.messages.empty());
    EXPECT_FALSE(SetupShown());
    EXPECT_EQ(comport, 1);
    std::string error;
    ASSERT_TRUE(PlugMeterIn(&error)) << error;
    ASSERT_TRUE(WaitForCapture([] { return Capture().State().link == LinkState::kOpen; }));
    ASSERT_TRUE(SendFrameAndWait("402312345400020000000 "));
    EXPECT_EQ(Text(main_panel, MAIN_VALUE), "12.345 kohm");
    EXPECT_TRUE(Announces(main_panel, MAIN_PORT, "Port: COM 1, receiving"));

    // Pulled and plugged back at once, before OK: the device plugged back is read.
    UnplugMeter();
    ASSERT_TRUE(PlugMeterIn(&error)) << error;
    ASSERT_TRUE(testkit::PressToolbarButton(toolbar_handle, TOOLBAR_SETUP));
    testkit::Commit(setup_panel, SETUP_OK);
    EXPECT_TRUE(op.messages.empty());
    EXPECT_FALSE(SetupShown());
    ASSERT_TRUE(WaitForCapture([] { return Capture().State().link == LinkState::kOpen; }));
    ASSERT_TRUE(SendFrameAndWait(kCapacitor));
    EXPECT_EQ(Text(main_panel, MAIN_VALUE), "470.0 nF");
}

// The popup wraps the About text to its width; a line break of the text's own inside a
// paragraph would leave a line of one word where the two wraps meet.
TEST_F(Operator, AboutLeavesTheWrappingOfItsParagraphsToThePopup)
{
    testkit::Operator op;
    ASSERT_TRUE(testkit::PressToolbarButton(toolbar_handle, TOOLBAR_ABOUT));
    ASSERT_EQ(op.messages.size(), 1u);
    const std::string &text = op.messages[0].text;
    EXPECT_NE(text.find("Interval, Auto or Manual"), std::string::npos) << text;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        EXPECT_EQ(text.compare(at, 2, "\n\n"), 0) << "a line break inside a paragraph at " << at;
}

// The main window, menu bar and toolbar included, opens within a 1024 x 768 screen and can be
// made as small as what it holds allows; the room it gains goes to the table, the charts and
// the reading.
TEST_F(Operator, MainWindowFitsA1024By768ScreenAndGivesRoomToTheTable)
{
    QWidget *w = rt::PanelWidget(main_panel);
    w->layout()->activate();
    // The screen less a title bar, a desktop panel and the window's borders.
    const QSize room(1024 - 16, 768 - 80);
    EXPECT_LE(w->width(), room.width());
    EXPECT_LE(w->height(), room.height());
    EXPECT_LE(w->minimumWidth(), room.width());
    EXPECT_LE(w->minimumHeight(), room.height());
    EXPECT_EQ(w->minimumSize().expandedTo(w->layout()->totalMinimumSize()), w->minimumSize())
        << "the smallest window squeezes what it holds";

    struct Parts {
        QSize reading, status, table, charts;
    };
    const auto measure = [&](QSize size) {
        w->resize(size);
        w->layout()->activate();
        return Parts{w->findChild<QWidget *>("ReadingFrame")->size(), w->findChild<QWidget *>("StatusGroup")->size(),
                     testkit::Widget(main_panel, MAIN_TABLE)->size(), testkit::Widget(main_panel, MAIN_CHARTS)->size()};
    };
    const QSize grown(400, 300);
    const Parts least = measure(w->minimumSize());
    const Parts large = measure(w->minimumSize() + grown);
    EXPECT_EQ(large.table.height() - least.table.height() + large.charts.height() - least.charts.height(),
              grown.height());
    EXPECT_GT(large.table.height() - least.table.height(), large.charts.height() - least.charts.height())
        << "the table takes the larger share";
    EXPECT_EQ(large.reading.height(), least.reading.height());
    EXPECT_EQ(large.status, least.status);
    EXPECT_EQ(large.reading.width() - least.reading.width(), grown.width());
}

// Each menu's mnemonics are its own (Alt+S then P must reach one item), and everything the
// keyboard can reach in the main window has a name that assistive technology reads.
TEST_F(Operator, EveryMenuHasUniqueMnemonicsAndEveryFocusableObjectAName)
{
    QWidget *window = testkit::Widget(main_panel, MAIN_VALUE)->window();
    for (const QMenu *menu : window->findChildren<QMenu *>()) {
        SCOPED_TRACE(menu->title().toStdString());
        std::set<QChar> letters;
        for (const QAction *action : menu->actions()) {
            const QString text = action->text();
            const qsizetype at = text.indexOf('&');
            if (action->isSeparator() || at < 0 || at + 1 >= text.size()) continue;
            EXPECT_TRUE(letters.insert(text[at + 1].toLower()).second) << text.toStdString();
        }
    }
    std::vector<QAccessibleInterface *> open = {QAccessible::queryAccessibleInterface(window)};
    while (!open.empty()) {
        QAccessibleInterface *face = open.back();
        open.pop_back();
        if (!face) continue;
        for (int i = 0; i < face->childCount(); ++i) open.push_back(face->child(i));
        if (!face->state().focusable || face->state().invisible) continue;
        const QObject *object = face->object();
        EXPECT_FALSE(face->text(QAccessible::Name).isEmpty())
            << (object ? object->metaObject()->className() : "?") << " "
            << (object ? object->objectName().toStdString() : "");
    }
}
