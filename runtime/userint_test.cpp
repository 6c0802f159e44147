// Contract tests of the user-interface layer on the real widgets: panels loaded from small
// resource files, control values and attributes, tables, timers, callbacks delivered one at
// a time, popups answered by the test kit, printing to PDF, and the date, time and
// directory texts.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "runtime/labeltext.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "store/tablestore.h"

namespace {

// Resource ids and control ids of testdata/panels.ui.
constexpr int kControlsPanel = 10;
constexpr int kPagePanel = 11;
// The ids follow from the order: TEXT_LABEL is 2, TEXT_FIELD 3, NUMBER 4 and so on up to TABLE,
// which is 12. They have to match the ctrlId values in the resource file, so a name put in the
// middle shifts every name after it away from its control.
enum { TEXT_LABEL = 2, TEXT_FIELD, NUMBER, RING, RADIO, PROGRESS, LAMP, TEXT_BOX, BUTTON, TIMER, TABLE };
// Control ids count per panel, so PAGE_TABLE is 3 here while 3 is TEXT_FIELD on the controls
// panel. An id means something only together with the panel handle it is used with.
enum { PAGE_HEADING = 2, PAGE_TABLE, PAGE_CORNER };
// Menu items are addressed through the handle of their menu bar, so item 3 does not clash with
// control 3 of the same panel.
constexpr int ITEM_ONE = 3;
constexpr int ITEM_TWO = 4;
// A panel id that only the catalogue test registers a catalogue for.
constexpr int kCataloguePanel = 40;

// One call of a test callback, as the layer made it.
struct Call {
    char kind;  // 'c' control, 'p' panel, 'm' menu, 'd' deferred call
    int panel = 0;
    int control = 0;  // control id, or menu item id
    int event = 0;
    int menuBar = 0;
    void *data = nullptr;
    bool nested = false;  // made while another test callback was running
};

// The record that the tests judge by: a callback adds its entry on entry, before it does anything
// else, so the order here is the order in which the calls began. SetUp empties it, and tests with
// several cases also clear it between them.
std::vector<Call> calls;
// Counts the ControlEvent calls that have begun and not yet returned. Zero means that no control
// callback is running; an entry made while it is above zero is marked as nested.
int depth = 0;
// What a test wants done inside a control callback. The lambdas put here mostly capture locals of
// the test by reference, so it has to be emptied before those locals are used up. A hook must not
// assign a new one while it runs, since that destroys the function being executed.
std::function<void(int panel, int control, int event)> onControl;

// Records first and raises depth afterwards, so an outermost call is stored with nested false,
// while a callback that the layer makes during onControl is stored with nested true. That is how
// the tests for one callback at a time see an overlap.
int ControlEvent(int panel, int control, int event, void *data, int, int)
{
    calls.push_back({'c', panel, control, event, 0, data, depth > 0});
    ++depth;
    if (onControl) onControl(panel, control, event);
    --depth;
    return 0;
}

// Only records. It leaves depth alone and has no hook, so a callback cannot count as nested on
// account of a running panel callback.
int PanelEvent(int panel, int event, void *data, int, int)
{
    calls.push_back({'p', panel, 0, event, 0, data, depth > 0});
    return 0;
}

// The item id is kept in the control field and the event stays 0, so a chosen item is looked up as
// Count('m', panel, item, 0).
void MenuEvent(int menuBar, int item, void *data, int panel)
{
    calls.push_back({'m', panel, item, 0, menuBar, data, depth > 0});
}

// The data must point to an int that is still alive when the event loop gets to the call. Its
// value is stored as the control, which lets a test tell two posted calls apart and check their
// order; the panel stays 0.
void DeferredEvent(void *data)
{
    calls.push_back({'d', 0, *static_cast<int *>(data), 0, 0, data, depth > 0});
}

// The names are the ones resource files use in their callback property. Each row fills just one of
// the three function slots (control, panel, menu), and the refusal cases depend on it: a button
// that names MenuEvent finds a known name with no control function behind it.
const CallbackEntry kCallbacks[] = {
    {"ControlEvent", ControlEvent, nullptr, nullptr},
    {"PanelEvent", nullptr, PanelEvent, nullptr},
    {"MenuEvent", nullptr, nullptr, MenuEvent},
};

// Counts entries that match in all four values. The menu bar, the data pointer and the nested mark
// are not compared, so a test that cares about those looks at the entries themselves.
int Count(char kind, int panel, int control, int event)
{
    int n = 0;
    for (const Call &c : calls)
        if (c.kind == kind && c.panel == panel && c.control == control && c.event == event) ++n;
    return n;
}

// Built from the path under which the compiler was given this source, so testdata has to stay
// beside the source file. If that path is relative, it is resolved against the directory the tests
// run in.
std::string FixturePath()
{
    return (std::filesystem::path(__FILE__).parent_path() / "testdata" / "panels.ui").string();
}

// Callers add 2>&1 to their command themselves, so a complaint of the tool lands in the returned
// text and shows up in the message of the failing expectation.
std::string Shell(const std::string &command)
{
    return testkit::CommandOutput(command);
}

// Pieces of resource files for the cases that need a file of their own.
std::string Prop(const std::string &name, const std::string &type, const std::string &value)
{
    // In the .ui format stdset="0" marks a property that the widget class does not declare itself,
    // which is how ids and callback names travel with a widget. The value goes in without
    // escaping, so it must not hold characters such as < or &.
    return "<property name=\"" + name + "\" stdset=\"0\"><" + type + ">" + value + "</" + type + "></property>";
}
std::string Id(const char *property, int id)
{
    // Serves the three kinds of id, panelId, ctrlId and menuItemId. Id("ctrlId", 2) gives a ctrlId
    // property with the number 2 in it.
    return Prop(property, "number", std::to_string(id));
}
std::string Callback(const std::string &name)
{
    return Prop("callback", "string", name);
}
std::string Widget(const std::string &cls, const std::string &name, const std::string &inside)
{
    // The third argument is finished XML and goes in as it is. Nesting calls therefore nests
    // widgets, and several properties or children are simply joined with +.
    return "<widget class=\"" + cls + "\" name=\"" + name + "\">" + inside + "</widget>";
}
std::string Action(const std::string &name, int id, const std::string &more)
{
    // Defines the action but does not place it in a menu. It has to stand in the panel beside a
    // MenuBar that names it, as in Action("A", 3, ...) + MenuBar({"A"}).
    return "<action name=\"" + name + "\">" + Id("menuItemId", id) + more + "</action>";
}
// A menu bar with one menu holding the named actions.
std::string MenuBar(const std::vector<std::string> &actions)
{
    // The actions are only referred to by name here; their definitions come from Action. The menu
    // itself is needed twice, once as a widget inside the bar and once in an addaction line, which
    // is what puts it on the bar.
    std::string menu = "<widget class=\"QMenu\" name=\"Menu\"><property name=\"title\"><string>M</string></property>";
    for (const std::string &a : actions) menu += "<addaction name=\"" + a + "\"/>";
    menu += "</widget>";
    return Widget("QMenuBar", "Bar", menu + "<addaction name=\"Menu\"/>");
}
std::string Form(const std::string &panels)
{
    // One outer widget wraps all panels of the file, so a form can hold several panels side by
    // side, or widgets that are no panel at all. The loader has to find the wanted one by its
    // panelId.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\"><class>Form</class>" +
           Widget("QWidget", "Form", panels) + "</ui>\n";
}
std::string Panel(int id, const std::string &inside)
{
    // The widget's name is made from the id, as in Panel7, so two panels with different ids in one
    // form also have different names.
    return Widget("QWidget", "Panel" + std::to_string(id), Id("panelId", id) + inside);
}

// Ground for all tests here. gtest builds a new object for each test, so the folder and the list
// of loaded panels start fresh, while the call record, the hook and the print setting are shared
// by the whole program and are reset by SetUp and TearDown.
class UserInterface : public testing::Test {
protected:
    // Names in a resource are bound while the panel loads, and an unknown name refuses the panel.
    // The table therefore has to be registered before the first Load; once for the whole suite is
    // enough.
    static void SetUpTestSuite() { RegisterCallbacks(kCallbacks, std::size(kCallbacks)); }

    void SetUp() override
    {
        // Without a folder the file-writing helpers would go nowhere. A fatal failure in SetUp
        // makes gtest skip the test body.
        ASSERT_TRUE(dir_.isValid());
        calls.clear();
        depth = 0;
        onControl = nullptr;
        SetPrintAttributeEx(ATTR_PRINT_FIT_PAGE, 1);  // as the layer starts
    }

    // Runs after a failed test too, so whatever a test left open ends here rather than in the next
    // test. The order matters: first nothing may call back into the finished test, then the print
    // job is closed, then the panels go.
    void TearDown() override
    {
        // Left set, this would make the event loop of a later test end as soon as its panels are
        // painted.
        unsetenv("OMBREL_EXIT_WHEN_SHOWN");
        // The test body has returned, so the locals that the hook captured by reference are gone.
        // A tick or commit during the clean-up below must not reach them.
        onControl = nullptr;
        // Ends a job that a test left open, for instance after a failed assertion, so that the
        // next test does not print its pages into it.
        testkit::FinishPrintJob();
        // A test may already have discarded a panel itself; the second call then meets a dead
        // handle, and its result is ignored on purpose.
        for (int panel : loaded_) DiscardPanel(panel);
        // A null list of length 0 withdraws the catalogue, so a test that stopped halfway does not
        // leave its demands on this panel id to others.
        RegisterPanelCatalogue(kCataloguePanel, nullptr, 0);
        SetPrintAttributeEx(ATTR_PRINT_FIT_PAGE, 1);
    }

    // Remembers the handle for TearDown when the load worked. A result of 0 or below is handed
    // back as it is and not stored, since there is no panel to discard.
    int Load(int resourceId, const std::string &file = FixturePath())
    {
        const int panel = LoadPanel(0, file.c_str(), resourceId);
        if (panel > 0) loaded_.push_back(panel);
        return panel;
    }

    // Names a place in the test's own folder without creating anything. QTemporaryDir removes the
    // folder with its content when the fixture object is destroyed.
    std::string Path(const std::string &name) const
    {
        return dir_.filePath(QString::fromStdString(name)).toStdString();
    }

    std::string Write(const std::string &name, const std::string &text) const
    {
        const std::string path = Path(name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned. An existing file of that name is
        // replaced, which the test of the changed resource file relies on.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    QTemporaryDir dir_;
    std::vector<int> loaded_;
};

// For a control that is known to be there and gives text, since the result code is not looked at.
// A numeric field works as well and reads as its digits. Texts of more than 255 bytes would come
// back cut.
std::string Text(int panel, int control)
{
    char text[256];
    GetCtrlVal(panel, control, text);
    return text;
}

// The column comes before the row, as in MakePoint, and both count from 1. The result code is
// ignored here too, so the cell has to lie inside the table.
std::string Cell(int panel, int control, int column, int row)
{
    char text[64];
    GetTableCellVal(panel, control, MakePoint(column, row), text);
    return text;
}

// Runs the event loop until a timer of intervalMs, started now, has ticked n times: a timer of
// that interval that was already running has then come due at least n - 1 times, however
// late the loop runs.
void PumpTicks(int intervalMs, int n)
{
    QTimer probe;
    int ticks = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(intervalMs);
    // The time limit grows with what is asked for: PumpTicks(20, 5) may take 5000 + 100 ms.
    // Running out of time is reported as a failure but does not stop the test.
    EXPECT_TRUE(testkit::PumpUntil([&] { return ticks >= n; }, 5000 + intervalMs * n)) << "the probe did not tick";
}

// What the window system holds of a widget: its window's painted content, cut to the widget.
QImage Painted(QWidget *w)
{
    // Takes the pixels from the screen instead of using QWidget::grab, which would render the
    // widget afresh and so show a new value even when the window had not been brought up to date.
    QWidget *window = w->window();
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    // An empty image tells the caller that nothing could be read from the window. The tests poll
    // until this passes before they compare pictures.
    if (shot.isNull()) return {};
    return shot.toImage().copy(QRect(w->mapTo(window, QPoint(0, 0)), w->size()));
}

// Looks for one pixel close enough to the colour. An empty image has no pixels and gives false,
// and the alpha of both colours is ignored, so a plain 0xRRGGBB number can be passed.
bool HasColour(const QImage &image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Smoothed glyph edges seldom have the exact colour, so the differences of the three
            // channels are added and must stay below 40. For pure red, a pixel of (240, 10, 10) is
            // 15 + 10 + 10 = 35 away and counts; (235, 10, 10) is 40 away and does not.
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) + std::abs(qGreen(p) - qGreen(colour)) +
                    std::abs(qBlue(p) - qBlue(colour)) <
                40)
                return true;
        }
    return false;
}

