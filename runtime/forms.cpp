// Panels loaded from the resource file and bound to the program: each control, menu item
// and panel gets the callback its form names, checked against the program's registered
// callbacks and the panel's catalogue of required controls.
//
// A resource file is a Qt Designer form whose top-level widget holds the panels as child
// widgets. Panels, controls and menu items carry their ids and callback names as dynamic
// properties: panelId, ctrlId, menuItemId and callback. Controls are recognised by their
// widget class, or by ctrlKind where the class does not say it: "timer" (with timerInterval
// and timerEnabled), "indicator" (indicatorOn, onText, offText, onColor, offColor),
// "numeric" and "chart". A table may have stretchColumns, a selector portSelector, a text
// box oneEmptyLine, a label spokenName and a command button escapeButton. HACKING.md has
// the table of what each one means.
//
// Here the signals of the widgets (a click, an edit, a timer's tick, a window's close, a
// menu command) become the program's callbacks, each run through the dispatcher.
#include <QAction>
#include <QBoxLayout>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QUiLoader>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "line/line.h"
#include "logging/log.h"
#include "runtime/internal.h"
#include "runtime/labeltext.h"
#include "runtime/layer.h"
#include "runtime/storemodel.h"
#include "runtime/userint.h"

using rt::Announce;
using rt::CachedForm;
using rt::Control;
using rt::FindControl;
using rt::FindMenuItem;
using rt::FindPanel;
using rt::InstallDialogKeys;
using rt::layer;
using rt::MenuBar;
using rt::MenuItem;
using rt::Panel;
using rt::ShowIndicator;

namespace {

CtrlKind KindOf(QWidget *w)
{
    const QString kind = w->property("ctrlKind").toString();
    if (kind == "timer") return CtrlKind::Timer;
    if (kind == "indicator") return CtrlKind::Indicator;
    if (kind == "numeric") return CtrlKind::Numeric;
    if (kind == "chart") return CtrlKind::Chart;
    if (qobject_cast<QTableView *>(w)) return CtrlKind::Table;
    if (qobject_cast<QComboBox *>(w)) return CtrlKind::Ring;
    if (qobject_cast<QRadioButton *>(w) || qobject_cast<QCheckBox *>(w)) return CtrlKind::Toggle;
    if (qobject_cast<QPushButton *>(w)) return CtrlKind::Button;
    if (qobject_cast<QProgressBar *>(w)) return CtrlKind::Progress;
    if (qobject_cast<QPlainTextEdit *>(w)) return CtrlKind::TextBox;
    return CtrlKind::Text;
}

const char *KindName(CtrlKind kind)
{
    switch (kind) {
    case CtrlKind::Text:
        return "text";
    case CtrlKind::Numeric:
        return "numeric field";
    case CtrlKind::Table:
        return "table";
    case CtrlKind::Ring:
        return "selector";
    case CtrlKind::Toggle:
        return "radio button";
    case CtrlKind::Progress:
        return "progress indicator";
    case CtrlKind::TextBox:
        return "text box";
    case CtrlKind::Button:
        return "command button";
    case CtrlKind::Timer:
        return "timer";
    case CtrlKind::Indicator:
        return "indicator";
    case CtrlKind::Chart:
        return "chart";
    }
    return "control";
}

// A callback may wait in Dispatch while another runs, so each one looks its control up
// again when its turn comes: a panel discarded meanwhile gets no callback.
void Commit(int panel, int control, int event = EVENT_COMMIT)
{
    if (Control *c = FindControl(panel, control); !c || !c->callback) return;
    rt::Dispatch([=] {
        if (Control *c = FindControl(panel, control); c && c->callback)
            c->callback(panel, control, event, nullptr, 0, 0);
    });
}

// At most one tick of a timer waits at a time, and it is dropped if the timer was stopped
// while it waited.
void Tick(int panel, int control)
{
    Control *c = FindControl(panel, control);
    if (!c || !c->callback || c->tickPending) return;
    c->tickPending = true;
    rt::Dispatch([=] {
        Control *now = FindControl(panel, control);
        if (!now) return;
        now->tickPending = false;
        if (now->timer->isActive() && now->callback) now->callback(panel, control, EVENT_TIMER_TICK, nullptr, 0, 0);
    });
}

// Closing a panel's window never closes it by itself: the panel's callback decides.
class CloseFilter : public QObject {
public:
    CloseFilter(int panel, QObject *parent) : QObject(parent), panel_(panel) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
        event->ignore();
        const int handle = panel_;
        rt::Dispatch([=] {
            if (Panel *p = FindPanel(handle); p && p->callback) p->callback(handle, EVENT_CLOSE, nullptr, 0, 0);
        });
        return true;
    }

private:
    int panel_;
};

