// Contract tests of the toolbar kit: a fourteen-item toolbar on a panel with a menu bar,
// whose buttons run the menu items' callbacks; dimming by position, separators included;
// pictures that cannot be read; light grey made the toolbar's background.
#include <gtest/gtest.h>

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/testkit.h"
#include "runtime/toolbar.h"
#include "runtime/userint.h"

namespace {

// The panelId that LoadPanel looks for among the panels of toolbar.ui.
constexpr int kHostPanel = 20;
constexpr int HOST_LABEL = 2;

// The arguments of one menu callback, kept so that a press of a button and a choice of its menu
// item can be compared field by field.
struct MenuCall {
    int menuBar, item;
    void *data;
    int panel;
};
// Global because the callback is a plain function with no fixture to reach. SetUp empties it, and
// tests empty it again before a press they count.
std::vector<MenuCall> menuCalls;

void ToolbarMenu(int menuBar, int item, void *data, int panel)
{
    menuCalls.push_back({menuBar, item, data, panel});
}

// LoadPanel looks callbacks up by this name and refuses a panel that names one not registered, or
// one registered as another type.
const CallbackEntry kCallbacks[] = {{"ToolbarMenu", nullptr, nullptr, ToolbarMenu}};

// The toolbar the tests build: buttons and separators at positions 1 to 14.
struct Item {
    int kind;
    const char *description;
    int menuItem;
};
// Position p is kItems[p - 1]: the separators stand at 4, 6, 9 and 13, and position 10 is "Start",
// which runs menu item 16. The tests below use these numbers directly, so a change here must be
// carried to them.
const Item kItems[] = {
    {kToolbarCommandButton, "New", 3},    {kToolbarCommandButton, "Open", 4},
    {kToolbarCommandButton, "Save", 5},   {kToolbarSeparator, "", 0},
    {kToolbarCommandButton, "Print", 7},  {kToolbarSeparator, "", 0},
    {kToolbarCommandButton, "Setup", 11}, {kToolbarCommandButton, "Interval", 13},
    {kToolbarSeparator, "", 0},           {kToolbarCommandButton, "Start", 16},
    {kToolbarCommandButton, "Stop", 17},  {kToolbarCommandButton, "Manual", 20},
    {kToolbarSeparator, "", 0},           {kToolbarCommandButton, "About", 24},
};
constexpr int kItemCount = static_cast<int>(std::size(kItems));

// A PCX picture of 8-bit palette indices: 128-byte header, each index as a run of one, and
// the 256-colour palette at the end.
std::string Pcx(int width, int height, const std::vector<uint8_t> &indices, const std::vector<uint32_t> &palette)
{
    std::string file(128, '\0');
    // Stores a 16-bit number low byte first, so 4 becomes the bytes 04 00.
    auto word = [&](size_t at, int value) {
        file[at] = static_cast<char>(value & 0xFF);
        file[at + 1] = static_cast<char>(value >> 8);
    };
    file[0] = 0x0A;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    // The header holds the last column and row, not the size: a picture 4 wide stores 3.
    word(8, width - 1);
    word(10, height - 1);
    file[65] = 1;
    // A stored row has an even number of bytes: width 4 stays 4, width 3 becomes 4, and the extra
    // byte is written as index 0 below.
    const int bytesPerLine = width + (width & 1);
    word(66, bytesPerLine);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < bytesPerLine; ++x) {
            // The two top bits mark a run and the low bits give its length, here 1. Writing each
            // index as a run keeps one of 0xC0 or more from being taken for a run mark.
            file += '\xC1';
            file += static_cast<char>(x < width ? indices[static_cast<size_t>(y * width + x)] : 0);
        }
    file += '\x0C';
    for (int i = 0; i < 256; ++i) {
        // Colours beyond the given palette are black, so the palette is 768 bytes long whatever
        // its input. A 4 x 2 picture comes to 128 + 16 + 1 + 768 = 913 bytes.
        const uint32_t rgb = i < static_cast<int>(palette.size()) ? palette[static_cast<size_t>(i)] : 0;
        file += static_cast<char>(rgb >> 16);
        file += static_cast<char>((rgb >> 8) & 0xFF);
        file += static_cast<char>(rgb & 0xFF);
    }
    return file;
}

