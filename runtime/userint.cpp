// Panels, controls, menu bars, timers and the event loop, on Qt Widgets.
//
// A resource file is a Qt Designer form whose top-level widget holds the panels as child
// widgets. Panels, controls and menu items carry their ids and callback names as dynamic
// properties: panelId, ctrlId, menuItemId and callback. Controls are recognised by their
// widget class, or by ctrlKind where the class does not say it: "timer" (with timerInterval
// and timerEnabled), "indicator" (indicatorOn, onText, offText, onColor, offColor),
// "numeric" and "chart". A table may have stretchColumns, a selector portSelector, a text
// box oneEmptyLine, a label spokenName and a command button escapeButton. HACKING.md has
// the table of what each one means.
#include "runtime/userint.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalBlocker>
#include <QTableView>
#include <QTableWidget>
#include <QTime>
#include <QTimer>
#include <QUiLoader>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "line/line.h"
#include "logging/log.h"
#include "runtime/internal.h"
#include "runtime/storemodel.h"

namespace {

struct Control {
    int id = 0;
    QWidget *widget = nullptr;
    CtrlKind kind = CtrlKind::Text;
    CtrlCallbackPtr callback = nullptr;
    QTimer *timer = nullptr;
    bool tickPending = false;
    double progress = 0;  // a progress bar's value; the bar itself shows whole numbers
    int color = -1;
    QString pendingText;  // set, not yet shown: texts on screen change at a readable rate
    bool textPending = false;
};

struct Panel {
    int handle = 0;
    int resourceId = 0;
    QWidget *widget = nullptr;
    std::map<int, Control> controls;
    PanelCallbackPtr callback = nullptr;
    int menuBar = 0;
};

struct MenuItem {
    QAction *action = nullptr;
    MenuCallbackPtr callback = nullptr;
};

struct MenuBar {
    int panel = 0;
    std::map<int, MenuItem> items;
};

// The form last read from a resource file, kept so that the panels of one file are parsed
// once: each LoadPanel takes its panel out of it, and a file whose bytes changed, or a
// panel taken already, is read anew.
struct CachedForm {
    QString path;
    QByteArray bytes;
    std::unique_ptr<QWidget> form;
};

// Texts of visible controls reach the screen at most every kTextPeriod, the newest one
// at most kTextPeriod late: a reading that changes 50 times a second is drawn 20 times.
constexpr std::chrono::milliseconds kTextPeriod{50};
struct ControlRef {
    int panel, control;
};

// The layer's own state, in one object: CloseRunTime resets it, so a test, or a program
// started again in one process, begins from a clean layer.
struct LayerState {
    std::map<std::string, CallbackEntry> registry;
    std::map<int, std::vector<RequiredControl>> catalogues;
    std::map<int, std::unique_ptr<Panel>> panels;
    std::map<int, MenuBar> menuBars;
    std::vector<int> popups;
    int nextPanelHandle = 1;
    int nextMenuBarHandle = 1;

    int callbackDepth = 0;
    std::deque<std::function<void()>> deferred;
    int deferredCallsPending = 0;  // posted by PostDeferredCall, not yet begun
    QElapsedTimer sinceFlush;
    QElapsedTimer sinceCallbackStart;

    std::vector<ControlRef> pendingTexts;
    QTimer *textTimer = nullptr;  // made at the first text; deleted by CloseRunTime
    QElapsedTimer sinceTextShown;

    CachedForm cachedForm;
    // Counts resets: a deferred call posted before one is dropped, not run on the new layer.
    unsigned generation = 0;