bool LookUp(const QString &name, const char *what, const QString &owner, CallbackEntry *entry)
{
    auto it = layer.registry.find(name.toStdString());
    if (it == layer.registry.end()) {
        LogLine("resource", "%s names the callback \"%s\", which this program does not have",
                owner.toUtf8().constData(), name.toUtf8().constData());
        return false;
    }
    const bool fits = (std::strcmp(what, "control") == 0 && it->second.control) ||
                      (std::strcmp(what, "panel") == 0 && it->second.panel) ||
                      (std::strcmp(what, "menu") == 0 && it->second.menu);
    if (!fits) {
        LogLine("resource", "%s names \"%s\", which is not a %s callback", owner.toUtf8().constData(),
                name.toUtf8().constData(), what);
        return false;
    }
    *entry = it->second;
    return true;
}

void ConnectCommit(Panel *p, Control &c)
{
    const int panel = p->handle;
    const int id = c.id;
    QWidget *w = c.widget;
    switch (c.kind) {
    case CtrlKind::Button:
        QObject::connect(static_cast<QAbstractButton *>(w), &QAbstractButton::clicked, w, [=] { Commit(panel, id); });
        break;
    case CtrlKind::Toggle: {
        // Every way of choosing commits: a click, the keyboard, assistive technology's
        // toggle. A radio button of an exclusive set commits when it becomes the one chosen.
        auto *button = static_cast<QAbstractButton *>(w);
        QObject::connect(button, &QAbstractButton::toggled, w, [=](bool on) {
            if (on || !button->autoExclusive()) Commit(panel, id);
        });
        break;
    }
    case CtrlKind::Ring:
        QObject::connect(static_cast<QComboBox *>(w), &QComboBox::activated, w, [=] { Commit(panel, id); });
        break;
    case CtrlKind::Numeric:
    case CtrlKind::Text:
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            QObject::connect(edit, &QLineEdit::editingFinished, w, [=] { Commit(panel, id); });
            if (w->property("checkAsTyped").toBool())
                QObject::connect(edit, &QLineEdit::textEdited, w, [=] { Commit(panel, id, EVENT_VAL_CHANGED); });
        }
        break;
    case CtrlKind::Chart:
        // A chart with a callback offers to save itself from its context menu.
        if (c.callback) {
            auto *save = new QAction(QObject::tr("Save Chart As..."), w);
            w->addAction(save);
            w->setContextMenuPolicy(Qt::ActionsContextMenu);
            QObject::connect(save, &QAction::triggered, w, [=] { Commit(panel, id); });
        }
        break;
    default:
        break;
    }
}