// ---- Loading panels ----

TEST_F(UserInterface, LoadsPanelsByResourceIdFromAnAbsolutePath)
{
    const int controls = Load(kControlsPanel);
    const int page = Load(kPagePanel);
    ASSERT_GT(controls, 0);
    ASSERT_GT(page, 0);
    EXPECT_NE(controls, page);
    EXPECT_EQ(Text(controls, TEXT_LABEL), "-");
    EXPECT_EQ(Text(page, PAGE_HEADING), "Heading");
    EXPECT_GT(GetPanelMenuBar(controls), 0);
    // The same panel loaded twice is two panels.
    const int again = Load(kControlsPanel);
    ASSERT_GT(again, 0);
    EXPECT_NE(again, controls);
    // Writes to the newer panel and then reads the older one: if both handles led to the same
    // widgets, the older label would now read "second".
    SetCtrlVal(again, TEXT_LABEL, "second");
    EXPECT_EQ(Text(controls, TEXT_LABEL), "-");
}

// Panels of one file are read from one parse of it, but a file that changed is read anew.
TEST_F(UserInterface, AChangedResourceFileIsReadAnew)
{
    // Two files that differ in the label's text alone, so whatever text shows up tells from which
    // reading of the file the panel was built.
    const auto form = [](const char *text) {
        return Form(
            Panel(7, Widget("QLabel", "Label",
                            Id("ctrlId", 2) + "<property name=\"text\"><string>" + text + "</string></property>")));
    };
    const std::string path = Write("changing.ui", form("first"));
    const int first = Load(7, path);
    ASSERT_GT(first, 0);
    EXPECT_EQ(Text(first, 2), "first");
    // The same path is written again straight away, so a parse remembered by path alone would
    // still hand out "first". The panel loaded earlier must keep its own text, which the last line
    // checks.
    Write("changing.ui", form("second"));
    const int second = Load(7, path);
    ASSERT_GT(second, 0);
    EXPECT_EQ(Text(second, 2), "second");
    EXPECT_EQ(Text(first, 2), "first");
}

TEST_F(UserInterface, RefusesResourcesThatDoNotBindWhole)
{
    // Correct pieces shared by the cases. A refused case differs from something that loads in one
    // point, so its refusal can be put down to that point.
    const std::string button = Widget("QPushButton", "B", Id("ctrlId", 2) + Callback("ControlEvent"));
    const std::string menuItem = Action("A", 3, Callback("MenuEvent")) + MenuBar({"A"});
    // The first case proves that the shared pieces do load together. In the case of id 0 the form
    // also holds a widget without any panelId: a missing number read as 0 must not make it the
    // wanted panel.
    struct Case {
        const char *what;
        std::string form;
        int id;
        bool loads;
        const char *said;  // what standard error names, when refused
    } cases[] = {
        {"a whole panel", Form(Panel(1, Callback("PanelEvent") + button + menuItem)), 1, true, ""},
        {"malformed XML", "<?xml version=\"1.0\"?><ui version=\"4.0\"><widget class=\"QWidget\" name=\"F\"></ui>", 1,
         false, ""},
        {"no such panel", Form(Panel(1, button)), 2, false, "no panel 2"},
        {"id 0 names no panel", Form(Panel(1, button) + Widget("QWidget", "Decoration", "")), 0, false, "no panel 0"},
        {"unknown control callback",
         Form(Panel(1, Widget("QPushButton", "B", Id("ctrlId", 2) + Callback("NoSuchCallBack")))), 1, false,
         "NoSuchCallBack"},
        {"control names a panel callback",
         Form(Panel(1, Widget("QPushButton", "B", Id("ctrlId", 2) + Callback("PanelEvent")))), 1, false, "PanelEvent"},
        {"control names a menu callback",
         Form(Panel(1, Widget("QPushButton", "B", Id("ctrlId", 2) + Callback("MenuEvent")))), 1, false, "MenuEvent"},
        {"unknown panel callback", Form(Panel(1, Callback("NoPanelCallBack") + button)), 1, false, "NoPanelCallBack"},
        {"panel names a control callback", Form(Panel(1, Callback("ControlEvent") + button)), 1, false, "ControlEvent"},
        {"menu item names a control callback",
         Form(Panel(1, Action("A", 3, Callback("ControlEvent")) + MenuBar({"A"}))), 1, false, "ControlEvent"},
        {"menu item without callback", Form(Panel(1, Action("A", 3, "") + MenuBar({"A"}))), 1, false, "no callback"},
        {"repeated control id", Form(Panel(1, button + Widget("QLabel", "L", Id("ctrlId", 2)))), 1, false, "id 2"},
        {"repeated menu item id",
         Form(Panel(1, Action("A", 3, Callback("MenuEvent")) + Action("B", 3, Callback("MenuEvent")) +
                           MenuBar({"A", "B"}))),
         1, false, "id 3"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + cases[i].what);
        // Each case gets a file name of its own, so no case can be answered from what was read for
        // the one before.
        const std::string file = Write("case" + std::to_string(i) + ".ui", cases[i].form);
        // Counted before the load, so that a panel half built and then refused shows up as one
        // window too many.
        const auto windows = QApplication::topLevelWidgets().size();
        testing::internal::CaptureStderr();
        const int panel = Load(cases[i].id, file);
        const std::string said = testing::internal::GetCapturedStderr();
        if (cases[i].loads) {
            EXPECT_GT(panel, 0) << said;
            continue;
        }
        EXPECT_LT(panel, 0);
        // An empty text is found in any string, so the malformed XML case demands no particular
        // wording.
        EXPECT_NE(said.find(cases[i].said), std::string::npos) << said;
        EXPECT_EQ(QApplication::topLevelWidgets().size(), windows) << "a refused panel stays behind";
    }
}

TEST_F(UserInterface, MissingResourceFileIsRefused)
{
    testing::internal::CaptureStderr();
    // The name is made inside the test's folder but no file is written there. The error output has
    // to name the file, so that someone reading the log knows which one was looked for.
    EXPECT_LT(Load(kControlsPanel, Path("absent.ui")), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("absent.ui"), std::string::npos);
}

TEST_F(UserInterface, CatalogueNamesWhatThePanelLacks)
{
    constexpr int kId = kCataloguePanel;
    // Holds a label, a button and a timer with the ids 2, 3 and 4, and a menu item that also has
    // the id 3. The lists below are checked against the controls.
    const std::string file = Write(
        "catalogue.ui",
        Form(Panel(kId, Widget("QLabel", "SHOWN", Id("ctrlId", 2)) + Widget("QPushButton", "PRESS", Id("ctrlId", 3)) +
                            Widget("QWidget", "TICK", Id("ctrlId", 4) + Prop("ctrlKind", "string", "timer")) +
                            Action("A", 3, Callback("MenuEvent")) + MenuBar({"A"}))));
    // The three lists of faults each break a different part of an entry: an id that no control
    // has, a right id and name with another kind, and a right id and kind with another name.
    const RequiredControl whole[] = {
        {2, "SHOWN", CtrlKind::Text}, {3, "PRESS", CtrlKind::Button}, {4, "TICK", CtrlKind::Timer}};
    const RequiredControl missing[] = {{2, "SHOWN", CtrlKind::Text}, {5, "EXTRA", CtrlKind::Text}};
    const RequiredControl wrongKind[] = {{3, "PRESS", CtrlKind::Toggle}};
    const RequiredControl wrongName[] = {{2, "LABEL", CtrlKind::Text}};
    struct Case {
        const char *what;
        const RequiredControl *controls;
        size_t count;
        bool loads;
        const char *said;
    } cases[] = {
        {"every control there", whole, std::size(whole), true, ""},
        {"missing control", missing, std::size(missing), false, "EXTRA"},
        {"wrong kind", wrongKind, std::size(wrongKind), false, "PRESS"},
        {"wrong name", wrongName, std::size(wrongName), false, "LABEL"},
    };
    // The menu bar handle of the panel that loads in the first case. The refused loads that follow
    // are then bracketed between this handle and that of the load after the loop.
    int lastBar = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::to_string(i) + ": " + cases[i].what);
        // In force just for the one load; it is withdrawn again before the result is judged, so
        // that a failed assertion does not leave it registered and the load after the loop is not
        // checked against it.
        RegisterPanelCatalogue(kId, cases[i].controls, cases[i].count);
        testing::internal::CaptureStderr();
        const int panel = Load(kId, file);
        const std::string said = testing::internal::GetCapturedStderr();
        RegisterPanelCatalogue(kId, nullptr, 0);
        if (cases[i].loads) {
            ASSERT_GT(panel, 0) << said;
            lastBar = GetPanelMenuBar(panel);
            continue;
        }
        EXPECT_LT(panel, 0);
        EXPECT_NE(said.find(cases[i].said), std::string::npos) << said;
    }
    // A refused panel leaves no menu bar behind: no handle between two good ones works.
    const int panel = Load(kId, file);
    ASSERT_GT(panel, 0);
    const int bar = GetPanelMenuBar(panel);
    // If a refused load used up a bar handle, it lies between the two good ones: with 5 before and
    // 9 after, the handles 6, 7 and 8 are tried. If none was used up, the loop has nothing to do
    // and the test passes.
    for (int b = lastBar + 1; b < bar; ++b) {
        SCOPED_TRACE(b);
        // Item 3 exists in this resource, so a bar left behind would accept the call. Only a dead
        // handle can give kUiBadHandle here.
        EXPECT_EQ(SetMenuBarAttribute(b, 3, ATTR_DIMMED, 1), kUiBadHandle);
    }
}

// ---- Values ----

TEST_F(UserInterface, TextControlsRoundTrip)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    // The three kinds of text control share one contract. The empty text has to be stored like any
    // other instead of being taken for no change, and a number is refused by kind rather than
    // turned into text.
    for (int control : {TEXT_LABEL, TEXT_FIELD, TEXT_BOX}) {
        SCOPED_TRACE(control);
        EXPECT_EQ(SetCtrlVal(p, control, "12:34:56"), 0);
        EXPECT_EQ(Text(p, control), "12:34:56");
        EXPECT_EQ(SetCtrlVal(p, control, ""), 0);
        EXPECT_EQ(Text(p, control), "");
        EXPECT_EQ(SetCtrlVal(p, control, 5), kUiWrongKind);
    }
    // An unknown control on a good panel and a good control id on an unknown panel give the same
    // code.
    EXPECT_EQ(SetCtrlVal(p, 99, "x"), kUiBadHandle);
    EXPECT_EQ(SetCtrlVal(p + 1000, TEXT_LABEL, "x"), kUiBadHandle);
}