// A 4 x 2 chequer of light grey and red.
const std::vector<uint8_t> kChequer = {0, 1, 0, 1, 1, 0, 1, 0};
// Index 0 is the exact grey that LoadPicture clears and index 1 a colour it must leave alone.
const std::vector<uint32_t> kGreyRed = {0xC0C0C0, 0xFF0000};

// Gives each test its own panel, menu bar, picture and temporary directory. GoogleTest makes a new
// fixture object per test, so toolbars_ starts empty; Build adds to it and TearDown discards what
// is listed.
class Toolbar : public testing::Test {
protected:
    // Runs before the first SetUp, as loading the panel already needs the callback to be
    // registered.
    static void SetUpTestSuite() { RegisterCallbacks(kCallbacks, std::size(kCallbacks)); }

    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        menuCalls.clear();
        // Found beside this source file, not from the working directory. LoadPanel would take a
        // relative path from the program's directory.
        const std::string ui = (std::filesystem::path(__FILE__).parent_path() / "testdata" / "toolbar.ui").string();
        panel_ = LoadPanel(0, ui.c_str(), kHostPanel);
        ASSERT_GT(panel_, 0);
        bar_ = GetPanelMenuBar(panel_);
        ASSERT_GT(bar_, 0);
        picture_ = Write("icon.pcx", Pcx(4, 2, kChequer, kGreyRed));
    }

    void TearDown() override
    {
        // Toolbars go before the panel, the order the kit asks for. A test may have discarded its
        // toolbar already; the second discard then returns an error, which is ignored here.
        for (int toolbar : toolbars_) Toolbar_Discard(toolbar);
        DiscardPanel(panel_);
    }

    std::string Write(const std::string &name, const std::string &bytes) const
    {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        // The temporary stream is closed at the end of this statement, so the whole file is
        // written before the path is handed on. Binary mode keeps the picture's bytes unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Builds the fourteen items as the program does; picture(position) names each
    // button's file.
    int Build(int conform = 1, const std::function<std::string(int)> &picture = {})
    {
        int toolbar = 0;
        if (Toolbar_New(panel_, bar_, "", 0, 0, conform, 1, &toolbar) < 0) return 0;
        // Listed before any item goes in, so that TearDown removes the toolbar whatever happens
        // next.
        toolbars_.push_back(toolbar);
        for (int position = 1; position <= kItemCount; ++position) {
            const Item &item = kItems[position - 1];
            const bool button = item.kind == kToolbarCommandButton;
            // picture is asked about buttons alone; without it they all share picture_. The string
            // is a local so that its c_str() stays valid through the call below.
            const std::string file = !button ? "" : picture ? picture(position) : picture_;
            // Position 0 appends, so after each call the new item stands at the loop's position.
            // Results are not checked here; PositionsCountSeparators checks what came of them.
            Toolbar_InsertItem(toolbar, 0, item.kind, 1, button ? item.description : nullptr,
                               button ? kToolbarMenuCallback : kToolbarNoCallback, item.menuItem, nullptr, nullptr,
                               button ? file.c_str() : nullptr);
        }
        // Leaves the buttons with autoRaise off, unlike a new toolbar's style 2;
        // NullToolbarDoesNothing relies on that.
        Toolbar_SetAttribute(toolbar, kToolbarButtonStyle, 1);
        Toolbar_Display(toolbar);
        return toolbar;
    }

    // LoadPanel turns the panel into a window of its own, so the window of one of its controls is
    // the panel.
    QWidget *Host() const { return testkit::Widget(panel_, HOST_LABEL)->window(); }

    QTemporaryDir dir_;
    int panel_ = 0;
    int bar_ = 0;
    std::string picture_;
    std::vector<int> toolbars_;
};

// Null for a separator, whose widget is not a tool button, as well as for an unknown toolbar or
// position.
QToolButton *Button(int toolbar, int position)
{
    QAction *action = rt::ToolbarItemAction(toolbar, position);
    QToolBar *bar = rt::ToolbarWidget(toolbar);
    return action && bar ? qobject_cast<QToolButton *>(bar->widgetForAction(action)) : nullptr;
}