bool BindControl(Panel *p, QWidget *w)
{
    Control c;
    c.id = w->property("ctrlId").toInt();
    c.widget = w;
    c.kind = KindOf(w);
    const QString owner = QString("control %1 (id %2) of panel %3").arg(w->objectName()).arg(c.id).arg(p->resourceId);
    if (p->controls.count(c.id)) {
        LogLine("resource", "%s repeats an id of the panel", owner.toUtf8().constData());
        return false;
    }
    const QString name = w->property("callback").toString();
    if (!name.isEmpty()) {
        CallbackEntry entry{};
        if (!LookUp(name, "control", owner, &entry)) return false;
        c.callback = entry.control;
    }
    if (c.kind == CtrlKind::Timer) {
        w->hide();
        c.timer = new QTimer(p->widget);
        const double seconds = w->property("timerInterval").toDouble();
        c.timer->setInterval(static_cast<int>(std::lround((seconds > 0 ? seconds : 1.0) * 1000)));
        const int panel = p->handle;
        const int id = c.id;
        QObject::connect(c.timer, &QTimer::timeout, c.timer, [=] { Tick(panel, id); });
        if (w->property("timerEnabled").toBool()) c.timer->start();
    }
    if (c.kind == CtrlKind::Indicator && w->property("indicatorOn").isValid())
        ShowIndicator(w, w->property("indicatorOn").toBool());
    if (c.kind == CtrlKind::Numeric) {
        auto *edit = static_cast<QLineEdit *>(w);
        // Whole numbers only, short enough that every one fits a 32-bit integer.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]{0,9}"), edit));
    }
    if (c.kind == CtrlKind::Ring && w->property("portSelector").toBool()) {
        // Each port shows the device it opens, so the operator can tell adapters apart.
        auto *combo = static_cast<QComboBox *>(w);
        for (int i = 0; i < combo->count(); ++i) {
            const int port = combo->itemText(i).section(' ', -1).toInt();
            combo->setItemData(i, port);
            combo->setItemText(i, combo->itemText(i) + "  (" + QString::fromStdString(ComDeviceName(port)) + ")");
        }
    }
    if (c.kind == CtrlKind::Ring) {
        auto *combo = static_cast<QComboBox *>(w);
        for (int i = 0; i < combo->count(); ++i)
            if (!combo->itemData(i).isValid()) combo->setItemData(i, i);
    }
    if (c.kind == CtrlKind::Progress) c.progress = static_cast<QProgressBar *>(w)->value();
    if (auto *label = qobject_cast<QLabel *>(w)) rt::PlainLabelPainter::WatchLabel(label);
    Announce(w);
    if (c.kind == CtrlKind::Table && w->property("stretchColumns").toBool())
        static_cast<QTableView *>(w)->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    auto &stored = p->controls[c.id] = c;
    ConnectCommit(p, stored);
    return true;
}

bool BindMenuBar(Panel *p)
{
    auto *bar = p->widget->findChild<QMenuBar *>();
    if (!bar) return true;
    if (auto *box = qobject_cast<QBoxLayout *>(p->widget->layout())) box->setMenuBar(bar);
    MenuBar mb;
    mb.panel = p->handle;
    const int handle = layer.nextMenuBarHandle;
    for (QAction *action : p->widget->findChildren<QAction *>()) {
        const QVariant id = action->property("menuItemId");
        if (!id.isValid()) continue;
        const QString owner = QString("menu item %1 (id %2)").arg(action->objectName()).arg(id.toInt());
        if (mb.items.count(id.toInt())) {
            LogLine("resource", "%s repeats an id of the menu bar", owner.toUtf8().constData());
            return false;
        }
        CallbackEntry entry{};
        const QString name = action->property("callback").toString();
        if (name.isEmpty() || !LookUp(name, "menu", owner, &entry)) {
            if (name.isEmpty()) LogLine("resource", "%s has no callback", owner.toUtf8().constData());
            return false;
        }
        mb.items[id.toInt()] = {action, entry.menu};
        const int item = id.toInt();
        QObject::connect(action, &QAction::triggered, action, [=] {
            if (MenuItem *m = FindMenuItem(handle, item); m && m->action->isEnabled()) rt::CallMenuItem(handle, item);
        });
    }
    layer.menuBars[handle] = std::move(mb);
    p->menuBar = handle;
    ++layer.nextMenuBarHandle;
    return true;
}

bool CheckCatalogue(const Panel *p)
{
    auto it = layer.catalogues.find(p->resourceId);
    if (it == layer.catalogues.end()) return true;
    bool ok = true;
    for (const RequiredControl &wanted : it->second) {
        auto c = p->controls.find(wanted.id);
        if (c == p->controls.end()) {
            LogLine("resource", "panel %d has no control %s (id %d)", p->resourceId, wanted.name, wanted.id);
            ok = false;
        } else if (c->second.widget->objectName() != wanted.name || c->second.kind != wanted.kind) {
            LogLine("resource", "panel %d control id %d is %s, a %s; expected %s, a %s", p->resourceId, wanted.id,
                    c->second.widget->objectName().toUtf8().constData(), KindName(c->second.kind), wanted.name,
                    KindName(wanted.kind));
            ok = false;
        }
    }
    return ok;
}

QWidget *PanelOfForm(QWidget *form, int resourceId)
{
    QWidget *found = nullptr;
    for (QWidget *child : form->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QVariant id = child->property("panelId");
        if (id.isValid() && id.toInt() == resourceId) found = child;
    }
    return found;
}

}  // namespace