TEST_F(UserInterface, TextReadIntoASmallBufferIsCutAndTerminated)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    SetCtrlVal(p, TEXT_LABEL, "Hello world");
    // Room for "Hello" and its terminating zero. It is filled with x first, so the terminator has
    // to come from the call and cannot be a zero that happened to lie there.
    char small[6];
    std::memset(small, 'x', sizeof small);
    EXPECT_LT(GetCtrlVal(p, TEXT_LABEL, small), 0);
    EXPECT_STREQ(small, "Hello");
    // "Hello world" is 11 characters, so 12 bytes are just enough. Together with the case above,
    // this pins down that the terminator is counted and that a cut text returns an error although
    // the beginning is delivered.
    char exact[12];
    EXPECT_EQ(GetCtrlVal(p, TEXT_LABEL, exact), 0);
    EXPECT_STREQ(exact, "Hello world");
}

TEST_F(UserInterface, NumericFieldReadsAsTheCallerAsks)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    // The field holds one number and the type of the caller's variable decides how it is read.
    // Read as unsigned, -5 becomes 4294967296 - 5 = 4294967291; read as int, 4000000000 becomes
    // 4000000000 - 4294967296 = -294967296. A double gets the value itself.
    struct Case {
        const char *typed;
        unsigned asUnsigned;
        int asInt;
        double asDouble;
    } cases[] = {
        {"42", 42u, 42, 42.0},
        {"0", 0u, 0, 0.0},
        {"-5", 4294967291u, -5, -5.0},
        {"4000000000", 4000000000u, -294967296, 4e9},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Goes the user's way through the field instead of through SetCtrlVal, so the parsing of
        // typed digits is covered as well.
        testkit::Type(p, NUMBER, cases[i].typed);
        unsigned u = 1;
        int n = 1;
        double d = 1;
        EXPECT_EQ(GetCtrlVal(p, NUMBER, &u), 0);
        EXPECT_EQ(GetCtrlVal(p, NUMBER, &n), 0);
        EXPECT_EQ(GetCtrlVal(p, NUMBER, &d), 0);
        EXPECT_EQ(u, cases[i].asUnsigned);
        EXPECT_EQ(n, cases[i].asInt);
        EXPECT_DOUBLE_EQ(d, cases[i].asDouble);
    }
    // Above the largest int, so the unsigned value has to be stored as it is and not pass through
    // an int on the way.
    EXPECT_EQ(SetCtrlVal(p, NUMBER, 4000000000u), 0);
    EXPECT_EQ(Text(p, NUMBER), "4000000000");
    EXPECT_EQ(SetCtrlVal(p, NUMBER, -7), 0);
    EXPECT_EQ(Text(p, NUMBER), "-7");
}

TEST_F(UserInterface, SelectorsTogglesAndIndicatorsRoundTrip)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    // The cases build on one another. RING set to 7 is refused and must still read 1, the value of
    // the case before it, and the text check after the loop counts on the ring standing at 1.
    struct Case {
        int control;
        int value;
        int result;
        int reads;
    } cases[] = {
        {RING, 2, 0, 2},  {RING, 0, 0, 0},  {RING, 1, 0, 1}, {RING, 7, kUiFailed, 1}, {RADIO, 1, 0, 1},
        {RADIO, 0, 0, 0}, {RADIO, 1, 0, 1}, {LAMP, 1, 0, 1}, {LAMP, 0, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SetCtrlVal(p, cases[i].control, cases[i].value), cases[i].result);
        // No case expects -1, so a call that returned 0 without writing a value would be noticed.
        int value = -1;
        EXPECT_EQ(GetCtrlVal(p, cases[i].control, &value), 0);
        EXPECT_EQ(value, cases[i].reads);
    }
    EXPECT_EQ(qobject_cast<QComboBox *>(testkit::Widget(p, RING))->currentText(), "One");
    // The lamp says what it shows, in the texts and colours its resource gives.
    auto *lamp = qobject_cast<QLabel *>(testkit::Widget(p, LAMP));
    for (const auto &[on, text, color] :
         {std::tuple{1, "Lamp on", QColor(0x00, 0x75, 0x4f)}, std::tuple{0, "Lamp off", QColor(0xff, 0x00, 0x00)}}) {
        SetCtrlVal(p, LAMP, on);
        EXPECT_EQ(lamp->text(), text);
        // The panel is not on screen here, and Qt applies a widget's style when it is polished,
        // normally just before it is first shown. Polishing it now puts the colour into the
        // palette before it is read.
        lamp->ensurePolished();
        EXPECT_EQ(lamp->palette().color(QPalette::WindowText), color) << text;
    }
}

TEST_F(UserInterface, ProgressHoldsADoubleWithinItsRange)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    auto *bar = qobject_cast<QProgressBar *>(testkit::Widget(p, PROGRESS));
    ASSERT_NE(bar, nullptr);
    // The control remembers the double while the bar shows whole steps cut downwards: 37.5 reads
    // back as 37.5 and shows 37, and 99.9 shows 99, not 100. Values outside the range are accepted
    // and moved to its nearest end, so 150 reads 100 and -3 reads 0.
    struct Case {
        double set;
        double reads;
        int shown;
    } cases[] = {{37.5, 37.5, 37},    {0.0, 0.0, 0},  {100.0, 100.0, 100},
                 {150.0, 100.0, 100}, {-3.0, 0.0, 0}, {99.9, 99.9, 99}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SetCtrlVal(p, PROGRESS, cases[i].set), 0);
        double value = -1;
        EXPECT_EQ(GetCtrlVal(p, PROGRESS, &value), 0);
        EXPECT_DOUBLE_EQ(value, cases[i].reads);
        EXPECT_EQ(bar->value(), cases[i].shown);
    }
}

TEST_F(UserInterface, TextBoxCollectsLines)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    // Index -1 appends and 0 inserts before the first line, so "b", then "a" at 0, then "c" at -1
    // gives a, b, c. An empty line put into an empty box still counts as a line, hence the text
    // that begins with a line break.
    struct Case {
        std::vector<std::pair<int, const char *>> inserts;  // index, line
        const char *text;
    } cases[] = {
        {{{-1, "first"}, {-1, "second"}}, "first\nsecond"},
        {{{-1, ""}, {-1, "after an empty line"}}, "\nafter an empty line"},
        {{{-1, "b"}, {0, "a"}, {-1, "c"}}, "a\nb\nc"},
        {{}, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Gives the reset something to remove. The case without inserts would pass on a box that
        // was empty anyway.
        SetCtrlVal(p, TEXT_BOX, "left over");
        EXPECT_EQ(ResetTextBox(p, TEXT_BOX, ""), 0);
        for (const auto &[index, line] : cases[i].inserts) EXPECT_EQ(InsertTextBoxLine(p, TEXT_BOX, index, line), 0);
        EXPECT_EQ(Text(p, TEXT_BOX), cases[i].text);
    }
    EXPECT_EQ(ResetTextBox(p, TEXT_LABEL, ""), kUiWrongKind);
    EXPECT_EQ(InsertTextBoxLine(p, TEXT_LABEL, -1, "x"), kUiWrongKind);
}

// ---- Attributes ----

// Dimming and hiding: what is set reads back and shows on the widget, both ways.
TEST_F(UserInterface, DimmingAndHidingAControl)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    const struct {
        int attribute;
        std::vector<int> controls;
        // Visibility is judged by isHidden, because the panel is not displayed: isVisible would be
        // false for any widget in it, while isHidden tells whether this widget was itself hidden.
        bool (*shows)(const QWidget *w, int value);  // whether the widget shows the value
    } cases[] = {
        {ATTR_DIMMED,
         {BUTTON, NUMBER, RING, RADIO},
         [](const QWidget *w, int v) { return w->isEnabled() == (v == 0); }},
        {ATTR_VISIBLE, {BUTTON}, [](const QWidget *w, int v) { return w->isHidden() == (v == 0); }},
    };
    for (const auto &c : cases) {
        for (int control : c.controls) {
            // Both values are set in turn, so a call that merely recorded the attribute, or worked
            // in one direction only, fails on one of them.
            for (int value : {1, 0}) {
                SCOPED_TRACE(testing::Message()
                             << "attribute " << c.attribute << ", control " << control << " = " << value);
                int read = -1;
                EXPECT_EQ(SetCtrlAttribute(p, control, c.attribute, value), 0);
                EXPECT_EQ(GetCtrlAttribute(p, control, c.attribute, &read), 0);
                EXPECT_EQ(read, value);
                EXPECT_TRUE(c.shows(testkit::Widget(p, control), value));
            }
        }
    }
    // A dimmed button cannot be committed.
    SetCtrlAttribute(p, BUTTON, ATTR_DIMMED, 1);
    // The attempt must leave no trace in the record; the layer has to treat the dimmed button as a
    // user's click would find it.
    testkit::Commit(p, BUTTON);
    EXPECT_EQ(Count('c', p, BUTTON, EVENT_COMMIT), 0);
    // A timer has nothing to show.
    EXPECT_EQ(SetCtrlAttribute(p, TIMER, ATTR_VISIBLE, 1), kUiWrongKind);
    // A timer has a widget behind its id although there is nothing to see. The refused call must
    // not have brought it onto the panel.
    EXPECT_TRUE(testkit::Widget(p, TIMER)->isHidden());
}

TEST_F(UserInterface, TextColourIsKeptAndDrawn)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    // A row of broad letters leaves many pixels fully covered by a stroke, so the text colour can
    // be found in spite of smoothed edges.
    SetCtrlVal(p, TEXT_LABEL, "MMMMMMMM");
    for (int colour : {0xFF0000, 0x00754F, 0x0000FF}) {
        SCOPED_TRACE(colour);
        EXPECT_EQ(SetCtrlAttribute(p, TEXT_LABEL, ATTR_TEXT_COLOR, colour), 0);
        int read = -1;
        EXPECT_EQ(GetCtrlAttribute(p, TEXT_LABEL, ATTR_TEXT_COLOR, &read), 0);
        EXPECT_EQ(read, colour);
        // grab renders the widget into a picture by itself, so the panel need not be on screen.
        // Checking the drawing as well as the attribute catches a colour that is stored but not
        // used.
        const QImage drawn = testkit::Widget(p, TEXT_LABEL)->grab().toImage();
        EXPECT_TRUE(HasColour(drawn, static_cast<QRgb>(colour)));
    }
}

TEST_F(UserInterface, ProgressLabel)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    auto *bar = qobject_cast<QProgressBar *>(testkit::Widget(p, PROGRESS));
    // The label is set before the value on purpose: a later value has to appear in the text
    // together with the label instead of replacing it.
    EXPECT_EQ(SetCtrlAttribute(p, PROGRESS, ATTR_LABEL_TEXT, "Printing....."), 0);
    SetCtrlVal(p, PROGRESS, 40.0);
    EXPECT_TRUE(bar->text().startsWith("Printing.....")) << bar->text().toStdString();
    EXPECT_TRUE(bar->text().contains("40")) << bar->text().toStdString();
}

TEST_F(UserInterface, TimerAttributes)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    double seconds = 0;
    int whole = 0;
    // The interval is in seconds and can be set and read as int or double. Set as the whole number
    // 2 it must read back as 2 and as 2.0; zero and negative intervals are refused.
    EXPECT_EQ(SetCtrlAttribute(p, TIMER, ATTR_INTERVAL, 0.25), 0);
    EXPECT_EQ(GetCtrlAttribute(p, TIMER, ATTR_INTERVAL, &seconds), 0);
    EXPECT_DOUBLE_EQ(seconds, 0.25);
    EXPECT_EQ(SetCtrlAttribute(p, TIMER, ATTR_INTERVAL, 2), 0);
    EXPECT_EQ(GetCtrlAttribute(p, TIMER, ATTR_INTERVAL, &whole), 0);
    EXPECT_EQ(whole, 2);
    EXPECT_EQ(GetCtrlAttribute(p, TIMER, ATTR_INTERVAL, &seconds), 0);
    EXPECT_DOUBLE_EQ(seconds, 2.0);
    EXPECT_LT(SetCtrlAttribute(p, TIMER, ATTR_INTERVAL, 0.0), 0);
    EXPECT_LT(SetCtrlAttribute(p, TIMER, ATTR_INTERVAL, -1.0), 0);

    int enabled = -1;
    EXPECT_EQ(GetCtrlAttribute(p, TIMER, ATTR_ENABLED, &enabled), 0);
    EXPECT_EQ(enabled, 0) << "the resource starts it disabled";
    EXPECT_EQ(SetCtrlAttribute(p, TIMER, ATTR_ENABLED, 1), 0);
    EXPECT_EQ(GetCtrlAttribute(p, TIMER, ATTR_ENABLED, &enabled), 0);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(SetCtrlAttribute(p, TIMER, ATTR_ENABLED, 0), 0);
    EXPECT_EQ(GetCtrlAttribute(p, TIMER, ATTR_ENABLED, &enabled), 0);
    EXPECT_EQ(enabled, 0);

    // An attribute that the control's kind lacks gives kUiWrongKind. For a number that is no
    // attribute at all, just a negative result is asked for.
    EXPECT_EQ(SetCtrlAttribute(p, TEXT_LABEL, ATTR_ENABLED, 1), kUiWrongKind);
    EXPECT_EQ(SetCtrlAttribute(p, TEXT_LABEL, ATTR_INTERVAL, 1.0), kUiWrongKind);
    EXPECT_LT(SetCtrlAttribute(p, TEXT_LABEL, 12345, 1), 0);
}