    // The live display: shown from its own timer, also while a callback waits in a popup.
    QTimer *liveTimer = nullptr;  // made by SetLiveDisplay; deleted by CloseRunTime
    void (*liveShow)() = nullptr;
    bool liveShowing = false;
};
LayerState layer;

// The application the layer made itself; ended by CloseRunTime, never by a static destructor,
// which would run after Qt's own statics are gone.
QApplication *ownApplication = nullptr;
// Qt keeps the arguments it was given for the application's lifetime; the program's name
// comes from the program's own argv.
int applicationArgc = 1;
char applicationName[256] = "program";
char *applicationArgv[2] = {applicationName, nullptr};

Panel *FindPanel(int handle)
{
    auto it = layer.panels.find(handle);
    return it == layer.panels.end() ? nullptr : it->second.get();
}

Control *FindControl(int panel, int control)
{
    Panel *p = FindPanel(panel);
    if (!p) return nullptr;
    auto it = p->controls.find(control);
    return it == p->controls.end() ? nullptr : &it->second;
}

MenuItem *FindMenuItem(int menuBar, int item)
{
    auto bar = layer.menuBars.find(menuBar);
    if (bar == layer.menuBars.end()) return nullptr;
    auto it = bar->second.items.find(item);
    return it == bar->second.items.end() ? nullptr : &it->second;
}

void RunOne(const std::function<void()> &callback)
{
    ++layer.callbackDepth;
    layer.sinceCallbackStart.start();
    callback();
    --layer.callbackDepth;
}

void RunDeferred()
{
    while (layer.callbackDepth == 0 && !layer.deferred.empty()) {
        auto next = std::move(layer.deferred.front());
        layer.deferred.pop_front();
        RunOne(next);
    }
}

// Lets the window system show what changed while a long callback keeps the loop busy.
// Program callbacks that come due meanwhile are held back by Dispatch; operator input waits.
void FlushPaint(bool force)
{
    if (layer.callbackDepth == 0) return;
    if (!force && layer.sinceFlush.isValid() && layer.sinceFlush.elapsed() < 30) return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    layer.sinceFlush.start();
}

// Puts a changed control on screen. A short callback (a frame, a command) leaves the
// painting to the event loop once it has returned. A long one (a load, a print) brings the
// window up to date at most every 30 ms, so that its progress shows.
void Drawn(QWidget *w)
{
    w->update();
    if (layer.callbackDepth == 0 || !w->isVisible()) return;
    if (layer.sinceCallbackStart.elapsed() < 30) return;
    FlushPaint(false);
}

// A label with a spokenName is announced as "name: text", then its state in words: a
// label's own accessible name would hide its text, and a colour says nothing to a listener.
void Announce(QWidget *w)
{
    const QString name = w->property("spokenName").toString();
    auto *label = qobject_cast<QLabel *>(w);
    if (name.isEmpty() || !label) return;
    QString spoken = name + ": " + label->text();
    const QString state = w->property("spokenState").toString();
    if (!state.isEmpty()) spoken += ", " + state;
    if (w->accessibleName() != spoken) w->setAccessibleName(spoken);
}

// A label whose text changes faster than it is drawn keeps the size the layout gave it, and
// grows when a text needs more room: a new text that fits is then painted without laying the
// whole window out again, which costs more than the paint. Resizing the window lets go of
// the kept sizes, so that the layout places those labels afresh.
class KeptSizes : public QObject {
public:
    explicit KeptSizes(QWidget *window) : QObject(window) { window->installEventFilter(this); }

    bool Keeps(QLabel *label) const { return kept_.contains(label); }

    void Keep(QLabel *label, const QString &text)
    {
        if (!kept_.contains(label)) {
            kept_.insert(label, {label->minimumSize(), label->maximumSize()});
            QObject::connect(label, &QObject::destroyed, this, [this, label] { kept_.remove(label); });
        }
        // Glyph advances summed over the widest line, with one more glyph's room for kerning:
        // shaping the text only to measure it would cost as much as painting it.
        const QFontMetrics metrics = label->fontMetrics();
        const int frame = label->width() - label->contentsRect().width() + 2 * label->margin() +
                          metrics.horizontalAdvance(QLatin1Char('0'));
        int width = 0, line = 0;
        for (const QChar ch : text) {
            line = ch == QLatin1Char('\n') ? 0 : line + metrics.horizontalAdvance(ch);
            width = std::max(width, line);
        }
        const QSize size(std::max(label->width(), frame + width), label->height());
        if (label->minimumSize() != size || label->maximumSize() != size) label->setFixedSize(size);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && watched == parent()) {
            for (auto it = kept_.cbegin(); it != kept_.cend(); ++it) {
                it.key()->setMinimumSize(it.value().first);
                it.key()->setMaximumSize(it.value().second);
            }
            kept_.clear();
        }
        return false;
    }

private:
    QHash<QLabel *, std::pair<QSize, QSize>> kept_;
};

// Shows a text in a label or field; keepSize: the label's text changes faster than it is drawn.
void ShowText(QWidget *w, const QString &text, bool keepSize = false)
{
    if (auto *label = qobject_cast<QLabel *>(w)) {
        QWidget *window = label->window();
        auto *sizes = static_cast<KeptSizes *>(window->property("keptSizes").value<QObject *>());
        if (keepSize && !sizes && label->isVisible()) {
            sizes = new KeptSizes(window);
            window->setProperty("keptSizes", QVariant::fromValue<QObject *>(sizes));
        }
        if (sizes && ((keepSize && label->isVisible()) || sizes->Keeps(label))) sizes->Keep(label, text);
        // The program's texts are plain: a label that guessed at rich text would lay out a
        // text document at every new text.
        if (label->textFormat() != Qt::PlainText) label->setTextFormat(Qt::PlainText);
        label->setText(text);
        Announce(label);
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        edit->setText(text);
    }
}

void ShowPendingTexts()
{
    std::vector<ControlRef> now;
    now.swap(layer.pendingTexts);
    for (const ControlRef &ref : now) {
        Control *c = FindControl(ref.panel, ref.control);
        if (!c || !c->textPending) continue;
        c->textPending = false;
        ShowText(c->widget, c->pendingText, true);
    }
    layer.sinceTextShown.start();
}

