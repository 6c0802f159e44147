// The toolbar kit on QToolBar, with pictures read from PCX files.
#include "runtime/toolbar.h"

#include <QAction>
#include <QBoxLayout>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <cstdio>
#include <map>
#include <vector>

#include "logging/log.h"
#include "runtime/internal.h"
#include "runtime/pcx.h"

namespace {

// One toolbar's record, reached by handle. The panel owns the bar and the bar owns the actions, so
// this struct deletes nothing; Find checks bar before the callers reach items, whose pointers die
// together with it.
struct Toolbar {
    QPointer<QToolBar> bar;  // cleared when a discarded panel takes the bar with it
    int menuBar = 0;
    bool conformColors = false;
    int style = 2;
    // Kept in the order of the bar's own actions, so position 1 is items[0] and position 14 is
    // items[13].
    std::vector<QAction *> items;  // separators included, in order
};

std::map<int, Toolbar> toolbars;
// Counts up and is not wound back by a discard, so an old handle does not come to name a later
// toolbar, and 0 stays free for the null toolbar.
int nextToolbar = 1;

// The toolbar of a handle; a toolbar whose panel was discarded before it is forgotten.
Toolbar *Find(int handle)
{
    auto it = toolbars.find(handle);
    if (it == toolbars.end()) return nullptr;
    if (!it->second.bar) {
        toolbars.erase(it);
        return nullptr;
    }
    return &it->second;
}

// The action must already be in the bar, which makes its button on insertion. A separator's widget
// is not a QToolButton, so the cast yields null and the separator is passed over.
void ApplyStyle(const Toolbar &t, QAction *action)
{
    if (auto *button = qobject_cast<QToolButton *>(t.bar->widgetForAction(action))) button->setAutoRaise(t.style == 2);
}

// Reads a PCX picture; light grey becomes transparent when the toolbar asks for it.
QPixmap LoadPicture(const QString &path, bool conformColors, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    PcxImage pcx;
    std::string error;
    if (!DecodePcx(reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<size_t>(bytes.size()), &pcx,
                   &error)) {
        *why = QString::fromStdString(error);
        return {};
    }
    QImage image(pcx.width, pcx.height, QImage::Format_ARGB32);
    // The same picture under a name ending in .ico keeps its grey even when the toolbar conforms
    // colours.
    const bool keepGrey = !conformColors || path.endsWith(".ico", Qt::CaseInsensitive);
    for (int y = 0; y < pcx.height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < pcx.width; ++x) {
            const uint32_t rgb =
                pcx.pixels[static_cast<size_t>(y) * static_cast<size_t>(pcx.width) + static_cast<size_t>(x)];
            // The match is exact: 0xC0C0C0 becomes 0, fully transparent, while 0xFF0000 becomes
            // 0xFFFF0000, opaque red, and 0xC0C0C1 would stay opaque too.
            line[x] = (rgb == 0xC0C0C0u && !keepGrey) ? 0u : (0xFF000000u | rgb);
        }
    }
    return QPixmap::fromImage(image);
}

}  // namespace

namespace rt {

QAction *ToolbarItemAction(int toolbar, int position)
{
    Toolbar *t = Find(toolbar);
    if (!t || position < 1 || position > static_cast<int>(t->items.size())) return nullptr;
    return t->items[static_cast<size_t>(position - 1)];
}

QToolBar *ToolbarWidget(int toolbar)
{
    Toolbar *t = Find(toolbar);
    return t ? t->bar : nullptr;
}

}  // namespace rt

int Toolbar_New(int parentPanel, int menuBar, const char *title, int top, int left, int conformBitmapColors, int,
                int *toolbar)
{
    QWidget *panel = rt::PanelWidget(parentPanel);
    if (!panel) return kUiBadHandle;
    auto *bar = new QToolBar(QString::fromLatin1(title ? title : ""), panel);
    bar->setObjectName("Toolbar");
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setIconSize(QSize(24, 24));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // An explicit hide keeps the bar out of sight when the panel itself is shown; Toolbar_Display
    // undoes it.
    bar->hide();
    if (auto *box = qobject_cast<QBoxLayout *>(panel->layout())) {
        // In a box layout the bar takes the first place and top and left are not used. The menu
        // bar is held apart by the layout, so index 0 is still below it.
        box->insertWidget(0, bar);
    } else {
        bar->move(left, top);
        bar->raise();
    }
    const int handle = nextToolbar++;
    toolbars[handle] = {bar, menuBar, conformBitmapColors != 0, 2, {}};
    *toolbar = handle;
    return 0;
}