TEST_F(UserInterface, DimmedMenuItemCannotBeChosen)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    const int bar = GetPanelMenuBar(p);
    int dimmed = -1;
    // The attribute belongs to one item of one bar. The test dims item 3, tries it, then tries
    // item 4 to show that the rest of the menu still works.
    EXPECT_EQ(SetMenuBarAttribute(bar, ITEM_ONE, ATTR_DIMMED, 1), 0);
    EXPECT_EQ(GetMenuBarAttribute(bar, ITEM_ONE, ATTR_DIMMED, &dimmed), 0);
    EXPECT_EQ(dimmed, 1);
    testkit::ChooseMenuItem(bar, ITEM_ONE);
    EXPECT_TRUE(calls.empty());
    // The other item is not touched.
    testkit::ChooseMenuItem(bar, ITEM_TWO);
    EXPECT_EQ(Count('m', p, ITEM_TWO, 0), 1);

    EXPECT_EQ(SetMenuBarAttribute(bar, ITEM_ONE, ATTR_DIMMED, 0), 0);
    testkit::ChooseMenuItem(bar, ITEM_ONE);
    // The count is 1 and not 2, because the choice made while the item was dimmed was not kept for
    // later.
    EXPECT_EQ(Count('m', p, ITEM_ONE, 0), 1);
    // An unknown item on a good bar answers with the code for a bad handle, just as an unknown
    // control does.
    EXPECT_EQ(SetMenuBarAttribute(bar, 99, ATTR_DIMMED, 1), kUiBadHandle);
}

// ---- Tables ----

TEST_F(UserInterface, TableRowsAndCells)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    int rows = -1;
    EXPECT_EQ(GetNumTableRows(p, TABLE, &rows), 0);
    EXPECT_EQ(rows, 0);
    for (int r = 1; r <= 5; ++r) {
        // Row index -1 appends, so the new row is always the last and row r exists by the time its
        // cells are written. The cell texts carry row and column, which makes a swapped index
        // visible.
        EXPECT_EQ(InsertTableRows(p, TABLE, -1, 1, -1), 0);
        for (int c = 1; c <= 3; ++c)
            EXPECT_EQ(
                SetTableCellVal(p, TABLE, MakePoint(c, r), ("r" + std::to_string(r) + "c" + std::to_string(c)).c_str()),
                0);
    }
    EXPECT_EQ(GetNumTableRows(p, TABLE, &rows), 0);
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(Cell(p, TABLE, 1, 1), "r1c1");
    EXPECT_EQ(Cell(p, TABLE, 3, 5), "r5c3");
    EXPECT_EQ(Cell(p, TABLE, 2, 4), "r4c2") << "MakePoint takes the column first";

    // Points are column, row. The table has 3 columns and 5 rows, so the first four points each
    // step over one edge, at 0 or just past the end, and the last is negative in both.
    const Point outside[] = {{0, 1}, {4, 1}, {1, 0}, {1, 6}, {-1, -1}};
    for (const Point &cell : outside) {
        SCOPED_TRACE(std::to_string(cell.x) + "," + std::to_string(cell.y));
        EXPECT_LT(SetTableCellVal(p, TABLE, cell, "x"), 0);
        char text[8] = "keep";
        EXPECT_LT(GetTableCellVal(p, TABLE, cell, text), 0);
    }
    // "r1c1" needs five bytes. Three hold "r1" and the terminator, so cells follow the same rule
    // as controls: cut, terminated and reported as an error.
    char small[3];
    EXPECT_LT(GetTableCellVal(p, TABLE, MakePoint(1, 1), small), 0);
    EXPECT_STREQ(small, "r1");
    EXPECT_LT(SetTableCellVal(p, TEXT_LABEL, MakePoint(1, 1), "x"), 0);
}

TEST_F(UserInterface, TableSelectionAndFill)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    InsertTableRows(p, TABLE, -1, 4, -1);
    // The order is top, left, height, width: row 3, from column 1, one row high and three columns
    // wide, which selects the whole third row.
    const Rect range = MakeRect(3, 1, 1, 3);
    EXPECT_EQ(range.top, 3);
    EXPECT_EQ(range.left, 1);
    EXPECT_EQ(range.height, 1);
    EXPECT_EQ(range.width, 3);
    EXPECT_EQ(SetTableSelection(p, TABLE, range), 0);
    Rect selected{};
    EXPECT_EQ(GetTableSelection(p, TABLE, &selected), 0);
    EXPECT_EQ(selected.top, 3);
    EXPECT_EQ(selected.left, 1);
    EXPECT_EQ(selected.height, 1);
    EXPECT_EQ(selected.width, 3);
    // A new selection replaces the old one.
    EXPECT_EQ(SetTableSelection(p, TABLE, MakeRect(4, 1, 1, 3)), 0);
    EXPECT_EQ(GetTableSelection(p, TABLE, &selected), 0);
    EXPECT_EQ(selected.top, 4);
    // The table has four rows, so a selection at row 5 is refused.
    EXPECT_LT(SetTableSelection(p, TABLE, MakeRect(5, 1, 1, 3)), 0);

    // First the whole table is filled with dots, then the two by two block from row 2, column 2
    // with x. Read row by row that gives "...", ".xx", ".xx", "...", the text the grid is compared
    // with.
    EXPECT_EQ(FillTableCellRange(p, TABLE, MakeRect(1, 1, 4, 3), "."), 0);
    EXPECT_EQ(FillTableCellRange(p, TABLE, MakeRect(2, 2, 2, 2), "x"), 0);
    std::string grid;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 3; ++c) grid += Cell(p, TABLE, c, r);
    EXPECT_EQ(grid, "....xx.xx...");
    // Rows 4 to 5 of a table with four rows: the range is refused as a whole, and the part that
    // does lie inside stays as it was.
    EXPECT_LT(FillTableCellRange(p, TABLE, MakeRect(4, 2, 2, 2), "y"), 0);
    EXPECT_EQ(Cell(p, TABLE, 2, 4), ".");
}

TEST_F(UserInterface, DeletingTableRows)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    // Index and count pick consecutive rows counted from 1: {2, 2} removes rows 2 and 3 and leaves
    // 1, 4 and 5. {4, 3} would reach row 6 of 5 and deletes nothing, not even the rows that exist.
    struct Case {
        int index, count;
        int result;
        const char *left;  // first cells of the rows that stay
    } cases[] = {
        {2, 2, 0, "1 4 5 "},
        {1, 5, 0, ""},
        {5, 1, 0, "1 2 3 4 "},
        {1, 1, 0, "2 3 4 5 "},
        {4, 3, kUiFailed, "1 2 3 4 5 "},
        {0, 1, kUiFailed, "1 2 3 4 5 "},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        int rows = 0;
        GetNumTableRows(p, TABLE, &rows);
        // Empties what the case before left, so each case starts from the rows 1 to 5. The call is
        // skipped for an empty table, where a count of 0 would be asked for.
        if (rows > 0) DeleteTableRows(p, TABLE, 1, rows);
        for (int r = 1; r <= 5; ++r) {
            InsertTableRows(p, TABLE, -1, 1, -1);
            SetTableCellVal(p, TABLE, MakePoint(1, r), std::to_string(r).c_str());
        }
        EXPECT_EQ(DeleteTableRows(p, TABLE, cases[i].index, cases[i].count), cases[i].result);
        GetNumTableRows(p, TABLE, &rows);
        std::string left;
        for (int r = 1; r <= rows; ++r) left += Cell(p, TABLE, 1, r) + " ";
        EXPECT_EQ(left, cases[i].left);
    }
}

// A load puts its rows in place in one swap: the view shows them once the loop has turned,
// and the caller is left with the rows the table had.
TEST_F(UserInterface, SwappingTableRows)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    for (int r = 1; r <= 5; ++r) {
        InsertTableRows(p, TABLE, -1, 1, -1);
        SetTableCellVal(p, TABLE, MakePoint(1, r), ("old" + std::to_string(r)).c_str());
    }
    // Row 5 is chosen because the new rows end at 3. A selection carried over the swap would point
    // past the end of the table.
    EXPECT_EQ(SetTableSelection(p, TABLE, MakeRect(5, 1, 1, 3)), 0);
    auto *view = static_cast<QTableView *>(testkit::Widget(p, TABLE));
    ASSERT_EQ(view->model()->rowCount(), 5);

    // Two columns against the table's three. A refused swap has to leave both sides alone, which
    // the two checks after these calls confirm: the store still has its row and the table still
    // has "old5".
    TableStore wrong(2);
    wrong.insertRows(0, 1);
    EXPECT_EQ(SwapTableRows(p, TABLE, &wrong), kUiFailed);
    EXPECT_EQ(SwapTableRows(p, TABLE, nullptr), kUiFailed);
    EXPECT_EQ(SwapTableRows(p, TEXT_LABEL, &wrong), kUiBadHandle);
    EXPECT_EQ(wrong.rows(), 1);
    EXPECT_EQ(Cell(p, TABLE, 1, 5), "old5");

    TableStore rows(3);
    for (int r = 0; r < 3; ++r) {
        const std::string text = "new" + std::to_string(r + 1);
        // The views point into text, which dies at the end of this pass, so the store must keep
        // the characters itself; the reads of "new3" after the loop depend on that.
        const std::string_view cells[] = {text, "b", "c"};
        rows.appendRow(cells, 3);
    }
    EXPECT_EQ(SwapTableRows(p, TABLE, &rows), 0);
    int n = 0;
    GetNumTableRows(p, TABLE, &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Cell(p, TABLE, 1, 3), "new3");
    EXPECT_EQ(Cell(p, TABLE, 3, 1), "c");
    // The two sides have changed places, so the caller's store now holds the five former rows. The
    // store counts from 0 and takes the row first: cell(4, 0) is what the table calls column 1,
    // row 5.
    ASSERT_EQ(rows.rows(), 5);
    EXPECT_EQ(rows.cell(4, 0), "old5");

    // The table functions see the new rows at once, but the view learns of them through a posted
    // event. Until that has run, the model may still answer with the old rows.
    ASSERT_TRUE(testkit::RunPosted());
    EXPECT_EQ(view->model()->rowCount(), 3);
    EXPECT_EQ(view->model()->index(2, 0).data().toString(), "new3");
    // The rows selected before belong to the rows swapped out.
    Rect selected{};
    EXPECT_EQ(GetTableSelection(p, TABLE, &selected), 0);
    // A height of 0 is how an empty selection reads; the call itself still succeeds.
    EXPECT_EQ(selected.height, 0);
}

// The row numbers handed to the watch, in the order heard. It is emptied before each case and
// lives outside the test because HearRows is a plain function and cannot capture anything.
std::vector<int> rowsHeard;