TEST_F(Toolbar, PositionsCountSeparators)
{
    const int toolbar = Build();
    ASSERT_GT(toolbar, 0);
    for (int position = 1; position <= kItemCount; ++position) {
        SCOPED_TRACE(position);
        const Item &item = kItems[position - 1];
        QAction *action = rt::ToolbarItemAction(toolbar, position);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->isSeparator(), item.kind == kToolbarSeparator);
        if (item.kind == kToolbarCommandButton) {
            ASSERT_NE(Button(toolbar, position), nullptr);
            EXPECT_EQ(action->toolTip().toStdString(), item.description);
            EXPECT_FALSE(action->icon().isNull());
        }
    }
    // Fourteen items make 15 the first position out of range; dimming it must report an error, not
    // pass silently.
    EXPECT_EQ(rt::ToolbarItemAction(toolbar, kItemCount + 1), nullptr);
    EXPECT_LT(Toolbar_DimItem(toolbar, kItemCount + 1, 1), 0);
}

TEST_F(Toolbar, ButtonRunsItsMenuItemAsChoosingItDoes)
{
    const int toolbar = Build();
    ASSERT_GT(toolbar, 0);
    for (int position = 1; position <= kItemCount; ++position) {
        const Item &item = kItems[position - 1];
        if (item.kind != kToolbarCommandButton) continue;
        SCOPED_TRACE(position);
        menuCalls.clear();
        EXPECT_TRUE(testkit::PressToolbarButton(toolbar, position));
        // The second record comes from the menu, so menuCalls[0] is the button's call and
        // menuCalls[1] the one it has to equal, data pointer included.
        testkit::ChooseMenuItem(bar_, item.menuItem);
        ASSERT_EQ(menuCalls.size(), 2u);
        EXPECT_EQ(menuCalls[0].menuBar, bar_);
        EXPECT_EQ(menuCalls[0].item, item.menuItem);
        EXPECT_EQ(menuCalls[0].panel, panel_);
        EXPECT_EQ(menuCalls[0].menuBar, menuCalls[1].menuBar);
        EXPECT_EQ(menuCalls[0].item, menuCalls[1].item);
        EXPECT_EQ(menuCalls[0].data, menuCalls[1].data);
        EXPECT_EQ(menuCalls[0].panel, menuCalls[1].panel);
    }
    // Separators are not buttons.
    menuCalls.clear();
    EXPECT_FALSE(testkit::PressToolbarButton(toolbar, 4));
    EXPECT_TRUE(menuCalls.empty());
}

TEST_F(Toolbar, DimmedButtonCannotBePressed)
{
    const int toolbar = Build();
    ASSERT_GT(toolbar, 0);
    // Positions 10 to 12 follow the separator at 9, so a count that left separators out would dim
    // other buttons than these.
    for (int position : {8, 10, 11, 12}) EXPECT_EQ(Toolbar_DimItem(toolbar, position, 1), 0);
    for (int position = 1; position <= kItemCount; ++position) {
        SCOPED_TRACE(position);
        const bool dimmed = position == 8 || (position >= 10 && position <= 12);
        EXPECT_EQ(testkit::ToolbarItemDimmed(toolbar, position), dimmed);
        // Comes after the dimmed check, so that separators are checked as well, while pressing is
        // left to buttons.
        if (kItems[position - 1].kind != kToolbarCommandButton) continue;
        menuCalls.clear();
        EXPECT_EQ(testkit::PressToolbarButton(toolbar, position), !dimmed);
        EXPECT_EQ(menuCalls.size(), dimmed ? 0u : 1u);
    }
    // The button's dimming is its own: the menu item still works, and the other way round.
    menuCalls.clear();
    // Item 16 belongs to the dimmed button at position 10 and still runs from the menu.
    testkit::ChooseMenuItem(bar_, 16);
    EXPECT_EQ(menuCalls.size(), 1u);
    // Menu item 3 is the one behind button 1. CallMenuItem does not ask whether the menu action is
    // enabled, so the press adds a second call to the one from item 16.
    SetMenuBarAttribute(bar_, 3, ATTR_DIMMED, 1);
    EXPECT_TRUE(testkit::PressToolbarButton(toolbar, 1));
    EXPECT_EQ(menuCalls.size(), 2u);

    EXPECT_EQ(Toolbar_DimItem(toolbar, 10, 0), 0);
    menuCalls.clear();
    EXPECT_TRUE(testkit::PressToolbarButton(toolbar, 10));
    ASSERT_EQ(menuCalls.size(), 1u);
    EXPECT_EQ(menuCalls[0].item, 16);
}

