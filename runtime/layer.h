// The state of the layer's panels, controls, menu bars and dispatcher, and what the files
// that run them share: the look-ups by handle, painting while a callback runs, the texts on
// screen, indicators and a panel's dialog keys. The program never includes this header.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/userint.h"

class QAction;
class QTimer;

namespace rt {

// A control of a loaded panel: its widget, kind and callback.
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

// A loaded panel with its controls by id.
struct Panel {
    int handle = 0;
    int resourceId = 0;
    QWidget *widget = nullptr;
    std::map<int, Control> controls;
    PanelCallbackPtr callback = nullptr;
    int menuBar = 0;
};

// A menu item of a panel's menu bar, with its callback.
struct MenuItem {
    QAction *action = nullptr;
    MenuCallbackPtr callback = nullptr;
};

// A panel's menu bar, its items by id.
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

// A control whose new text waits for its turn on screen.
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

// The one state of the layer, defined in layer.cpp and reached by every file of the layer.
extern LayerState layer;

// Look-ups by handle; null when there is no such panel, control or menu item.
Panel *FindPanel(int handle);
Control *FindControl(int panel, int control);
MenuItem *FindMenuItem(int menuBar, int item);

// Painting while a callback runs (dispatch.cpp): FlushPaint lets the window system show what
// changed, Drawn puts one changed control on screen.
void FlushPaint(bool force);
void Drawn(QWidget *w);

// Texts on screen (texts.cpp): a label's spoken name and state, a text set at a readable
// rate, and the text a control shows or will show.
void Announce(QWidget *w);
void SetShownText(int panel, int control, Control *c, const QString &text);
QString CurrentText(const Control *c);
// Shows now the texts that wait for their turn.
void ShowPendingTextsNow();

// Indicators (controls.cpp): shows one on or off, with the texts and colours the resource
// file gives it.
void ShowIndicator(QWidget *w, bool on);

// Dialog keys (panels.cpp): Enter and Escape press a panel's default and escape buttons.
void InstallDialogKeys(QWidget *panel);

}  // namespace rt