void HearRows(int firstRow)
{
    rowsHeard.push_back(firstRow);
}

// The watch hears, once the change is published, from which row the table may differ.
TEST_F(UserInterface, TableWatchHearsTheFirstChangedRow)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    EXPECT_EQ(WatchTable(p, TEXT_LABEL, HearRows), kUiBadHandle);
    ASSERT_EQ(WatchTable(p, TABLE, HearRows), 0);
    // Each round makes two changes, a new row and a cell in it. With the table empty, append(3)
    // makes six changes before the loop turns, and the watch is still to hear a single number.
    const auto append = [&](int n) {
        for (int i = 0; i < n; ++i) {
            int rows = 0;
            GetNumTableRows(p, TABLE, &rows);
            InsertTableRows(p, TABLE, -1, 1, -1);
            SetTableCellVal(p, TABLE, MakePoint(1, rows + 1), "new");
        }
    };
    // Three columns like the table, so the swap is accepted. Its two rows are what the cells
    // filled after it fall into.
    TableStore other(3);
    other.insertRows(0, 2);
    // The cases share one table and must stay in this order. Appending brings it to 3, 4 and then
    // 5 rows, row 5 is deleted, and the swap leaves 2 rows for the fill. When several changes fall
    // together the lowest row counts: row 3 written and row 5 appended give 3. Deleting and
    // swapping report row 1, and moving the selection reports nothing.
    const struct {
        const char *what;
        std::function<void()> act;
        std::vector<int> heard;
    } cases[] = {
        {"three rows appended", [&] { append(3); }, {1}},
        {"one more", [&] { append(1); }, {4}},
        {"a cell of row 2", [&] { SetTableCellVal(p, TABLE, MakePoint(2, 2), "x"); }, {2}},
        {"a cell of row 3 and a row appended",
         [&] {
             SetTableCellVal(p, TABLE, MakePoint(1, 3), "y");
             append(1);
         },
         {3}},
        {"the selection moved", [&] { SetTableSelection(p, TABLE, MakeRect(1, 1, 1, 3)); }, {}},
        {"the last row deleted", [&] { DeleteTableRows(p, TABLE, 5, 1); }, {1}},
        {"rows swapped in", [&] { SwapTableRows(p, TABLE, &other); }, {1}},
        {"cells filled", [&] { FillTableCellRange(p, TABLE, MakeRect(2, 1, 1, 3), "z"); }, {2}},
        {"nothing", [] {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rowsHeard.clear();
        c.act();
        // The report goes out from the event loop. The record has to be read after this, or a
        // change would look unheard and turn up in the next case.
        ASSERT_TRUE(testkit::RunPosted());
        EXPECT_EQ(rowsHeard, c.heard);
    }
    // Takes the watch off again, so later changes to the table no longer write into rowsHeard.
    WatchTable(p, TABLE, nullptr);
}

// Gives the text of the extra column for a row counted from 1. The text lives in one static buffer
// that the next call overwrites, so a caller has to use or copy it before asking again. A colour
// of -1 means none of its own; here row 1 alone is red.
const char *RowCell(int row, int *color)
{
    static char text[16];
    std::snprintf(text, sizeof text, "x%d", row);
    *color = row == 1 ? 0xFF0000 : -1;
    return text;
}

TEST_F(UserInterface, ExtraColumnIsShownOnlyAndUtf8TextsKeepTheirSigns)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    for (int r = 1; r <= 2; ++r) {
        InsertTableRows(p, TABLE, -1, 1, -1);
        SetTableCellVal(p, TABLE, MakePoint(3, r), "c");
    }
    // The extra column is computed by the function when shown and not stored. The view therefore
    // has four columns while the store and the cell functions still know three, and reading column
    // 4 fails.
    ASSERT_EQ(SetTableExtraColumn(p, TABLE, "Result", RowCell), 0);
    ASSERT_TRUE(testkit::RunPosted());
    QAbstractItemModel *model = static_cast<QTableView *>(testkit::Widget(p, TABLE))->model();
    ASSERT_EQ(model->columnCount(), 4);
    EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), "Result");
    EXPECT_EQ(model->index(1, 3).data().toString(), "x2");
    // The model counts from 0, so index(0, 3) is row 1 in the extra column. For row 2 the role has
    // to stay unset, not hold some default colour, so that the view uses its normal one.
    EXPECT_EQ(model->index(0, 3).data(Qt::ForegroundRole).value<QColor>(), QColor(0xFF0000));
    EXPECT_FALSE(model->index(1, 3).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(model->index(1, 2).data().toString(), "c");
    EXPECT_EQ(GetTableStore(p, TABLE)->columns(), 3) << "the store keeps its columns";
    char text[16] = "";
    EXPECT_LT(GetTableCellVal(p, TABLE, MakePoint(4, 1), text), 0);
    // A null function removes the column again, and the view falls back to the three stored ones.
    ASSERT_EQ(SetTableExtraColumn(p, TABLE, "", nullptr), 0);
    EXPECT_EQ(model->columnCount(), 3);

    // The literal is split before the 5 because a hex escape takes in all hex digits that follow:
    // written in one piece, \xB15 would be read as a single character.
    testkit::TypeText(p, TEXT_FIELD,
                      "4.7 k\xCE\xA9 \xC2\xB1"
                      "5");
    char utf8[32];
    EXPECT_EQ(GetCtrlTextUtf8(p, TEXT_FIELD, utf8, sizeof utf8), 0);
    EXPECT_STREQ(utf8, "4.7 k\xCE\xA9 \xC2\xB1"
                       "5");
    // GetCtrlVal delivers Latin-1. The plus-minus sign has a place there and shrinks from two
    // bytes to one, \xB1, while the omega has none and becomes a question mark.
    char latin1[32];
    GetCtrlVal(p, TEXT_FIELD, latin1);
    EXPECT_STREQ(latin1, "4.7 k? \xB1"
                         "5")
        << "Latin-1 has no omega";
}

// ---- Timers and callbacks ----

TEST_F(UserInterface, TimerTicksUntilDisabled)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    SetCtrlAttribute(p, TIMER, ATTR_INTERVAL, 0.05);
    SetCtrlAttribute(p, TIMER, ATTR_ENABLED, 1);
    // Waits for a number of ticks instead of a fixed time, so a slow machine only takes longer.
    // Three are asked for because one tick would also come from a timer that fires once.
    EXPECT_TRUE(testkit::PumpUntil([&] { return Count('c', p, TIMER, EVENT_TIMER_TICK) >= 3; }, 3000));
    SetCtrlAttribute(p, TIMER, ATTR_ENABLED, 0);
    const size_t ticked = calls.size();
    // A timer still running at 50 ms would have come due at least three times during this, so an
    // unchanged record means that it really stopped.
    PumpTicks(50, 4);
    EXPECT_EQ(calls.size(), ticked);
    for (const Call &c : calls) {
        EXPECT_EQ(c.kind, 'c');
        EXPECT_EQ(c.control, TIMER);
        EXPECT_EQ(c.event, EVENT_TIMER_TICK);
        EXPECT_EQ(c.data, nullptr);
    }
}

TEST_F(UserInterface, CommitReachesTheControlCallback)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    int valueInCallback = -1;
    // Reads the control from inside its own callback, so the new value has to be stored before the
    // callback is made. The button is left out and keeps the -1 its case expects.
    onControl = [&](int panel, int control, int) {
        if (control != BUTTON) GetCtrlVal(panel, control, &valueInCallback);
    };
    // The second commit of RADIO starts from the state the first one left, hence 1 and then 0.
    // Typing into NUMBER must cause no call of its own: typing and committing together are allowed
    // exactly one.
    struct Case {
        int control;
        std::function<void()> act;
        int value;
    } cases[] = {
        {BUTTON, [&] { testkit::Commit(p, BUTTON); }, -1},
        {RADIO, [&] { testkit::Commit(p, RADIO); }, 1},
        {RADIO, [&] { testkit::Commit(p, RADIO); }, 0},
        {NUMBER,
         [&] {
             testkit::Type(p, NUMBER, "17");
             testkit::Commit(p, NUMBER);
         },
         17},
        {RING, [&] { testkit::Choose(p, RING, 2); }, 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        calls.clear();
        valueInCallback = -1;
        cases[i].act();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, 'c');
        EXPECT_EQ(calls[0].panel, p);
        EXPECT_EQ(calls[0].control, cases[i].control);
        EXPECT_EQ(calls[0].event, EVENT_COMMIT);
        EXPECT_EQ(valueInCallback, cases[i].value);
    }
}

TEST_F(UserInterface, ClosingAWindowAsksThePanelCallback)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    ASSERT_EQ(DisplayPanel(p), 0);
    QWidget *window = testkit::Widget(p, TEXT_LABEL)->window();
    ASSERT_TRUE(window->isVisible());
    // The callback that answers does nothing but record, so the window must still be there
    // afterwards. Closing is a question put to the program, which hides the panel itself if it
    // agrees.
    testkit::ClosePanelWindow(p);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, 'p');
    EXPECT_EQ(calls[0].panel, p);
    EXPECT_EQ(calls[0].event, EVENT_CLOSE);
    EXPECT_TRUE(window->isVisible()) << "only the panel callback may hide it";
    EXPECT_EQ(HidePanel(p), 0);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(UserInterface, MenuItemCallbackGetsBarItemAndPanel)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    const int bar = GetPanelMenuBar(p);
    testkit::ChooseMenuItem(bar, ITEM_TWO);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, 'm');
    EXPECT_EQ(calls[0].menuBar, bar);
    EXPECT_EQ(calls[0].control, ITEM_TWO);
    EXPECT_EQ(calls[0].data, nullptr);
    EXPECT_EQ(calls[0].panel, p);
}

// A callback that waits in a modal popup while a timer keeps ticking: the ticks wait until
// it has returned.
TEST_F(UserInterface, CallbacksRunOneAtATime)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    // Plays the user for as long as it is in scope: it records each message popup and calls
    // onMessage while the popup is open. It has to exist before the commit below, which opens the
    // popup.
    testkit::Operator op;
    // Keeps the event loop turning while the popup waits, long enough for the 20 ms timer to come
    // due at least four times inside the button's callback.
    op.onMessage = [](const testkit::Message &) { PumpTicks(20, 5); };
    onControl = [&](int, int control, int) {
        if (control == BUTTON) MessagePopup("Busy", "The timer ticks meanwhile.");
    };
    SetCtrlAttribute(p, TIMER, ATTR_INTERVAL, 0.02);
    SetCtrlAttribute(p, TIMER, ATTR_ENABLED, 1);
    testkit::Commit(p, BUTTON);
    ASSERT_EQ(op.messages.size(), 1u);
    ASSERT_FALSE(calls.empty());
    // An entry is made when a callback begins, so the button comes first although its callback
    // returned much later than the first tick came due.
    EXPECT_EQ(calls[0].control, BUTTON);
    // Ticks held back must not silence the timer for good: it goes on once the button's callback
    // has returned.
    EXPECT_TRUE(testkit::PumpUntil([&] { return Count('c', p, TIMER, EVENT_TIMER_TICK) >= 2; }, 2000));
    SetCtrlAttribute(p, TIMER, ATTR_ENABLED, 0);
    for (const Call &c : calls) EXPECT_FALSE(c.nested) << "a callback ran inside another";
}