TEST_F(Toolbar, DimmingASeparatorChangesNothing)
{
    const int toolbar = Build();
    ASSERT_GT(toolbar, 0);
    for (int position : {4, 6, 9, 13}) {
        SCOPED_TRACE(position);
        EXPECT_GE(Toolbar_DimItem(toolbar, position, 1), 0);
        EXPECT_FALSE(testkit::ToolbarItemDimmed(toolbar, position));
        // The neighbours are checked too, so a dim that slipped by one place would show.
        EXPECT_FALSE(testkit::ToolbarItemDimmed(toolbar, position - 1));
        EXPECT_FALSE(testkit::ToolbarItemDimmed(toolbar, position + 1));
    }
    // Position 5 lies between two of the separators dimmed above.
    EXPECT_TRUE(testkit::PressToolbarButton(toolbar, 5));
}

TEST_F(Toolbar, NullToolbarDoesNothing)
{
    const int toolbar = Build();
    ASSERT_GT(toolbar, 0);
    EXPECT_EQ(Toolbar_DimItem(0, 1, 1), 0);
    EXPECT_EQ(Toolbar_Discard(0), 0);
    Toolbar_Display(0);
    Toolbar_SetAttribute(0, kToolbarButtonStyle, 2);
    // Adding to the null toolbar fails, where dimming or discarding it returns 0.
    EXPECT_LT(Toolbar_InsertItem(0, 0, kToolbarCommandButton, 1, "Ghost", kToolbarMenuCallback, 3, nullptr, nullptr,
                                 picture_.c_str()),
              0);
    // The real toolbar is untouched.
    for (int position = 1; position <= kItemCount; ++position)
        EXPECT_FALSE(testkit::ToolbarItemDimmed(toolbar, position));
    EXPECT_EQ(rt::ToolbarItemAction(toolbar, kItemCount + 1), nullptr);
    // The style 2 set on toolbar 0 above must not have reached this toolbar, which Build left at
    // style 1.
    EXPECT_FALSE(Button(toolbar, 1)->autoRaise());
}

// A button whose picture cannot be read keeps its place and shows its description.
TEST_F(Toolbar, UnreadablePictureKeepsThePosition)
{
    // Named but not written, so opening it fails; the next two files open and fail in the decoder
    // instead.
    const std::string missing = (std::filesystem::path(dir_.path().toStdString()) / "absent.pcx").string();
    const std::string malformed = Write("malformed.pcx", "this is not a picture at all, nor 128 bytes long");
    // 140 bytes hold the header and 12 bytes of runs, six of the eight pixels, and no palette.
    const std::string truncated = Write("truncated.pcx", Pcx(4, 2, kChequer, kGreyRed).substr(0, 140));
    testing::internal::CaptureStderr();
    const int toolbar = Build(1, [&](int position) {
        return position == 2 ? missing : position == 5 ? malformed : position == 7 ? truncated : picture_;
    });
    // Ends the capture before the first assertion, so that a failing one cannot leave stderr
    // captured.
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_GT(toolbar, 0);
    for (const std::string &path : {missing, malformed, truncated})
        EXPECT_NE(said.find(path), std::string::npos) << said;
    for (int position = 1; position <= kItemCount; ++position) {
        SCOPED_TRACE(position);
        const Item &item = kItems[position - 1];
        ASSERT_NE(rt::ToolbarItemAction(toolbar, position), nullptr);
        if (item.kind != kToolbarCommandButton) continue;
        QToolButton *button = Button(toolbar, position);
        ASSERT_NE(button, nullptr);
        const bool unreadable = position == 2 || position == 5 || position == 7;
        // Icons must be missing at the three bad positions and present at the others.
        EXPECT_EQ(button->icon().isNull(), unreadable);
        if (unreadable) {
            EXPECT_EQ(button->text().toStdString(), item.description);
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
        }
    }
    // Later positions still name the same buttons.
    Toolbar_DimItem(toolbar, 10, 1);
    // Three failed pictures stand before position 10, and it must still be "Start".
    EXPECT_EQ(rt::ToolbarItemAction(toolbar, 10)->toolTip(), "Start");
    EXPECT_FALSE(testkit::PressToolbarButton(toolbar, 10));
    EXPECT_TRUE(testkit::PressToolbarButton(toolbar, 2));
    // One call in all: the press of the dimmed button recorded nothing, and button 2 ran item 4
    // without a picture.
    ASSERT_EQ(menuCalls.size(), 1u);
    EXPECT_EQ(menuCalls[0].item, 4);
}