namespace rt {

QString ResolveFile(const char *file)
{
    QString name = QString::fromLocal8Bit(file);
    if (QFileInfo(name).isAbsolute()) return name;
    char dir[4096];
    if (GetProgramFilesDir(dir, sizeof dir) < 0) return name;
    return QString::fromLocal8Bit(dir) + "/" + name;
}

}  // namespace rt

void RegisterCallbacks(const CallbackEntry *entries, size_t count)
{
    for (size_t i = 0; i < count; ++i) layer.registry[entries[i].name] = entries[i];
}

void RegisterPanelCatalogue(int resourceId, const RequiredControl *controls, size_t count)
{
    layer.catalogues[resourceId].assign(controls, controls + count);
}

int LoadPanel(int, const char *file, int resourceId)
{
    const QString path = rt::ResolveFile(file);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        LogLine("resource", "cannot open %s: %s", path.toUtf8().constData(), f.errorString().toUtf8().constData());
        return kUiFileNotFound;
    }
    const QByteArray bytes = f.readAll();
    QWidget *found = nullptr;
    if (layer.cachedForm.form && layer.cachedForm.path == path && layer.cachedForm.bytes == bytes)
        found = PanelOfForm(layer.cachedForm.form.get(), resourceId);
    if (!found) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        // The forms use Qt's own widgets only. QUiLoader would load every designer plugin
        // installed on the machine as it is made (one brings in all of Qt Quick): tens of
        // milliseconds at each start, and a broken plugin could stop the program.
        const QStringList libraryPaths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({});
        QUiLoader loader;
        QCoreApplication::setLibraryPaths(libraryPaths);
        std::unique_ptr<QWidget> form(loader.load(&buffer));
        if (!form) {
            LogLine("resource", "%s: %s", path.toUtf8().constData(), loader.errorString().toUtf8().constData());
            return kUiBadResource;
        }
        layer.cachedForm = {path, bytes, std::move(form)};
        found = PanelOfForm(layer.cachedForm.form.get(), resourceId);
        // What is left of the form goes with the application, never in the layer's static
        // destructor after it: a label with a mnemonic would release a shortcut of an
        // application that is gone.
        static QCoreApplication *dropsWith = nullptr;
        if (dropsWith != QCoreApplication::instance()) {
            dropsWith = QCoreApplication::instance();
            qAddPostRoutine([] { layer.cachedForm = CachedForm{}; });
        }
    }
    if (!found) {
        LogLine("resource", "%s has no panel %d", path.toUtf8().constData(), resourceId);
        return kUiBadResource;
    }

    auto p = std::make_unique<Panel>();
    p->handle = layer.nextPanelHandle;
    p->resourceId = resourceId;
    p->widget = found;
    found->hide();
    found->setParent(nullptr, Qt::Window);
    std::unique_ptr<QWidget> owner(found);
    Panel *raw = p.get();
    layer.panels[p->handle] = std::move(p);

    bool ok = true;
    const QString panelCallback = found->property("callback").toString();
    if (!panelCallback.isEmpty()) {
        CallbackEntry entry{};
        ok = LookUp(panelCallback, "panel", QString("panel %1").arg(resourceId), &entry);
        raw->callback = entry.panel;
    }
    // Tables show a store of compact rows, not an item per cell.
    for (QTableWidget *table : found->findChildren<QTableWidget *>())
        if (table->property("ctrlId").isValid()) rt::ReplaceTableWidget(table);
    for (QWidget *w : found->findChildren<QWidget *>())
        if (w->property("ctrlId").isValid() && w->property("ctrlKind").toString() == "chart")
            rt::ReplaceChartPlaceholder(w);
    for (QWidget *w : found->findChildren<QWidget *>())
        if (ok && w->property("ctrlId").isValid()) ok = BindControl(raw, w);
    ok = ok && BindMenuBar(raw) && CheckCatalogue(raw);
    if (!ok) {
        std::erase_if(layer.menuBars, [&](const auto &bar) { return bar.second.panel == raw->handle; });
        layer.panels.erase(raw->handle);
        return kUiBadResource;
    }
    found->installEventFilter(new CloseFilter(raw->handle, found));
    InstallDialogKeys(found);
    static_cast<void>(owner.release());  // the panel owns its widget from here on
    return layer.nextPanelHandle++;
}