// Calls posted in a callback run after it has returned, from the event loop, in order.
TEST_F(UserInterface, DeferredCallsRunLaterOneAtATime)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    // Static, because the posted calls read them after the hook that posted them has returned. The
    // hook, having no captures, can name them for the same reason.
    static int first = 1, second = 2;
    onControl = [](int, int, int) {
        EXPECT_EQ(PostDeferredCall(DeferredEvent, &first), 0);
        EXPECT_EQ(PostDeferredCall(DeferredEvent, &second), 0);
    };
    testkit::Commit(p, BUTTON);
    // Only the button's own call so far: posting does not run anything, even though the callback
    // has already returned. The loop has to turn first.
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(testkit::PumpUntil([] { return calls.size() == 3; }, 2000));
    EXPECT_EQ(calls[1].kind, 'd');
    EXPECT_EQ(calls[1].control, 1);
    EXPECT_EQ(calls[2].control, 2);
    for (const Call &c : calls) EXPECT_FALSE(c.nested) << "a callback ran inside another";
    EXPECT_EQ(PostDeferredCall(nullptr, nullptr), kUiFailed);
}

// A tick held back while another callback runs is dropped when that callback stops the
// timer or discards its panel.
TEST_F(UserInterface, HeldBackTickOfAStoppedTimerIsDropped)
{
    struct Case {
        const char *what;
        std::function<void(int ticking)> stop;
    } cases[] = {
        {"timer disabled", [](int ticking) { SetCtrlAttribute(ticking, TIMER, ATTR_ENABLED, 0); }},
        {"panel discarded", [](int ticking) { DiscardPanel(ticking); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        // Two panels from one resource: one runs the long callback and the other owns the timer.
        // The ticking panel can then be discarded without pulling away the panel whose callback is
        // still at work.
        const int busy = Load(kControlsPanel);
        const int ticking = Load(kControlsPanel);
        ASSERT_GT(busy, 0);
        ASSERT_GT(ticking, 0);
        testkit::Operator op;
        // With a 20 ms timer at least three ticks come due here, while the popup is still open and
        // before the timer is stopped. These are the ones that must be dropped.
        op.onMessage = [](const testkit::Message &) { PumpTicks(20, 4); };
        onControl = [&](int, int control, int) {
            if (control != BUTTON) return;
            MessagePopup("Busy", "The timer ticks meanwhile.");
            c.stop(ticking);
        };
        SetCtrlAttribute(ticking, TIMER, ATTR_INTERVAL, 0.02);
        SetCtrlAttribute(ticking, TIMER, ATTR_ENABLED, 1);
        testkit::Commit(busy, BUTTON);
        // The callback has returned, so any tick still held back would be delivered now. Without
        // this turn of the loop the count of 0 would prove nothing.
        PumpTicks(20, 4);
        EXPECT_EQ(Count('c', ticking, TIMER, EVENT_TIMER_TICK), 0);
        EXPECT_EQ(Count('c', busy, BUTTON, EVENT_COMMIT), 1);
        SetCtrlAttribute(ticking, TIMER, ATTR_ENABLED, 0);
        // The hook refers to op, ticking and c of this pass, which end with it, so it must not be
        // left in place for the next one.
        onControl = nullptr;
    }
}

// A long callback (a load, a print) brings the window up to date as it goes, so values
// it sets after its first 30 ms are on screen before it returns.
TEST_F(UserInterface, LongCallbackShowsWhatItSets)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    ASSERT_EQ(DisplayPanel(p), 0);
    QWidget *label = testkit::Widget(p, TEXT_LABEL);
    QWidget *bar = testkit::Widget(p, PROGRESS);
    // A window that was just displayed may have no picture yet, and comparing empty images would
    // say nothing about the updates.
    ASSERT_TRUE(testkit::PumpUntil([&] { return !Painted(label).isNull(); }, 2000));
    std::vector<QImage> labels, bars;
    // The callback's own work is played by sleeping: each step takes at least 60 ms, more
    // than the 30 ms after which the window is brought up to date, however slow the machine.
    rt::Dispatch([&] {
        // The state before the first change. The pictures that follow are compared with their
        // forerunner, and no event loop is turned in between, so a difference can come only from
        // painting done by the setting calls themselves.
        labels.push_back(Painted(label));
        bars.push_back(Painted(bar));
        for (const char *text : {"11111111", "WWWWWWWW", "1.1.1.1."}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            SetCtrlVal(p, TEXT_LABEL, text);
            labels.push_back(Painted(label));
        }
        // The step from 30 to 31 is small on purpose: a change of a single percent has to reach
        // the screen as well.
        for (double percent : {30.0, 31.0, 90.0}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            SetCtrlVal(p, PROGRESS, percent);
            bars.push_back(Painted(bar));
        }
    });
    for (size_t i = 1; i < labels.size(); ++i) EXPECT_NE(labels[i], labels[i - 1]) << "label text " << i;
    for (size_t i = 1; i < bars.size(); ++i) EXPECT_NE(bars[i], bars[i - 1]) << "progress " << i;
}

// A label on screen that is set 100 times a second shows its newest text within the text
// period and changes on screen at a readable rate; the program reads back the newest text.
TEST_F(UserInterface, LiveTextsChangeOnScreenAtAReadableRate)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    ASSERT_EQ(DisplayPanel(p), 0);
    auto *label = static_cast<QLabel *>(testkit::Widget(p, TEXT_LABEL));
    ASSERT_TRUE(testkit::PumpUntil([&] { return label->isVisible(); }, 2000));
    int changes = 0;
    QString shown = label->text();
    QElapsedTimer clock;
    clock.start();
    int sets = 0;
    while (clock.elapsed() < 500) {
        const std::string text = "value " + std::to_string(++sets);
        // Each text is set in a callback of its own, as a live display would do it, so the rate is
        // held down across callbacks and not just inside one.
        rt::Dispatch([&] { SetCtrlVal(p, TEXT_LABEL, text.c_str()); });
        // The program must read what it set last, even while the widget still shows an older text
        // that waits to be replaced.
        EXPECT_EQ(Text(p, TEXT_LABEL), text);
        // The condition is never met, so this simply runs the event loop for 10 ms; that gives the
        // roughly 100 sets a second.
        testkit::PumpUntil([&] { return false; }, 10);
        if (label->text() != shown) {
            shown = label->text();
            ++changes;
        }
    }
    const std::string last = "value " + std::to_string(sets);
    // Counting stops with the loop, but the last text may still be waiting. It has to appear
    // without another set to push it.
    EXPECT_TRUE(testkit::PumpUntil([&] { return label->text().toStdString() == last; }, 500));
    // 20 changes a second at most: 10 in half a second, with room for the edges.
    EXPECT_LE(changes, 13) << "after " << sets << " sets";
    // The lower limit catches a display that holds every text back until the sets stop.
    EXPECT_GE(changes, 2);
}

// A text that waits its turn is shown at once when the callback asks for it: the view's
// follow-up adds its texts to the live display's paint rather than one of its own.
TEST_F(UserInterface, ShowChangesNowShowsTheTextThatWaitsItsTurn)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    ASSERT_EQ(DisplayPanel(p), 0);
    auto *label = static_cast<QLabel *>(testkit::Widget(p, TEXT_LABEL));
    ASSERT_TRUE(testkit::PumpUntil([&] { return label->isVisible(); }, 2000));
    // The first text is shown and starts the waiting period, so the second one, set right after
    // it, is held back. Without this call the second text might go straight to the label.
    rt::Dispatch([&] { SetCtrlVal(p, TEXT_LABEL, "first"); });
    rt::Dispatch([&] {
        SetCtrlVal(p, TEXT_LABEL, "second");
        EXPECT_NE(label->text(), "second") << "waits its turn";
        ShowChangesNow();
        EXPECT_EQ(label->text(), "second");
    });
    // Nothing is left to show later.
    testkit::PumpUntil([] { return false; }, 80);
    EXPECT_EQ(label->text(), "second");
}

// A new text costs a label one paint, whether it takes the focus or its text can be
// selected: QLabel alone would build a text document for such a label while painting it,
// which asks for a second paint. A selection shown is QLabel's to paint, highlighted.
TEST_F(UserInterface, ALabelIsPaintedOncePerNewText)
{
    const struct {
        const char *name;
        Qt::FocusPolicy focus;
        Qt::TextInteractionFlags flags;
        bool selected;
    } cases[] = {
        {"plain", Qt::NoFocus, Qt::NoTextInteraction, false},
        {"takes the focus", Qt::StrongFocus, Qt::LinksAccessibleByMouse, false},
        {"selectable by the mouse", Qt::NoFocus, Qt::TextSelectableByMouse, false},
        {"selectable, taking the focus", Qt::StrongFocus, Qt::TextSelectableByMouse, false},
        {"selectable, with a selection", Qt::NoFocus, Qt::TextSelectableByMouse, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int p = Load(kControlsPanel);
        ASSERT_GT(p, 0);
        auto *label = static_cast<QLabel *>(testkit::Widget(p, TEXT_LABEL));
        label->setFocusPolicy(c.focus);
        label->setTextInteractionFlags(c.flags);
        // Called after the focus policy and the text flags of the case are set, and before the
        // panel is shown and painted.
        rt::PlainLabelPainter::WatchLabel(label);
        ASSERT_EQ(DisplayPanel(p), 0);
        ASSERT_TRUE(testkit::PumpUntil([&] { return !Painted(label).isNull(); }, 2000));
        // A first text and an idle loop get the layout and the first paints out of the way, so the
        // count below belongs to one new text alone.
        SetCtrlVal(p, TEXT_LABEL, "WWWW WWWW");
        if (c.selected) label->setSelection(0, 4);
        ASSERT_TRUE(testkit::PumpUntilIdle(2000));
        {
            // Counts from here until the end of the block, so the paint made for the screen
            // picture further down is not included.
            const testkit::EventCount paints(label, QEvent::Paint);
            SetCtrlVal(p, TEXT_LABEL, "1.000 nF");
            if (c.selected) label->setSelection(0, 3);
            ASSERT_TRUE(testkit::PumpUntil([&] { return paints.count() > 0; }, 2000));
            // Waiting for the first paint is not enough: a second one asked for during it would
            // come later, and the count has to include it.
            ASSERT_TRUE(testkit::PumpUntilIdle(2000));
            // With a selection shown, QLabel does the painting itself and the number of paints is
            // left open.
            if (!c.selected) {
                EXPECT_EQ(paints.count(), 1);
            }
        }
        const QColor highlight = label->palette().color(QPalette::Highlight);
        // Looks on screen for the highlight colour. It has to be there for the label with a
        // selection and absent from all the others, which also shows that their text was not drawn
        // as selected.
        EXPECT_EQ(HasColour(Painted(label), highlight.rgb()), c.selected);
    }
}

// A label that changes faster than it is drawn keeps its size, so that a new text does not
// lay the window out again; a longer text still shows whole, in any font, and resizing the
// window lets the layout place the label afresh.
TEST_F(UserInterface, FastLabelShowsEveryTextWholeAndFollowsTheWindow)
{
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    ASSERT_EQ(DisplayPanel(p), 0);
    auto *label = static_cast<QLabel *>(testkit::Widget(p, TEXT_LABEL));
    ASSERT_TRUE(testkit::PumpUntil([&] { return label->isVisible(); }, 2000));
    // The limit that the resource and the layout gave the label, kept to see that it comes back at
    // the end.
    const QSize before = label->minimumSize();
    const auto setFast = [&](const std::string &text) {
        // Two texts in a row: the second one waits its turn, as at a meter's frame rate.
        rt::Dispatch([&] { SetCtrlVal(p, TEXT_LABEL, "x"); });
        rt::Dispatch([&] { SetCtrlVal(p, TEXT_LABEL, text.c_str()); });
        return testkit::PumpUntil([&] { return label->text().toStdString() == text; }, 1000);
    };
    ASSERT_TRUE(setFast("1.000"));
    // Equal minimum and maximum sizes fix the label, and a fixed label does not ask the layout for
    // room when its text changes.
    EXPECT_EQ(label->minimumSize(), label->maximumSize()) << "kept at one size";

    // The lines of a text need the room of the widest one, not of all of them in a row.
    const QString line(12, 'W');
    // Three lines of twelve W each. The label has to be as wide as one line and stay narrower than
    // two set side by side, which would show that the line breaks were overlooked in measuring.
    ASSERT_TRUE(setFast((line + "\n" + line + "\n" + line).toStdString()));
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(line));
    EXPECT_LT(label->width(), label->fontMetrics().horizontalAdvance(line + line));

    // A larger font measures every character afresh.
    QFont larger = label->font();
    // Qt gives a point size of -1 for a font that was set in pixels, and three times that would be
    // no usable size.
    ASSERT_GT(larger.pointSize(), 0);
    larger.setPointSize(larger.pointSize() * 3);
    label->setFont(larger);
    const std::string digits = "8888.8888 8888";
    ASSERT_TRUE(setFast(digits));
    // Measured with the larger font itself. Widths remembered from the smaller font would leave
    // the label about three times too narrow.
    EXPECT_GE(label->contentsRect().width(), QFontMetrics(larger).horizontalAdvance(QString::fromStdString(digits)))
        << "the text shows whole in the larger font";

    const std::string wide(60, 'W');
    ASSERT_TRUE(setFast(wide));
    // The text is set, but the layout needs some turns of the event loop to give the label its new
    // width.
    testkit::PumpUntil([] { return false; }, 50);
    EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(QString::fromStdString(wide)))
        << "the longer text shows whole";

    QWidget *window = label->window();
    // The kept size is meant for a window that stays as it is. After a resize the label must have
    // its former limits again, or the layout could not move with the window.
    window->resize(window->width() + 40, window->height() + 10);
    EXPECT_EQ(label->minimumSize(), before) << "resizing lets go of the kept size";
}