// Shows text in a field or a hidden label now; a label on screen shows it together with the
// other texts of the same turn of the event loop, and at most once every kTextPeriod, so
// that several new texts cost one paint (a long callback shows it at once when due). Fields
// are shown at once: the program reads them back.
void SetShownText(int panel, int control, Control *c, const QString &text)
{
    // A long callback (a load, a print) shows what it sets as it goes, at most every kTextPeriod.
    const bool due = !layer.sinceTextShown.isValid() || layer.sinceTextShown.elapsed() >= kTextPeriod.count();
    const bool long_callback = layer.callbackDepth > 0 && layer.sinceCallbackStart.elapsed() >= 30;
    if (!qobject_cast<QLabel *>(c->widget) || !c->widget->isVisible() || (due && long_callback)) {
        if (c->textPending) c->textPending = false;
        ShowText(c->widget, text);
        if (c->widget->isVisible()) layer.sinceTextShown.start();
        return;
    }
    c->pendingText = text;
    if (!c->textPending) {
        c->textPending = true;
        layer.pendingTexts.push_back({panel, control});
    }
    if (!layer.textTimer) {
        layer.textTimer = new QTimer;
        layer.textTimer->setSingleShot(true);
        QObject::connect(layer.textTimer, &QTimer::timeout, layer.textTimer, [] { ShowPendingTexts(); });
    }
    if (!layer.textTimer->isActive()) {
        const qint64 since = layer.sinceTextShown.isValid() ? layer.sinceTextShown.elapsed() : kTextPeriod.count();
        layer.textTimer->start(static_cast<int>(std::max<qint64>(0, kTextPeriod.count() - since)));
    }
}

// The text a label or field shows, or will show once its turn comes.
QString CurrentText(const Control *c)
{
    if (c->textPending) return c->pendingText;
    if (auto *label = qobject_cast<QLabel *>(c->widget)) return label->text();
    if (auto *edit = qobject_cast<QLineEdit *>(c->widget)) return edit->text();
    return {};
}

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

// A text box's lines. Its text alone does not tell an empty box from one holding a single
// empty line, so the box carries a mark for the second case.
QStringList TextBoxLines(const QPlainTextEdit *box)
{
    const QString text = box->toPlainText();
    if (text.isEmpty()) return box->property("oneEmptyLine").toBool() ? QStringList{QString()} : QStringList{};
    return text.split('\n');
}

void SetTextBoxLines(QPlainTextEdit *box, const QStringList &lines)
{
    box->setProperty("oneEmptyLine", lines.size() == 1 && lines.front().isEmpty());
    box->setPlainText(lines.join('\n'));
}

void ShowIndicator(QWidget *w, bool on)
{
    w->setProperty("indicatorOn", on);
    const QString onText = w->property("onText").toString();
    const QString offText = w->property("offText").toString();
    if (auto *label = qobject_cast<QLabel *>(w)) {
        if (!onText.isEmpty() || !offText.isEmpty()) label->setText(on ? onText : offText);
    }
    // The colours come from the resource file, like the texts.
    const QString color = w->property(on ? "onColor" : "offColor").toString();
    w->setStyleSheet(color.isEmpty() ? QString() : "QLabel { color: " + color + "; font-weight: bold; }");
    Announce(w);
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

// Enter and Escape act in a panel as in a dialog. They reach the panel only when the
// control with focus leaves them, as a field does once it has ended its edit.
class DialogKeys : public QObject {
public:
    DialogKeys(QAbstractButton *enter, QAbstractButton *escape, QObject *parent)
        : QObject(parent), enter_(enter), escape_(escape)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        QAbstractButton *button = nullptr;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            auto *focused = qobject_cast<QPushButton *>(static_cast<QWidget *>(watched)->focusWidget());
            button = focused ? focused : enter_;
        } else if (key->key() == Qt::Key_Escape) {
            button = escape_;
        }
        if (!button || !button->isVisible() || !button->isEnabled()) return false;
        button->click();
        return true;
    }

private:
    QAbstractButton *enter_;
    QAbstractButton *escape_;
};

void InstallDialogKeys(QWidget *panel)
{
    QAbstractButton *enter = nullptr;
    QAbstractButton *escape = nullptr;
    for (QPushButton *button : panel->findChildren<QPushButton *>()) {
        if (button->isDefault()) enter = button;
        if (button->property("escapeButton").toBool()) escape = button;
    }
    panel->installEventFilter(new DialogKeys(enter, escape, panel));
}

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

void PlaceOverOwner(QWidget *w)
{
    for (auto &[handle, p] : layer.panels) {
        if (p->widget == w || !p->widget->isVisible() || !p->widget->isWindow()) continue;
        const QRect owner = p->widget->frameGeometry();
        w->adjustSize();
        w->move(owner.center() - QPoint(w->width() / 2, w->height() / 2));
        w->winId();
        p->widget->winId();
        if (w->windowHandle() && p->widget->windowHandle())
            w->windowHandle()->setTransientParent(p->widget->windowHandle());
        return;
    }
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

void Dispatch(std::function<void()> callback)
{
    if (layer.callbackDepth > 0) {
        layer.deferred.push_back(std::move(callback));
        return;
    }
    RunOne(callback);
    RunDeferred();
    PublishStores();
    // A print job is whole once the command that printed it has returned, unless it goes on
    // in a deferred call.
    if (layer.deferredCallsPending == 0) FinishPrintJob();
}

void StoresChanged()
{
    static bool posted = false;
    if (posted || QCoreApplication::instance() == nullptr) return;
    posted = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            posted = false;
            // Inside a callback the dispatcher publishes once it has returned.
            if (layer.callbackDepth == 0) PublishStores();
        },
        Qt::QueuedConnection);
}