int Toolbar_InsertItem(int toolbar, int position, int itemType, int active, const char *description, int callbackType,
                       int menuItem, CtrlCallbackPtr, void *, const char *imageFile)
{
    Toolbar *t = Find(toolbar);
    if (!t) return kUiBadHandle;
    if (position < 0 || position > static_cast<int>(t->items.size())) return kUiFailed;
    // With three items, position 2 gives before = items[1] and at = 1, while position 0 gives no
    // action to insert before and at = 3, the end. Both must agree, or bar and items fall out of
    // step.
    QAction *before = position == 0 ? nullptr : t->items[static_cast<size_t>(position - 1)];
    const size_t at = position == 0 ? t->items.size() : static_cast<size_t>(position - 1);

    QAction *action = nullptr;
    if (itemType == kToolbarSeparator) {
        action = t->bar->insertSeparator(before);
    } else if (itemType == kToolbarCommandButton) {
        const QString text = QString::fromLatin1(description ? description : "");
        action = new QAction(text, t->bar);
        action->setToolTip(text);
        if (imageFile && *imageFile) {
            QString why;
            const QString path = rt::ResolveFile(imageFile);
            const QPixmap picture = LoadPicture(path, t->conformColors, &why);
            if (picture.isNull())
                LogLine("toolbar", "picture %s of \"%s\" cannot be read (%s); the button shows its name",
                        path.toUtf8().constData(), text.toUtf8().constData(), why.toUtf8().constData());
            else
                action->setIcon(QIcon(picture));
        }
        if (callbackType == kToolbarMenuCallback) {
            // Copied out so that the lambda captures two numbers and not t, which points into the
            // map and may be gone when the button is pressed.
            const int bar = t->menuBar;
            QObject::connect(action, &QAction::triggered, action, [=] { rt::CallMenuItem(bar, menuItem); });
        }
        t->bar->insertAction(before, action);
        // The button exists only once insertAction has run, so its name, text style and raise
        // style are set after it.
        if (auto *button = qobject_cast<QToolButton *>(t->bar->widgetForAction(action))) {
            button->setAccessibleName(text);
            if (action->icon().isNull()) button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        }
        ApplyStyle(*t, action);
    } else {
        return kUiFailed;
    }
    // An inactive item is hidden but still enters items, so it counts as a position.
    action->setVisible(active != 0);
    t->items.insert(t->items.begin() + static_cast<std::ptrdiff_t>(at), action);
    return 0;
}

int Toolbar_SetAttribute(int toolbar, int attribute, int value)
{
    Toolbar *t = Find(toolbar);
    if (!t) return kUiBadHandle;
    if (attribute != kToolbarButtonStyle || (value != 1 && value != 2)) return kUiFailed;
    t->style = value;
    for (QAction *action : t->items) ApplyStyle(*t, action);
    return 0;
}

int Toolbar_Display(int toolbar)
{
    Toolbar *t = Find(toolbar);
    if (!t) return kUiBadHandle;
    t->bar->show();
    return 0;
}

int Toolbar_DimItem(int toolbar, int position, int dimmed)
{
    QAction *action = rt::ToolbarItemAction(toolbar, position);
    // An unknown handle and a position out of range give the same error; the null toolbar
    // succeeds.
    if (!action) return toolbar == 0 ? 0 : kUiBadHandle;
    if (!action->isSeparator()) action->setEnabled(dimmed == 0);
    return 0;
}

int Toolbar_Discard(int toolbar)
{
    Toolbar *t = Find(toolbar);
    if (!t) return toolbar == 0 ? 0 : kUiBadHandle;
    // Deletes the buttons and actions with the bar at once, so the record must go too.
    delete t->bar.data();
    toolbars.erase(toolbar);
    return 0;
}
