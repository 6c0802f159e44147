/*
 * Drives the real widgets of the user-interface layer from a test and answers its dialogs from
 * queues filled beforehand. An Operator hooks its callbacks into rt::responders for as long as it
 * lives. The input helpers find a widget by panel and control id and act through its Qt signals,
 * clicks or key events, so that the layer's own connections run the program's callbacks; an id
 * without a widget is passed over. What the layer posts or times then needs one of the pump
 * functions to run the event loop. Event counters, picture comparison, child processes and scratch
 * folders help to check the outcome.
 */
#include "runtime/testkit.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/wait.h>

namespace testkit {

Operator::Operator()
{
    // The callbacks capture this, so an Operator has to stay where it was built. whileOpen runs
    // before the popup is recorded, onMessage after.
    responders_.message = [this](const std::string &title, const std::string &text) {
        if (whileOpen) whileOpen();
        messages.push_back({title, text});
        if (onMessage) onMessage(messages.back());
    };
    responders_.confirm = [this](const std::string &title, const std::string &text) {
        if (whileOpen) whileOpen();
        questions.push_back({title, text});
        // Looked at only after whileOpen has run, which can therefore still queue the answer to
        // this very question.
        if (answers.empty()) return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    };
    responders_.file = [this](const rt::FileRequest &request, std::string *path) {
        if (whileOpen) whileOpen();
        fileRequests.push_back(request);
        // An empty entry is used up as one cancel: with "" and "/tmp/a" queued, the first dialog
        // returns 0 and leaves *path alone, the second returns 1 with "/tmp/a".
        if (files.empty() || files.front().empty()) {
            if (!files.empty()) files.pop_front();
            return 0;
        }
        *path = files.front();
        files.pop_front();
        return 1;
    };
    responders_.print = [this]() {
        if (whileOpen) whileOpen();
        ++printDialogs;
        if (prints.empty()) return rt::PrintAnswer{false, {}};
        rt::PrintAnswer answer = prints.front();
        prints.pop_front();
        return answer;
    };
    // One Operator at a time: the pointer leads into this object, and the destructor clears it
    // without restoring an earlier one.
    rt::responders = &responders_;
}

Operator::~Operator()
{
    rt::responders = nullptr;
}

QWidget *Widget(int panel, int control)
{
    return rt::ControlWidget(panel, control);
}

bool PanelShown(int panel)
{
    QWidget *w = rt::PanelWidget(panel);
    return w && w->isVisible();
}

void Commit(int panel, int control)
{
    QWidget *w = rt::ControlWidget(panel, control);
    if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        // A radio button that is already chosen does not toggle, so clicking it commits nothing.
        button->click();
    } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
        emit combo->activated(combo->currentIndex());
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        emit edit->editingFinished();
    }
}

void Choose(int panel, int control, int value)
{
    auto *combo = qobject_cast<QComboBox *>(rt::ControlWidget(panel, control));
    if (!combo) return;
    // Found by the entry's data, not its position: in a port selector the entry ending in " 3" is
    // value 3 wherever it stands. An unknown value changes nothing.
    const int index = combo->findData(value);
    if (index < 0) return;
    combo->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, the signal the layer commits on.
    emit combo->activated(index);
}

void ChooseMenuItem(int menuBar, int item)
{
    if (QAction *action = rt::MenuItemAction(menuBar, item); action && action->isEnabled()) action->trigger();
}

bool PressToolbarButton(int toolbar, int position)
{
    QAction *action = rt::ToolbarItemAction(toolbar, position);
    QToolBar *bar = rt::ToolbarWidget(toolbar);
    if (!action || !bar) return false;
    auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action));
    if (!button || !button->isEnabled()) return false;
    button->click();
    return true;
}

bool ToolbarItemDimmed(int toolbar, int position)
{
    QAction *action = rt::ToolbarItemAction(toolbar, position);
    // An unknown position also gives false, so false alone does not show that a button can be
    // pressed.
    return action && !action->isEnabled();
}

void ClosePanelWindow(int panel)
{
    // The panel's close filter ignores the close event and leaves the decision to the panel's
    // callback, so the window may still be there afterwards.
    if (QWidget *w = rt::PanelWidget(panel)) w->close();
}

void Type(int panel, int control, const char *text)
{
    // setText emits no textEdited, so a field with checkAsTyped does not report this change;
    // TypeText does it with insert, which emits it.
    if (auto *edit = qobject_cast<QLineEdit *>(rt::ControlWidget(panel, control)))
        edit->setText(QString::fromLatin1(text));
}