TEST_F(Toolbar, LightGreyTakesTheBackground)
{
    // The same bytes as picture_, so the file name alone makes the difference in the third case.
    const std::string ico = Write("picture.ico", Pcx(4, 2, kChequer, kGreyRed));
    struct Case {
        int conform;
        std::string file;
        bool greyClear;
    } cases[] = {{1, picture_, true}, {0, picture_, false}, {1, ico, false}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const int toolbar = Build(cases[i].conform, [&](int) { return cases[i].file; });
        ASSERT_GT(toolbar, 0);
        // Asked for at the picture's own size, so that no scaling blends the colours and pixels
        // can be compared exactly.
        const QImage icon = rt::ToolbarItemAction(toolbar, 1)->icon().pixmap(QSize(4, 2)).toImage();
        ASSERT_EQ(icon.size(), QSize(4, 2));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
                const QRgb pixel = icon.pixel(x, y);
                // Red has to stay opaque in all three cases. For x = 0, y = 1 the index is
                // kChequer[4], which is 1, so that pixel is red.
                if (kChequer[static_cast<size_t>(y * 4 + x)] == 1)
                    EXPECT_EQ(pixel, qRgba(0xFF, 0, 0, 0xFF));
                else if (cases[i].greyClear)
                    EXPECT_EQ(qAlpha(pixel), 0);
                else
                    EXPECT_EQ(pixel, qRgba(0xC0, 0xC0, 0xC0, 0xFF));
            }
        // Each round removes its own toolbar, so that they do not pile up on the panel.
        Toolbar_Discard(toolbar);
    }
}

TEST_F(Toolbar, ButtonStyle)
{
    const int toolbar = Build();
    ASSERT_GT(toolbar, 0);
    struct Case {
        int style;
        int result;
        // Cases run in order on one toolbar: the refused values 3 and 0 expect false because style
        // 1, set just before them, must still hold.
        bool raisedOnlyUnderPointer;
    } cases[] = {{2, 0, true}, {1, 0, false}, {3, kUiFailed, false}, {0, kUiFailed, false}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Toolbar_SetAttribute(toolbar, kToolbarButtonStyle, cases[i].style), cases[i].result);
        for (int position : {1, 5, 14})
            EXPECT_EQ(Button(toolbar, position)->autoRaise(), cases[i].raisedOnlyUnderPointer);
    }
    // A button added later takes the toolbar's style.
    ASSERT_EQ(Toolbar_InsertItem(toolbar, 0, kToolbarCommandButton, 1, "Later", kToolbarMenuCallback, 3, nullptr,
                                 nullptr, picture_.c_str()),
              0);
    // The new button is at position 15 and takes style 1, the last value accepted.
    EXPECT_FALSE(Button(toolbar, kItemCount + 1)->autoRaise());
}