QWidget *PanelWidget(int panel)
{
    Panel *p = FindPanel(panel);
    return p ? p->widget : nullptr;
}

QWidget *ControlWidget(int panel, int control)
{
    Control *c = FindControl(panel, control);
    return c ? c->widget : nullptr;
}

QAction *MenuItemAction(int menuBar, int item)
{
    MenuItem *m = FindMenuItem(menuBar, item);
    return m ? m->action : nullptr;
}

int MenuBarPanel(int menuBar)
{
    auto it = layer.menuBars.find(menuBar);
    return it == layer.menuBars.end() ? 0 : it->second.panel;
}

void CallMenuItem(int menuBar, int item)
{
    MenuItem *m = FindMenuItem(menuBar, item);
    if (!m || !m->callback) return;
    const MenuCallbackPtr cb = m->callback;
    const int panel = MenuBarPanel(menuBar);
    Dispatch([=] { cb(menuBar, item, nullptr, panel); });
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

Point MakePoint(int column, int row)
{
    return {column, row};
}

Rect MakeRect(int top, int left, int height, int width)
{
    return {top, left, height, width};
}

namespace {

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

int InitRunTime(int, char **argv, int)
{
    if (QApplication::instance()) return 1;
    if (argv && argv[0]) std::snprintf(applicationName, sizeof applicationName, "%s", argv[0]);
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if ((platform.isEmpty() || platform.startsWith("xcb")) && qgetenv("DISPLAY").isEmpty() &&
        qgetenv("WAYLAND_DISPLAY").isEmpty()) {
        LogLine(nullptr, "no display to show windows on (DISPLAY is not set)");
        return 0;
    }
    ownApplication = new QApplication(applicationArgc, applicationArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    return 1;
}

void CloseRunTime()
{
    rt::FinishPrintJob();
    // Panels are top-level widgets and the text timer a Qt object: both go before the
    // application does, never in a static destructor after Qt's own statics are gone.
    for (const auto &entry : layer.panels) delete entry.second->widget;
    delete layer.textTimer;
    delete layer.liveTimer;
    const unsigned generation = layer.generation + 1;
    layer = LayerState{};
    layer.generation = generation;
    delete ownApplication;
    ownApplication = nullptr;
}

int SetLiveDisplay(void (*show)(), double seconds)
{
    layer.liveShow = show;
    if (!show) {
        if (layer.liveTimer) layer.liveTimer->stop();
        return 0;
    }
    if (!layer.liveTimer) {
        layer.liveTimer = new QTimer;
        QObject::connect(layer.liveTimer, &QTimer::timeout, [] {
            // Never inside itself: a show that waited in a popup would meet its own.
            if (!layer.liveShow || layer.liveShowing) return;
            layer.liveShowing = true;
            layer.liveShow();
            layer.liveShowing = false;
        });
    }
    layer.liveTimer->start(static_cast<int>(seconds * 1000));
    return 0;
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
        QUiLoader loader;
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

int DisplayPanel(int panel)
{
    Panel *p = FindPanel(panel);
    if (!p) return kUiBadHandle;
    p->widget->show();
    p->widget->raise();
    FlushPaint(true);
    return 0;
}

int HidePanel(int panel)
{
    Panel *p = FindPanel(panel);
    if (!p) return kUiBadHandle;
    p->widget->hide();
    return 0;
}

int DiscardPanel(int panel)
{
    auto it = layer.panels.find(panel);
    if (it == layer.panels.end()) return kUiBadHandle;
    std::erase(layer.popups, panel);
    for (auto bar = layer.menuBars.begin(); bar != layer.menuBars.end();)
        bar = bar->second.panel == panel ? layer.menuBars.erase(bar) : std::next(bar);
    delete it->second->widget;
    layer.panels.erase(it);
    return 0;
}

int InstallPopup(int panel)
{
    Panel *p = FindPanel(panel);
    if (!p) return kUiBadHandle;
    QWidget *w = p->widget;
    if (!w->isVisible()) {
        w->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        w->setWindowModality(Qt::ApplicationModal);
        PlaceOverOwner(w);
    }
    std::erase(layer.popups, panel);
    layer.popups.push_back(panel);
    w->show();
    w->raise();
    w->activateWindow();
    FlushPaint(true);
    return 0;
}

int RemovePopup(int all)
{
    if (layer.popups.empty()) return kUiFailed;
    do {
        if (Panel *p = FindPanel(layer.popups.back())) p->widget->hide();
        layer.popups.pop_back();
    } while (all && !layer.popups.empty());
    return 0;
}

int GetPanelMenuBar(int panel)
{
    Panel *p = FindPanel(panel);
    return p ? p->menuBar : kUiBadHandle;
}

namespace {

// Ends the event loop once each watched window has been painted, after the paint is on
// screen: the queued exit runs when the paint and its flush have returned.
class FirstPaintWatch : public QObject {
public:
    explicit FirstPaintWatch(const std::vector<QWidget *> &windows)
    {
        for (QWidget *w : windows) {
            waiting_.push_back(w);
            w->installEventFilter(this);
            w->update();  // a window painted before the loop started is painted once more
        }
        if (waiting_.empty()) Done();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && std::erase(waiting_, watched) > 0 && waiting_.empty()) Done();
        return false;
    }

private:
    void Done()
    {
        QMetaObject::invokeMethod(
            this,
            [] {
                LogLine(nullptr, "shown; quitting as OMBREL_EXIT_WHEN_SHOWN asks");
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    }

    std::vector<QObject *> waiting_;
};

}  // namespace

int RunUserInterface()
{
    std::unique_ptr<FirstPaintWatch> watch;
    if (!qEnvironmentVariableIsEmpty("OMBREL_EXIT_WHEN_SHOWN")) {
        std::vector<QWidget *> windows;
        for (auto &[handle, p] : layer.panels)
            if (p->widget->isVisible() &&
                std::find(layer.popups.begin(), layer.popups.end(), handle) == layer.popups.end())
                windows.push_back(p->widget);
        watch = std::make_unique<FirstPaintWatch>(std::move(windows));
    }
    const int code = QApplication::exec();
    rt::FinishPrintJob();
    return code;
}

int QuitUserInterface(int code)
{
    QCoreApplication::exit(code);
    return 0;
}

int PostDeferredCall(DeferredCallbackPtr callback, void *callbackData)
{
    if (!callback || !QCoreApplication::instance()) return kUiFailed;
    ++layer.deferredCallsPending;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [=, generation = layer.generation] {
            if (generation != layer.generation) return;
            --layer.deferredCallsPending;
            rt::Dispatch([=] { callback(callbackData); });
        },
        Qt::QueuedConnection);
    return 0;
}

int SetCtrlVal(int panel, int control, const char *text)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    const QString t = QString::fromLatin1(text);
    QWidget *w = c->widget;
    if (qobject_cast<QLabel *>(w) || qobject_cast<QLineEdit *>(w)) {
        // The live reading rewrites most fields with the same text at every frame.
        if (CurrentText(c) == t) return 0;
        SetShownText(panel, control, c, t);
        if (c->textPending) return 0;  // painted when its turn comes, not now
    } else if (auto *box = qobject_cast<QPlainTextEdit *>(w)) {
        SetTextBoxLines(box, t.isEmpty() ? QStringList{} : QStringList{t});
    } else {
        return kUiWrongKind;
    }
    Drawn(w);
    return 0;
}

int SetCtrlVal(int panel, int control, int number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    QWidget *w = c->widget;
    switch (c->kind) {
    case CtrlKind::Toggle: {
        const QSignalBlocker quiet(w);  // the program's own setting is no operator's choice
        static_cast<QAbstractButton *>(w)->setChecked(number != 0);
        break;
    }
    case CtrlKind::Indicator:
        ShowIndicator(w, number != 0);
        break;
    case CtrlKind::Ring: {
        auto *combo = static_cast<QComboBox *>(w);
        const int index = combo->findData(number);
        if (index < 0) return kUiFailed;
        combo->setCurrentIndex(index);
        break;
    }
    case CtrlKind::Progress:
        return SetCtrlVal(panel, control, static_cast<double>(number));
    case CtrlKind::Numeric:
        static_cast<QLineEdit *>(w)->setText(QString::number(number));
        break;
    default:
        return kUiWrongKind;
    }
    Drawn(w);
    return 0;
}

int SetCtrlVal(int panel, int control, unsigned number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (c->kind != CtrlKind::Numeric) return SetCtrlVal(panel, control, static_cast<int>(number));
    static_cast<QLineEdit *>(c->widget)->setText(QString::number(number));
    Drawn(c->widget);
    return 0;
}

int SetCtrlVal(int panel, int control, double number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (c->kind == CtrlKind::Progress) {
        // The bar ignores values outside its range, so they are brought to its ends.
        auto *bar = static_cast<QProgressBar *>(c->widget);
        if (!std::isfinite(number)) return kUiFailed;
        c->progress = std::clamp(number, static_cast<double>(bar->minimum()), static_cast<double>(bar->maximum()));
        bar->setValue(static_cast<int>(std::floor(c->progress)));
        Drawn(bar);
        return 0;
    }
    if (c->kind == CtrlKind::Numeric) {
        static_cast<QLineEdit *>(c->widget)->setText(QString::number(number));
        Drawn(c->widget);
        return 0;
    }
    return SetCtrlVal(panel, control, static_cast<int>(std::lround(number)));
}

int GetCtrlVal(int panel, int control, int *number)
{
    unsigned u = 0;
    const int r = GetCtrlVal(panel, control, &u);
    *number = static_cast<int>(u);
    return r;
}

int GetCtrlVal(int panel, int control, unsigned *number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    QWidget *w = c->widget;
    switch (c->kind) {
    case CtrlKind::Toggle:
        *number = static_cast<QAbstractButton *>(w)->isChecked() ? 1 : 0;
        return 0;
    case CtrlKind::Indicator:
        *number = w->property("indicatorOn").toBool() ? 1 : 0;
        return 0;
    case CtrlKind::Ring:
        *number = static_cast<unsigned>(static_cast<QComboBox *>(w)->currentData().toInt());
        return 0;
    case CtrlKind::Progress:
        *number = static_cast<unsigned>(static_cast<QProgressBar *>(w)->value());
        return 0;
    case CtrlKind::Numeric: {
        // Read as a C integer: a minus sign wraps, as an unsigned field does.
        const QByteArray text = static_cast<QLineEdit *>(w)->text().toLatin1();
        *number = static_cast<unsigned>(std::strtoll(text.constData(), nullptr, 10));
        return 0;
    }
    default:
        return kUiWrongKind;
    }
}

int GetCtrlVal(int panel, int control, double *number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (c->kind == CtrlKind::Numeric) {
        *number = static_cast<QLineEdit *>(c->widget)->text().toDouble();
        return 0;
    }
    if (c->kind == CtrlKind::Progress) {
        *number = c->progress;
        return 0;
    }
    int n = 0;
    const int r = GetCtrlVal(panel, control, &n);
    *number = n;
    return r;
}

namespace {

int ControlText(int panel, int control, char *text, size_t size, bool utf8)
{
    if (size == 0) return kUiTooSmall;
    text[0] = '\0';
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    QString t;
    if (qobject_cast<QLabel *>(c->widget) || qobject_cast<QLineEdit *>(c->widget))
        t = CurrentText(c);
    else if (auto *box = qobject_cast<QPlainTextEdit *>(c->widget))
        t = box->toPlainText();
    else
        return kUiWrongKind;
    const QByteArray bytes = utf8 ? t.toUtf8() : t.toLatin1();
    const size_t n = std::min(static_cast<size_t>(bytes.size()), size - 1);
    std::memcpy(text, bytes.constData(), n);
    text[n] = '\0';
    return n == static_cast<size_t>(bytes.size()) ? 0 : kUiTooSmall;
}

}  // namespace

int GetCtrlText(int panel, int control, char *text, size_t size)
{
    return ControlText(panel, control, text, size, false);
}

int GetCtrlTextUtf8(int panel, int control, char *text, size_t size)
{
    return ControlText(panel, control, text, size, true);
}

int SetCtrlAttribute(int panel, int control, int attribute, int number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    switch (attribute) {
    case ATTR_DIMMED:
        c->widget->setEnabled(number == 0);
        return 0;
    case ATTR_VISIBLE:
        if (c->kind == CtrlKind::Timer) return kUiWrongKind;
        c->widget->setVisible(number != 0);
        return 0;
    case ATTR_TEXT_COLOR:
        if (c->color != number) {
            c->color = number;
            QPalette palette = c->widget->palette();
            const QColor color(QRgb(static_cast<unsigned>(number) & 0xFFFFFFu));
            palette.setColor(QPalette::WindowText, color);
            palette.setColor(QPalette::Text, color);
            c->widget->setPalette(palette);
            Drawn(c->widget);
        }
        return 0;
    case ATTR_ENABLED:
        if (!c->timer) return kUiWrongKind;
        if (number)
            c->timer->start();
        else
            c->timer->stop();
        return 0;
    case ATTR_INTERVAL:
        return SetCtrlAttribute(panel, control, attribute, static_cast<double>(number));
    default:
        return kUiFailed;
    }
}

int SetCtrlAttribute(int panel, int control, int attribute, double number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (attribute != ATTR_INTERVAL) return SetCtrlAttribute(panel, control, attribute, static_cast<int>(number));
    if (!c->timer) return kUiWrongKind;
    if (!(number > 0) || number > 2e6) return kUiFailed;
    const bool running = c->timer->isActive();
    c->timer->setInterval(static_cast<int>(std::lround(number * 1000)));
    if (running) c->timer->start();
    return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, const char *text)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (attribute == ATTR_SPOKEN_STATE) {
        if (!qobject_cast<QLabel *>(c->widget)) return kUiWrongKind;
        const QString state = QString::fromLatin1(text);
        if (c->widget->property("spokenState").toString() == state) return 0;  // set at every frame
        c->widget->setProperty("spokenState", state);
        Announce(c->widget);
        return 0;
    }
    if (attribute == ATTR_TOOLTIP_TEXT) {
        c->widget->setToolTip(QString::fromLatin1(text));
        return 0;
    }
    if (attribute != ATTR_LABEL_TEXT) return kUiFailed;
    const QString t = QString::fromLatin1(text);
    if (auto *bar = qobject_cast<QProgressBar *>(c->widget))
        bar->setFormat(t + "  %p%");
    else if (auto *button = qobject_cast<QAbstractButton *>(c->widget))
        button->setText(t);
    else
        return kUiWrongKind;
    Drawn(c->widget);
    return 0;
}

int GetCtrlAttribute(int panel, int control, int attribute, int *number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    switch (attribute) {
    case ATTR_DIMMED:
        *number = c->widget->isEnabled() ? 0 : 1;
        return 0;
    case ATTR_VISIBLE:
        *number = c->widget->isHidden() ? 0 : 1;
        return 0;
    case ATTR_TEXT_COLOR:
        *number = static_cast<int>(c->widget->palette().color(QPalette::WindowText).rgb() & 0xFFFFFFu);
        return 0;
    case ATTR_ENABLED:
        if (!c->timer) return kUiWrongKind;
        *number = c->timer->isActive() ? 1 : 0;
        return 0;
    case ATTR_INTERVAL:
        if (!c->timer) return kUiWrongKind;
        *number = static_cast<int>(std::lround(c->timer->interval() / 1000.0));
        return 0;
    default:
        return kUiFailed;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, double *number)
{
    Control *c = FindControl(panel, control);
    if (!c) return kUiBadHandle;
    if (attribute != ATTR_INTERVAL) {
        int n = 0;
        const int r = GetCtrlAttribute(panel, control, attribute, &n);
        *number = n;
        return r;
    }
    if (!c->timer) return kUiWrongKind;
    *number = c->timer->interval() / 1000.0;
    return 0;
}

int SetMenuBarAttribute(int menuBar, int menuItem, int attribute, int number)
{
    MenuItem *m = FindMenuItem(menuBar, menuItem);
    if (!m) return kUiBadHandle;
    if (attribute == ATTR_CHECKED && m->action->isCheckable()) {
        m->action->setChecked(number != 0);
        return 0;
    }
    if (attribute != ATTR_DIMMED) return kUiFailed;
    m->action->setEnabled(number == 0);
    return 0;
}

int GetMenuBarAttribute(int menuBar, int menuItem, int attribute, int *number)
{
    MenuItem *m = FindMenuItem(menuBar, menuItem);
    if (!m) return kUiBadHandle;
    if (attribute == ATTR_CHECKED && m->action->isCheckable()) {
        *number = m->action->isChecked() ? 1 : 0;
        return 0;
    }
    if (attribute != ATTR_DIMMED) return kUiFailed;
    *number = m->action->isEnabled() ? 0 : 1;
    return 0;
}

namespace {

QTableView *Table(int panel, int control)
{
    Control *c = FindControl(panel, control);
    return c ? qobject_cast<QTableView *>(c->widget) : nullptr;
}

rt::StoreModel *Model(QTableView *view)
{
    return static_cast<rt::StoreModel *>(view->model());
}

bool InTable(const TableStore &t, Point cell)
{
    return cell.x >= 1 && cell.y >= 1 && cell.x <= t.columns() && cell.y <= t.rows();
}

}  // namespace

int InsertTableRows(int panel, int control, int index, int count, int)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    TableStore &t = model->store();
    if (count < 0 || index == 0 || index > t.rows() + 1) return kUiFailed;
    const int at = index < 0 ? t.rows() : index - 1;
    const bool append = at == t.rows();
    t.insertRows(at, count);
    if (append)
        model->appended();
    else
        model->restructured();
    return 0;
}

int GetNumTableRows(int panel, int control, int *rows)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    *rows = Model(view)->store().rows();
    return 0;
}

int DeleteTableRows(int panel, int control, int index, int count)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    TableStore &t = model->store();
    if (count < 0) count = t.rows() - index + 1;
    if (index < 1 || count < 0 || index - 1 + count > t.rows()) return kUiFailed;
    t.removeRows(index - 1, count);
    model->restructured();
    return 0;
}