namespace {

// Keys go to the active window, as the window system sends them.
void Activate(QWidget *window)
{
    if (window->isActiveWindow()) return;
    window->activateWindow();
    static_cast<void>(QTest::qWaitForWindowActive(window, 2000));  // keys tell the rest
}

}  // namespace

void TypeKeys(int panel, int control, const char *keys)
{
    QWidget *w = rt::ControlWidget(panel, control);
    if (!w) return;
    Activate(w->window());
    w->setFocus(Qt::OtherFocusReason);
    if (auto *edit = qobject_cast<QLineEdit *>(w)) edit->clear();
    QTest::keyClicks(w, QString::fromLatin1(keys));
}

void PressKey(int panel, int key)
{
    QWidget *window = rt::PanelWidget(panel);
    if (!window) return;
    Activate(window);
    // With no focused control the key goes to the panel itself, where the layer's filter for Enter
    // and Escape still sees it.
    QWidget *target = window->focusWidget() ? window->focusWidget() : window;
    QTest::keyClick(target, static_cast<Qt::Key>(key));
}

int FocusedControl(int panel)
{
    QWidget *window = rt::PanelWidget(panel);
    QWidget *focused = window ? window->focusWidget() : nullptr;
    return focused ? focused->property("ctrlId").toInt() : 0;
}

void TypeText(int panel, int control, const char *text)
{
    if (auto *edit = qobject_cast<QLineEdit *>(rt::ControlWidget(panel, control))) {
        edit->selectAll();
        edit->insert(QString::fromUtf8(text));
    }
}

void Pump(int ms)
{
    PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // time-out of 0, and no event is handled.
    while (!done()) {
        if (clock.elapsed() >= timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool RunPosted(int timeoutMs)
{
    // Shared, so that a marker handled after a time-out writes into no dead frame.
    auto handled = std::make_shared<bool>(false);
    // Queued although the thread is the same: a direct call would set the marker at once, ahead of
    // the events already posted.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handled] { *handled = true; }, Qt::QueuedConnection);
    return PumpUntil([&] { return *handled; }, timeoutMs);
}

bool PumpUntilIdle(int timeoutMs)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QElapsedTimer clock;
    clock.start();
    // Without WaitForMoreEvents a pass returns whether it handled anything.
    while (dispatcher->processEvents(QEventLoop::AllEvents)) {
        if (clock.elapsed() >= timeoutMs) return false;
    }
    return true;
}

class EventCount::Filter : public QObject {
public:
    Filter(QObject *watched, int type) : watched_(watched), type_(type) { watched->installEventFilter(this); }
    ~Filter() override
    {
        // The QPointer is null when the watched object died first.
        if (watched_) watched_->removeEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == type_) ++count;
        // False lets the event go on to the object, so counting does not alter what is tested.
        return false;
    }

private:
    QPointer<QObject> watched_;
    int type_;
};

EventCount::EventCount(QObject *watched, int type) : filter_(std::make_unique<Filter>(watched, type)) {}

EventCount::~EventCount() = default;

int EventCount::count() const
{
    return filter_->count;
}

void FinishPrintJob()
{
    rt::FinishPrintJob();
}

int DifferingPixels(const QImage &a, const QImage &b)
{
    // A 4x4 picture against a 2x3 one gives 16, the larger area.
    if (a.size() != b.size()) return std::max(a.width() * a.height(), b.width() * b.height());
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) differ += a.pixel(x, y) != b.pixel(x, y);
    return differ;
}

std::string CommandOutput(const std::string &command)
{
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

Child::~Child()
{
    // Once reaped, the pid may belong to another process, so only an unreaped child is killed. The
    // wait after SIGKILL leaves no zombie behind.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

Child &Child::operator=(pid_t pid)
{
    pid_ = pid;
    // Back to -1, or Ended() would report the earlier process's status for the new one.
    status_ = -1;
    return *this;
}

void Child::Signal(int number) const
{
    if (pid_ > 0) kill(pid_, number);
}

bool Child::Ended()
{
    // A child can be reaped only once, so later calls answer from the stored status.
    if (status_ >= 0) return true;
    if (pid_ <= 0) return false;
    int raw = 0;
    // WNOHANG returns 0 while the child runs; that and an error both count as not ended.
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

TempDir::TempDir()
{
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/ombrel-test.XXXXXX";
    path_ = mkdtemp(pattern);
}

TempDir::~TempDir()
{
    std::filesystem::remove_all(path_);
}

std::vector<std::string> TempDir::Entries() const
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename());
    // The directory iterator promises no order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testkit