TEST_F(UserInterface, EventLoopRunsUntilQuit)
{
    EXPECT_NE(InitRunTime(0, nullptr, 0), 0);
    const int p = Load(kControlsPanel);
    ASSERT_GT(p, 0);
    int ticks = 0;
    onControl = [&](int panel, int control, int event) {
        // The count goes up for timer ticks alone, because the terms before it are checked first.
        // At the third tick the timer is stopped before the loop is told to end, so no fourth tick
        // spoils the count after it.
        if (control == TIMER && event == EVENT_TIMER_TICK && ++ticks == 3) {
            SetCtrlAttribute(panel, TIMER, ATTR_ENABLED, 0);
            QuitUserInterface(0);
        }
    };
    SetCtrlAttribute(p, TIMER, ATTR_INTERVAL, 0.02);
    SetCtrlAttribute(p, TIMER, ATTR_ENABLED, 1);
    // A loop that never ends would fail the test rather than hang it. The guard goes with the
    // test: left running, it would end a later test's event loop.
    QTimer guard;
    guard.setSingleShot(true);
    // Ending with 99 makes RunUserInterface return something other than the expected 0, so a loop
    // that had to be stopped by the guard shows up as a failure.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(5000);
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_EQ(ticks, 3);
}

// Start-up is timed from outside by a loop that ends once the panels on screen are painted.
TEST_F(UserInterface, EventLoopEndsOncePanelsArePaintedWhenAsked)
{
    const int owner = Load(kControlsPanel);
    const int popup = Load(kPagePanel);
    ASSERT_GT(owner, 0);
    ASSERT_GT(popup, 0);
    DisplayPanel(owner);
    InstallPopup(popup);
    // Starts counting after the panels are displayed and before the loop runs, so the loop itself
    // has to do the painting that is counted at the end.
    const testkit::EventCount painted(testkit::Widget(owner, TEXT_LABEL)->window(), QEvent::Paint);
    // Asks the layer to leave the event loop by itself once the panels are painted. TearDown
    // removes it again.
    setenv("OMBREL_EXIT_WHEN_SHOWN", "1", 1);
    QTimer stuck;
    // Ends a loop that would not stop by itself; the code 99 then fails the check of the result.
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    stuck.start(5000);
    EXPECT_EQ(RunUserInterface(), 0);
    EXPECT_GE(painted.count(), 1);
}

TEST_F(UserInterface, PanelsAndPopupsShowAtOnce)
{
    const int owner = Load(kControlsPanel);
    const int popup = Load(kPagePanel);
    ASSERT_GT(owner, 0);
    ASSERT_GT(popup, 0);
    QWidget *mainWindow = testkit::Widget(owner, TEXT_LABEL)->window();
    QWidget *popupWindow = testkit::Widget(popup, PAGE_HEADING)->window();
    // Loading alone shows nothing; a panel appears when it is displayed or installed as a popup.
    // The checks follow without an event loop in between, so the calls have to take effect at
    // once.
    EXPECT_FALSE(mainWindow->isVisible());
    EXPECT_EQ(DisplayPanel(owner), 0);
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_EQ(InstallPopup(popup), 0);
    EXPECT_TRUE(popupWindow->isVisible());
    EXPECT_TRUE(popupWindow->isModal());
    // With 0 the popup on top is taken down, and the owner's window stays. When no popup is left,
    // the same call is an error.
    EXPECT_EQ(RemovePopup(0), 0);
    EXPECT_FALSE(popupWindow->isVisible());
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_LT(RemovePopup(0), 0);
    EXPECT_EQ(HidePanel(owner), 0);
    EXPECT_FALSE(mainWindow->isVisible());
    EXPECT_EQ(DiscardPanel(popup), 0);
    // The panel is gone and its handle is dead for the panel and for its controls alike. It is
    // still listed for TearDown, whose second discard does no harm.
    EXPECT_EQ(DisplayPanel(popup), kUiBadHandle);
    EXPECT_EQ(SetCtrlVal(popup, PAGE_HEADING, "gone"), kUiBadHandle);
}

// ---- Popups ----

TEST_F(UserInterface, MessagePopupShowsTitleAndText)
{
    testkit::Operator op;
    EXPECT_EQ(MessagePopup("File Open Error", "Can't open file."), 0);
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "File Open Error");
    EXPECT_EQ(op.messages[0].text, "Can't open file.");
}

TEST_F(UserInterface, FileSelectPopupStoresTheChosenPath)
{
    const std::string existing = Write("data.csv", "x");
    const std::string fresh = Path("new.csv");
    // Whether the chosen file exists decides between the two results; the name alone does not. An
    // empty answer is the user cancelling: the result is 0 and the caller's buffer is not touched.
    struct Case {
        std::string answer;
        int result;
        std::string path;
    } cases[] = {
        {existing, kFileExistingSelected, existing},
        {fresh, kFileNewSelected, fresh},
        {"", 0, "keep"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        testkit::Operator op;
        // The answer has to be queued before the popup opens, since the call returns only after
        // the popup was answered.
        op.files.push_back(cases[i].answer);
        char path[260] = "keep";
        EXPECT_EQ(FileSelectPopup("/tmp", "Untitled.csv", "*.csv", "Save data", kFileSelectSave, 0, 0, 1, 1, path),
                  cases[i].result);
        EXPECT_EQ(std::string(path), cases[i].path);
        ASSERT_EQ(op.fileRequests.size(), 1u);
        EXPECT_EQ(op.fileRequests[0].directory, "/tmp");
        EXPECT_EQ(op.fileRequests[0].defaultName, "Untitled.csv");
        EXPECT_EQ(op.fileRequests[0].filter, "*.csv");
        EXPECT_EQ(op.fileRequests[0].title, "Save data");
        EXPECT_EQ(op.fileRequests[0].buttonLabel, kFileSelectSave);
        EXPECT_TRUE(op.messages.empty());
    }
}

TEST_F(UserInterface, FileSelectPathTooLongForTheBuffer)
{
    testkit::Operator op;
    op.files.push_back("/tmp/a/path/much/longer/than/sixteen.csv");
    // Holds 15 characters and the terminator. A longer path is not cut, because a shortened path
    // would name another file: the user gets a message, the call fails and the buffer keeps its
    // content.
    char path[16] = "keep";
    EXPECT_LT(FileSelectPopup("/tmp", "Untitled.csv", "*.csv", "Open", kFileSelectOpen, 0, 0, 1, 0, path), 0);
    EXPECT_STREQ(path, "keep");
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "File Select Error");
    // A path that fits exactly, with its terminating zero.
    op.files.push_back("/tmp/fifteen.ab");
    // "/tmp/fifteen.ab" is 15 characters, so with its zero it fills the 16 bytes to the last.
    EXPECT_GT(FileSelectPopup("/tmp", "", "*", "Open", kFileSelectOpen, 0, 0, 1, 0, path), 0);
    EXPECT_STREQ(path, "/tmp/fifteen.ab");
}

// ---- Printing ----

int PdfPages(const std::string &pdf)
{
    // Gives -1 when pdfinfo reports no page count, as for a file that is missing or not finished
    // yet. The tests use this to tell whether a print job is still open.
    const std::string info = Shell("pdfinfo '" + pdf + "' 2>&1");
    std::smatch m;
    static const std::regex pages("Pages:\\s+(\\d+)");
    return std::regex_search(info, m, pages) ? std::stoi(m[1]) : -1;
}

std::string PdfText(const std::string &pdf, int page)
{
    const std::string n = std::to_string(page);
    // The same number for first and last page limits the text to one page, and the dash sends it
    // to standard output. Text found this way was printed as text, not as a picture of the panel.
    return Shell("pdftotext -layout -f " + n + " -l " + n + " '" + pdf + "' - 2>&1");
}

TEST_F(UserInterface, PrintCancelledInTheDialog)
{
    const int page = Load(kPagePanel);
    ASSERT_GT(page, 0);
    testkit::Operator op;
    // No answer is queued for the print dialog, which counts as cancelling it. The last argument
    // of 1 asks for the dialog, and with it for a new job; 0 adds a page to the job already open.
    EXPECT_EQ(PrintPanel(page, "", 1, 0, 1), kPrintCancelled);
    EXPECT_EQ(op.printDialogs, 1);
}

TEST_F(UserInterface, PrintsOnePagePerCallAsVectorText)
{
    const int page = Load(kPagePanel);
    ASSERT_GT(page, 0);
    testkit::Operator op;
    const std::string pdf = Path("report.pdf");
    op.prints.push_back({true, pdf});
    SetPrintAttributeEx(ATTR_PRINT_FIT_PAGE, 1);
    ConfigurePrinter("", 1, -1, -1, 1);
    for (int n = 1; n <= 3; ++n) {
        SetCtrlVal(page, PAGE_HEADING, ("Heading of page " + std::to_string(n)).c_str());
        SetTableCellVal(page, PAGE_TABLE, MakePoint(2, 3), ("cell" + std::to_string(n * 111)).c_str());
        SetCtrlVal(page, PAGE_CORNER, ("Corner" + std::to_string(n)).c_str());
        // Only the first page opens a job and asks the user; the other two join it. The one queued
        // answer is therefore enough, and the texts changed before each call show that a page is
        // printed as it looks at that moment.
        EXPECT_EQ(PrintPanel(page, "", 1, 0, n == 1 ? 1 : 0), 0);
    }
    // The file is complete only when the job has ended, so this has to come before anything reads
    // it.
    testkit::FinishPrintJob();
    EXPECT_EQ(op.printDialogs, 1);
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_EQ(PdfPages(pdf), 3);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const std::string text = PdfText(pdf, n);
        EXPECT_NE(text.find("Heading of page " + std::to_string(n)), std::string::npos) << text;
        EXPECT_NE(text.find("cell" + std::to_string(n * 111)), std::string::npos) << text;
        EXPECT_NE(text.find("Corner" + std::to_string(n)), std::string::npos) << text;
    }
}