int SetTableCellVal(int panel, int control, Point cell, const char *text)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    if (!InTable(model->store(), cell)) return kUiFailed;
    model->store().setCell(cell.y - 1, cell.x - 1, text);
    model->cellsChanged(cell.y - 1, cell.y - 1);
    return 0;
}

int GetTableCellText(int panel, int control, Point cell, char *text, size_t size)
{
    if (size == 0) return kUiTooSmall;
    text[0] = '\0';
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    const TableStore &t = Model(view)->store();
    if (!InTable(t, cell)) return kUiFailed;
    const std::string_view value = t.cell(cell.y - 1, cell.x - 1);
    const size_t n = std::min(value.size(), size - 1);
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
    return n == value.size() ? 0 : kUiTooSmall;
}

const TableStore *GetTableStore(int panel, int control)
{
    QTableView *view = Table(panel, control);
    return view ? &Model(view)->store() : nullptr;
}

int SwapTableRows(int panel, int control, TableStore *rows)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    if (!rows || rows->columns() != model->store().columns()) return kUiFailed;
    std::swap(model->store(), *rows);
    model->restructured();
    return 0;
}

int SetTableExtraColumn(int panel, int control, const char *header, ExtraCellPtr cell)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    Model(view)->setExtraColumn(QString::fromLatin1(header), cell);
    return 0;
}