TEST_F(Toolbar, InsertingBeforeAPosition)
{
    const int toolbar = Build();
    ASSERT_GT(toolbar, 0);
    // "Extra" takes position 2 and what stood there moves up: "Open" goes to 3 and the separator
    // from 4 to 5.
    EXPECT_EQ(Toolbar_InsertItem(toolbar, 2, kToolbarCommandButton, 1, "Extra", kToolbarMenuCallback, 24, nullptr,
                                 nullptr, picture_.c_str()),
              0);
    EXPECT_EQ(rt::ToolbarItemAction(toolbar, 1)->toolTip(), "New");
    EXPECT_EQ(rt::ToolbarItemAction(toolbar, 2)->toolTip(), "Extra");
    EXPECT_EQ(rt::ToolbarItemAction(toolbar, 3)->toolTip(), "Open");
    EXPECT_TRUE(rt::ToolbarItemAction(toolbar, 5)->isSeparator());
    // The order on screen is the order of the positions.
    QToolBar *bar = rt::ToolbarWidget(toolbar);
    // The bar's own list counts from 0, so position 2 is index 1 there.
    EXPECT_EQ(bar->actions().indexOf(rt::ToolbarItemAction(toolbar, 2)), 1);
    EXPECT_TRUE(testkit::PressToolbarButton(toolbar, 2));
    ASSERT_EQ(menuCalls.size(), 1u);
    EXPECT_EQ(menuCalls[0].item, 24);

    // Refused items are not added.
    EXPECT_LT(Toolbar_InsertItem(toolbar, kItemCount + 3, kToolbarSeparator, 1, nullptr, kToolbarNoCallback, 0, nullptr,
                                 nullptr, nullptr),
              0);
    // 7 is neither kind of item; it must be refused without leaving an action in the bar, which
    // the size check below confirms.
    EXPECT_LT(Toolbar_InsertItem(toolbar, 0, 7, 1, "Odd", kToolbarNoCallback, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rt::ToolbarItemAction(toolbar, kItemCount + 2), nullptr);
    EXPECT_EQ(bar->actions().size(), kItemCount + 1);
}

TEST_F(Toolbar, LaidBelowTheMenuBarWhenDisplayed)
{
    int toolbar = 0;
    ASSERT_EQ(Toolbar_New(panel_, bar_, "", 0, 0, 1, 1, &toolbar), 0);
    toolbars_.push_back(toolbar);
    Toolbar_InsertItem(toolbar, 0, kToolbarCommandButton, 1, "New", kToolbarMenuCallback, 3, nullptr, nullptr,
                       picture_.c_str());
    ASSERT_EQ(DisplayPanel(panel_), 0);
    QToolBar *bar = rt::ToolbarWidget(toolbar);
    ASSERT_NE(bar, nullptr);
    // Showing the panel must not show the toolbar, which stays hidden until Toolbar_Display.
    EXPECT_FALSE(bar->isVisible());
    ASSERT_EQ(Toolbar_Display(toolbar), 0);
    ASSERT_TRUE(testkit::PumpUntil([&] { return bar->isVisible(); }, 2000));
    ASSERT_TRUE(testkit::RunPosted());  // the layout it asked for
    auto *menuBar = Host()->findChild<QMenuBar *>();
    ASSERT_NE(menuBar, nullptr);
    // Both are placed within the same panel, so their geometries can be compared directly.
    EXPECT_GE(bar->geometry().top(), menuBar->geometry().bottom());
    EXPECT_LE(bar->geometry().bottom(), testkit::Widget(panel_, HOST_LABEL)->geometry().top());
    HidePanel(panel_);
}

TEST_F(Toolbar, DiscardRemovesIt)
{
    const int toolbar = Build();
    ASSERT_GT(toolbar, 0);
    ASSERT_EQ(Host()->findChildren<QToolBar *>().size(), 1);
    EXPECT_EQ(Toolbar_Discard(toolbar), 0);
    // Empty without running the event loop, as the bar is deleted at once.
    EXPECT_TRUE(Host()->findChildren<QToolBar *>().isEmpty());
    EXPECT_EQ(rt::ToolbarWidget(toolbar), nullptr);
    // A discarded handle is an error, unlike the null toolbar 0, for which the same call succeeds.
    EXPECT_LT(Toolbar_DimItem(toolbar, 1, 1), 0);
    EXPECT_FALSE(testkit::PressToolbarButton(toolbar, 1));
    EXPECT_LT(Toolbar_Discard(toolbar), 0);
}

// Discarding the panel first takes the toolbar with it; the handle then does no harm.
TEST_F(Toolbar, PanelDiscardedBeforeItsToolbar)
{
    const std::string ui = (std::filesystem::path(__FILE__).parent_path() / "testdata" / "toolbar.ui").string();
    // A second panel, so that the fixture's own is still there for TearDown. Its toolbar is not
    // put in toolbars_, as the test discards it itself.
    const int other = LoadPanel(0, ui.c_str(), kHostPanel);
    ASSERT_GT(other, 0);
    int toolbar = 0;
    ASSERT_EQ(Toolbar_New(other, GetPanelMenuBar(other), "", 0, 0, 1, 1, &toolbar), 0);
    Toolbar_InsertItem(toolbar, 0, kToolbarCommandButton, 1, "New", kToolbarMenuCallback, 3, nullptr, nullptr,
                       picture_.c_str());
    ASSERT_EQ(DiscardPanel(other), 0);
    // The first of these calls to look the handle up finds the bar gone and drops the record; the
    // later ones find no record at all.
    EXPECT_FALSE(testkit::PressToolbarButton(toolbar, 1));
    Toolbar_DimItem(toolbar, 1, 1);
    Toolbar_SetAttribute(toolbar, kToolbarButtonStyle, 2);
    Toolbar_Display(toolbar);
    Toolbar_Discard(toolbar);
    EXPECT_EQ(rt::ToolbarWidget(toolbar), nullptr);
}

}  // namespace
