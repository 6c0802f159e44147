// Test kit of the user-interface layer: answers the modal popups without a person and acts
// on the real widgets as an operator would. Only tests link it; the program never does.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "runtime/internal.h"

class QImage;
class QObject;
class QWidget;

namespace testkit {

struct Message {
    std::string title, text;
};

// While an Operator lives, message popups are recorded and closed at once, yes/no
// questions are recorded and take the queued answers (No when none is queued), file dialogs
// take the queued answers (a path, or "" to cancel; cancel when none is queued) and the
// print dialog takes the queued answers (cancel when none is queued).
class Operator {
public:
    Operator();
    ~Operator();
    Operator(const Operator &) = delete;
    Operator &operator=(const Operator &) = delete;

    std::vector<Message> messages;
    std::vector<Message> questions;
    std::deque<bool> answers;  // true for Yes
    std::deque<std::string> files;
    std::vector<rt::FileRequest> fileRequests;
    std::deque<rt::PrintAnswer> prints;
    int printDialogs = 0;
    std::function<void(const Message &)> onMessage;
    // Runs when any popup or dialog opens, before it is answered: the operator reading it.
    std::function<void()> whileOpen;

private:
    rt::Responders responders_;
};

// Commits a control the way the operator does: a click on a button or radio button, the
// end of an edit in a field, a choice in a selector.
void Commit(int panel, int control);
// Chooses entry value in a selector control and commits it.
void Choose(int panel, int control, int value);
// Chooses a menu item; nothing happens while it is dimmed.
void ChooseMenuItem(int menuBar, int item);
// Presses a toolbar button; returns false (and does nothing) while it is dimmed.
bool PressToolbarButton(int toolbar, int position);
bool ToolbarItemDimmed(int toolbar, int position);
// Closes a panel's window as the window system's close button does.
void ClosePanelWindow(int panel);
// Types text into a field without committing it.
void Type(int panel, int control, const char *text);
// Gives a control the focus and types keys into it one key event at a time, as the
// operator's keyboard does; a field is emptied first. Nothing is committed but what the
// keys commit themselves.
void TypeKeys(int panel, int control, const char *keys);
// Presses one key (a Qt::Key) on the control with focus in the panel's window, or on the
// panel when none has it.
void PressKey(int panel, int key);
// The control id of the control with focus in the panel's window; 0 when none has it.
int FocusedControl(int panel);
// Types text (UTF-8, so also signs Latin-1 lacks) over what a field holds in one edit, as an
// input method does: a field that checks as typed hears of it; nothing is committed.
void TypeText(int panel, int control, const char *text);

QWidget *Widget(int panel, int control);

// Whether the panel's window is shown.
bool PanelShown(int panel);

// Runs the event loop for ms milliseconds, or until done() holds (checked as events come).
void Pump(int ms);
bool PumpUntil(const std::function<bool()> &done, int timeoutMs);
// Runs the event loop until it has nothing left to do at once: no posted event (a queued
// deferred call, say), no readable descriptor, no due timer. False when that took longer
// than timeoutMs.
bool PumpUntilIdle(int timeoutMs);

// Runs the event loop until a marker posted now has been handled: every event posted before
// it (a deferred call, a queued click, a repaint request) has then been handled too. A
// callback that posts another one meanwhile puts it behind the marker, so to see that
// nothing more follows a run of callbacks, call this once the last expected one has run.
bool RunPosted(int timeoutMs = 3000);

// Counts the events of one type (a QEvent::Type) that reach an object while it lives:
// paints, or the repaint requests of a window, one a paint of it.
class EventCount {
public:
    EventCount(QObject *watched, int type);
    ~EventCount();
    EventCount(const EventCount &) = delete;
    EventCount &operator=(const EventCount &) = delete;
    int count() const;

private:
    class Filter;
    std::unique_ptr<Filter> filter_;
};

// Ends an open print job, as the return to the event loop does.
void FinishPrintJob();

// Pixels that differ between two pictures of one size; every pixel when the sizes differ.
int DifferingPixels(const QImage &a, const QImage &b);

// Standard output of a shell command (pdftotext, pdfinfo and the like).
std::string CommandOutput(const std::string &command);

// A scratch folder under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }
    // Names of the entries, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string path_;
};

// A program the test started (fork and exec), as the test sees it: signalled, reaped
// without waiting, killed at the end when it still runs.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    Child &operator=(pid_t pid);

    pid_t pid() const { return pid_; }
    void Signal(int number) const;
    // Whether it has ended; its exit status (128 + the signal when a signal ended it) is
    // then in Status(), which is -1 before.
    bool Ended();
    int Status() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace testkit