int RefreshTableExtraColumn(int panel, int control)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    Model(view)->extraColumnChanged();
    return 0;
}

int WatchTable(int panel, int control, TableWatchPtr watch)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    Model(view)->setWatch(watch);
    return 0;
}

int SetTableSelection(int panel, int control, Rect range)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    const TableStore &t = model->store();
    if (range.height > 0 && range.width > 0 &&
        (!InTable(t, {range.left, range.top}) ||
         !InTable(t, {range.left + range.width - 1, range.top + range.height - 1})))
        return kUiFailed;
    model->publish();  // the view must know the rows it selects
    QItemSelectionModel *selection = view->selectionModel();
    selection->clearSelection();
    if (range.height <= 0 || range.width <= 0) return 0;
    const QItemSelection wanted(model->index(range.top - 1, range.left - 1),
                                model->index(range.top + range.height - 2, range.left + range.width - 2));
    selection->select(wanted, QItemSelectionModel::Select);
    // Keeps the newest selected row in view without walking the whole table.
    if (range.top + range.height - 1 == t.rows())
        view->scrollToBottom();
    else
        view->scrollTo(model->index(range.top - 1, range.left - 1));
    return 0;
}

int GetTableSelection(int panel, int control, Rect *range)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    Model(view)->publish();  // rows removed meanwhile take their selection with them
    const QItemSelection selected = view->selectionModel()->selection();
    if (selected.isEmpty()) {
        *range = {0, 0, 0, 0};
        return 0;
    }
    const QItemSelectionRange &r = selected.first();
    *range = {r.top() + 1, r.left() + 1, r.height(), r.width()};
    return 0;
}