// Fitted to the page, the panel spans the page's width; unfitted, it keeps its size on
// screen (pixels at the screen's resolution, printed in points of 1/72 inch).
TEST_F(UserInterface, PrintedPanelScale)
{
    const int page = Load(kPagePanel);
    ASSERT_GT(page, 0);
    QWidget *panel = testkit::Widget(page, PAGE_HEADING)->window();
    SetCtrlVal(page, PAGE_HEADING, "LeftWord");
    SetCtrlVal(page, PAGE_CORNER, "RightWord");
    // The panel's width on paper when printed unfitted. A panel 960 pixels wide at 96 dots per
    // inch would be 960 * 72 / 96 = 720 points.
    const double screenPoints = panel->width() * 72.0 / panel->logicalDpiX();
    static const std::regex pageSize("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\"");
    static const std::regex word(
        "xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)<");
    // Two prints of the same panel, first fitted and then at its own size, each into its own file
    // and with its own dialog answer.
    for (int fit : {1, 0}) {
        SCOPED_TRACE(fit);
        testkit::Operator op;
        const std::string pdf = Path("fit" + std::to_string(fit) + ".pdf");
        op.prints.push_back({true, pdf});
        SetPrintAttributeEx(ATTR_PRINT_FIT_PAGE, fit);
        ASSERT_EQ(PrintPanel(page, "", 1, 0, 1), 0);
        testkit::FinishPrintJob();
        const std::string boxes = Shell("pdftotext -bbox '" + pdf + "' - 2>&1");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(boxes, m, pageSize)) << boxes;
        const double width = std::stod(m[1]), height = std::stod(m[2]);
        double left = -1, right = -1, bottom = -1;
        for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it) {
            const std::smatch &w = *it;
            // The left edge of one word and the right edge of the other mark the panel's extent on
            // paper, since they stand at opposite sides of it.
            if (w[5] == "LeftWord") left = std::stod(w[1]);
            if (w[5] == "RightWord") {
                right = std::stod(w[3]);
                bottom = std::stod(w[4]);
            }
        }
        ASSERT_GE(left, 0) << boxes;
        ASSERT_GT(right, left) << boxes;
        EXPECT_LE(right, width);
        EXPECT_LE(bottom, height);
        if (fit) {
            // Fitted, the words have to begin in the first tenth of the page and end in the last.
            // The tenths leave room for the page margins.
            EXPECT_LT(left, 0.1 * width);
            EXPECT_GT(right, 0.9 * width);
        } else {
            // The words stand at the panel's two edges.
            EXPECT_NEAR(right - left, screenPoints, 0.03 * screenPoints);
        }
    }
}

// Unfitted, one pixel on screen is 72/dpi points on paper, so the printed words stand apart
// as their places on the panel do: the label's text, and the text of two cells of the grid.
TEST_F(UserInterface, PrintedTextStandsWhereThePanelShowsIt)
{
    const int page = Load(kPagePanel);
    ASSERT_GT(page, 0);
    SetCtrlVal(page, PAGE_HEADING, "Heading");
    SetTableCellVal(page, PAGE_TABLE, MakePoint(1, 1), "TopLeft");
    SetTableCellVal(page, PAGE_TABLE, MakePoint(2, 3), "Lower");
    testkit::Operator op;
    const std::string pdf = Path("places.pdf");
    op.prints.push_back({true, pdf});
    SetPrintAttributeEx(ATTR_PRINT_FIT_PAGE, 0);
    ASSERT_EQ(PrintPanel(page, "", 1, 0, 1), 0);
    testkit::FinishPrintJob();

    // Where each printed word begins, by its text. The three words must be found before the map is
    // used, because reading a missing one with [] would quietly give the point 0, 0.
    std::map<std::string, QPointF> printed;
    const std::string boxes = Shell("pdftotext -bbox '" + pdf + "' - 2>&1");
    static const std::regex word("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"[0-9.]+\" yMax=\"[0-9.]+\">([^<]*)<");
    for (auto it = std::sregex_iterator(boxes.begin(), boxes.end(), word); it != std::sregex_iterator(); ++it)
        printed[(*it)[3]] = QPointF(std::stod((*it)[1]), std::stod((*it)[2]));
    for (const char *w : {"Heading", "TopLeft", "Lower"}) ASSERT_EQ(printed.count(w), 1u) << w << " in\n" << boxes;

    QWidget *label = testkit::Widget(page, PAGE_HEADING);
    auto *table = static_cast<QTableView *>(testkit::Widget(page, PAGE_TABLE));
    QWidget *panel = label->window();
    const double points = 72.0 / panel->logicalDpiX();
    // Qt's item views indent a cell's text by the focus frame margin plus one pixel, so the
    // expected place of the text has to be moved in by the same amount.
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const QPoint heading = label->mapTo(panel, label->contentsRect().topLeft());
    const QPoint first = table->viewport()->mapTo(panel, QPoint(table->columnViewportPosition(0) + margin, 0));
    // Distances between words are compared, not places on the page, so the page margin drops out.
    // The allowance of 0.75 points is one pixel at 96 dots per inch.
    EXPECT_NEAR(printed["TopLeft"].x() - printed["Heading"].x(), (first.x() - heading.x()) * points, 0.75);
    // "Lower" stands in column 2 and row 3, "TopLeft" in column 1 and row 1. They are one column
    // width apart across and the height of two rows apart downwards.
    EXPECT_NEAR(printed["Lower"].x() - printed["TopLeft"].x(), table->columnWidth(0) * points, 0.75);
    EXPECT_NEAR(printed["Lower"].y() - printed["TopLeft"].y(),
                (table->rowViewportPosition(2) - table->rowViewportPosition(0)) * points, 0.75);
    // Below the header, in the first row.
    const int rowTop = table->viewport()->mapTo(panel, QPoint(0, 0)).y();
    EXPECT_GT(printed["TopLeft"].y() - printed["Heading"].y(), (rowTop - heading.y()) * points);
    EXPECT_LT(printed["TopLeft"].y() - printed["Heading"].y(), (rowTop + table->rowHeight(0) - heading.y()) * points);
}

TEST_F(UserInterface, PrintJobEndsWhenTheCallbackReturns)
{
    const int page = Load(kPagePanel);
    ASSERT_GT(page, 0);
    testkit::Operator op;
    const std::string pdf = Path("callback.pdf");
    op.prints.push_back({true, pdf});
    // Runs its body as the layer runs a callback. Both pages go into one job, and the job ends
    // with the callback, so the file can be counted right after it without FinishPrintJob.
    rt::Dispatch([&] {
        EXPECT_EQ(PrintPanel(page, "", 1, 0, 1), 0);
        EXPECT_EQ(PrintPanel(page, "", 1, 0, 0), 0);
        EXPECT_STREQ(GetPrintErrorString(), "");
    });
    EXPECT_EQ(PdfPages(pdf), 2);
    // A later page has no job to go to: it fails instead of opening one without a dialog.
    EXPECT_EQ(PrintPanel(page, "", 1, 0, 0), kUiFailed);
    EXPECT_NE(std::string(GetPrintErrorString()).find("No print job is open"), std::string::npos);
    EXPECT_EQ(op.printDialogs, 1);
    EXPECT_EQ(PdfPages(pdf), 2);
}

// A job printed a page per deferred call stays open through other callbacks between the
// pages, and ends when the last page's call returns; EndPrintJob ends it at once.
struct PageCall {
    int panel = 0;
    // Starts at 1, which is neither the 0 of success nor the result of a failed print, so the test
    // can wait until the deferred call has put its own result here.
    int result = 1;
};

// Prints one more page into the open job; the last argument is 0, so it fails if the job has ended
// in the meantime. The PageCall must outlive the posting, since it is read and written when the
// loop gets to it.
void PrintPageLater(void *data)
{
    auto *call = static_cast<PageCall *>(data);
    call->result = PrintPanel(call->panel, "", 1, 0, 0);
}

TEST_F(UserInterface, PrintJobGoesOnInADeferredCall)
{
    const int page = Load(kPagePanel);
    ASSERT_GT(page, 0);
    testkit::Operator op;
    const std::string pdf = Path("slices.pdf");
    op.prints.push_back({true, pdf});
    PageCall second{page};
    rt::Dispatch([&] {
        EXPECT_EQ(PrintPanel(page, "", 1, 0, 1), 0);
        PostDeferredCall(PrintPageLater, &second);
    });
    // An empty callback between the two pages. Its return must not be taken for the end of the
    // job, because a deferred call is still waiting to print.
    rt::Dispatch([] {});
    EXPECT_EQ(PdfPages(pdf), -1) << "the job ended before its second page";
    ASSERT_TRUE(testkit::PumpUntil([&] { return second.result != 1; }, 2000));
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(PdfPages(pdf), 2);

    const std::string ended = Path("ended.pdf");
    op.prints.push_back({true, ended});
    // Filled in while the callback is still running, so a count of 1 shows that EndPrintJob itself
    // finished the file and not the return of the callback.
    int pagesAtEnd = -1;
    rt::Dispatch([&] {
        EXPECT_EQ(PrintPanel(page, "", 1, 0, 1), 0);
        EXPECT_EQ(EndPrintJob(), 0);
        pagesAtEnd = PdfPages(ended);
        EXPECT_EQ(PrintPanel(page, "", 1, 0, 0), kUiFailed);
    });
    EXPECT_EQ(pagesAtEnd, 1);
}

TEST_F(UserInterface, PrintThatCannotStartFailsAndSaysWhy)
{
    const int page = Load(kPagePanel);
    ASSERT_GT(page, 0);
    // Each case answers the dialog with a destination that cannot be printed to. The reason given
    // has to contain the path and the cause; for the empty path the first of these is met by any
    // text.
    const struct {
        const char *what;
        std::string path;
        const char *reason;
    } cases[] = {
        {"folder missing", Path("missing/report.pdf"), "No such file or directory"},
        {"path is a folder", dir_.path().toStdString(), "directory"},
        {"no file chosen", "", "No printer and no file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        testkit::Operator op;
        op.prints.push_back({true, c.path});
        EXPECT_EQ(PrintPanel(page, "", 1, 0, 1), kUiFailed);
        const std::string why = GetPrintErrorString();
        EXPECT_NE(why.find(c.path), std::string::npos) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // A job that could not start must not count as open: the next page fails too, without
        // asking the user a second time.
        EXPECT_EQ(PrintPanel(page, "", 1, 0, 0), kUiFailed);
        EXPECT_EQ(op.printDialogs, 1);
    }
    // The folder that is missing must not be created on the way to the failure.
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

// ---- Date, time and directory ----

TEST_F(UserInterface, DateAndTimeTexts)
{
    // Taken before the call and compared with the date after it as well, so the test holds even
    // when midnight passes in between.
    const std::string before = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    const std::string date = DateStr();
    EXPECT_TRUE(std::regex_match(date, std::regex("\\d{4}-\\d{2}-\\d{2}"))) << date;
    EXPECT_TRUE(date == before || date == QDate::currentDate().toString("yyyy-MM-dd").toStdString());

    const std::string time = TimeStr();
    ASSERT_TRUE(std::regex_match(time, std::regex("\\d{2}:\\d{2}:\\d{2}"))) << time;
    const QTime read = QTime::fromString(QString::fromStdString(time), "hh:mm:ss");
    ASSERT_TRUE(read.isValid());
    const int apart = std::abs(read.secsTo(QTime::currentTime()));
    // The text may be up to two seconds old. Across midnight the distance wraps: from 23:59:59 to
    // 00:00:01 the two times of day are 86398 seconds apart, which is 86400 - 2.
    EXPECT_TRUE(apart <= 2 || apart >= 86398) << time;
}

TEST_F(UserInterface, ProjectDirIsTheProgramsDirectory)
{
    char dir[4096];
    ASSERT_EQ(GetProjectDir(dir), 0);
    // On Linux this link leads to the running program's file, which gives the expected folder
    // without asking the layer. No slash may stand at the end, so that callers can add one with a
    // file name.
    const std::string expected = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(std::string(dir), expected);
    EXPECT_NE(dir[std::strlen(dir) - 1], '/');
    // Too small for the path. In contrast to the file popup, which keeps the caller's text, a
    // failure here leaves an empty string, so that a caller who ignores the result does not use
    // half a path.
    char small[4] = "abc";
    EXPECT_LT(GetProjectDir(small), 0);
    EXPECT_STREQ(small, "");
}

}  // namespace