int FillTableCellRange(int panel, int control, Rect range, const char *text)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    TableStore &t = model->store();
    if (!InTable(t, {range.left, range.top}) ||
        !InTable(t, {range.left + range.width - 1, range.top + range.height - 1}))
        return kUiFailed;
    for (int row = range.top; row < range.top + range.height; ++row)
        for (int col = range.left; col < range.left + range.width; ++col) t.setCell(row - 1, col - 1, text);
    model->cellsChanged(range.top - 1, range.top + range.height - 2);
    return 0;
}

int ResetTextBox(int panel, int control, const char *text)
{
    Control *c = FindControl(panel, control);
    if (!c || c->kind != CtrlKind::TextBox) return c ? kUiWrongKind : kUiBadHandle;
    const QString t = QString::fromLatin1(text);
    SetTextBoxLines(static_cast<QPlainTextEdit *>(c->widget), t.isEmpty() ? QStringList{} : t.split('\n'));
    Drawn(c->widget);
    return 0;
}

int InsertTextBoxLine(int panel, int control, int index, const char *text)
{
    Control *c = FindControl(panel, control);
    if (!c || c->kind != CtrlKind::TextBox) return c ? kUiWrongKind : kUiBadHandle;
    auto *box = static_cast<QPlainTextEdit *>(c->widget);
    QStringList lines = TextBoxLines(box);
    const QString line = QString::fromLatin1(text);
    if (index < 0 || index >= lines.size())
        lines.append(line);
    else
        lines.insert(index, line);
    SetTextBoxLines(box, lines);
    Drawn(box);
    return 0;
}

const char *DateStr()
{
    static char text[11];
    std::snprintf(text, sizeof text, "%s", QDate::currentDate().toString("yyyy-MM-dd").toLatin1().constData());
    return text;
}

const char *TimeStr()
{
    static char text[9];
    std::snprintf(text, sizeof text, "%s", QTime::currentTime().toString("hh:mm:ss").toLatin1().constData());
    return text;
}

int GetDirectoryOfProgram(char *directory, size_t size)
{
    if (size == 0) return kUiTooSmall;
    QByteArray dir;
    if (QCoreApplication::instance()) {
        dir = QCoreApplication::applicationDirPath().toLocal8Bit();
    } else {
        dir = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath().toLocal8Bit();
    }
    if (static_cast<size_t>(dir.size()) >= size) {
        directory[0] = '\0';
        return kUiTooSmall;
    }
    std::memcpy(directory, dir.constData(), static_cast<size_t>(dir.size()) + 1);
    return 0;
}

int GetProgramFilesDir(char *directory, size_t size)
{
    const int result = GetDirectoryOfProgram(directory, size);
    if (result < 0) return result;
    // An installed program lives in <prefix>/bin and its files in <prefix>/share/ombrel.
    const QString installed = QDir::cleanPath(QString::fromLocal8Bit(directory) + "/../share/ombrel");
    if (!QFileInfo(installed).isDir()) return 0;
    const QByteArray dir = installed.toLocal8Bit();
    if (static_cast<size_t>(dir.size()) >= size) {
        directory[0] = '\0';
        return kUiTooSmall;
    }
    std::memcpy(directory, dir.constData(), static_cast<size_t>(dir.size()) + 1);
    return 0;
}

namespace {

int beepsSounded = 0;
constexpr std::chrono::milliseconds kBeepGap{150};

}  // namespace

void Beep()
{
    ++beepsSounded;
    QApplication::beep();
}

void Beeps(int count)
{
    for (int i = 0; i < count; ++i) {
        if (i == 0) {
            Beep();
            continue;
        }
        QTimer::singleShot(kBeepGap * i, QCoreApplication::instance(), [] { Beep(); });
    }
}

namespace rt {

int BeepsSounded()
{
    return beepsSounded;
}

}  // namespace rt
