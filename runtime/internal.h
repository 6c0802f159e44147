// Pieces of the user-interface layer shared by its own files (toolbar, test kit).
// The program never includes this header.
#pragma once

#include <QList>
#include <QPointF>

#include <functional>
#include <string>

class QString;
class QWidget;
class QAction;
class QPainter;
class QRectF;
class QToolBar;

class QXYSeries;

namespace rt {

// The one dispatcher: every program callback (control, menu, timer, panel, deferred call)
// runs through it, one at a time. The one rule: a callback that comes due while another runs
// (a timer tick during a modal popup or a paint flush, say) waits in arrival order and runs
// once the running one has returned; a waiting callback is run as it is, never asked again
// whether it may run.
void Dispatch(std::function<void()> callback);

// A table's store changed: its view hears of it when the running callback returns, or at
// the next turn of the event loop when no callback runs.
void StoresChanged();

// Puts a chart view in the place of a resource file's chart placeholder, which it deletes.
QWidget *ReplaceChartPlaceholder(QWidget *placeholder);
// Lays out the charts changed since the last call and hands their changed areas to the
// window now, rather than at the next turn of the event loop.
void SettleCharts();
// Puts every chart's series on its axes' present range, for a drawing made outside the
// window's paint (a printed page); SettleCharts does it for the charts it settles.
void MapChartSeries();
// The points the program gave a series of a chart, as it gave them: the series itself holds
// them mapped onto its axes, which run from 0 to 1.
QList<QPointF> GivenPoints(const QXYSeries *series);

// A file named relative to the program's files (see GetProgramFilesDir), or as it is when absolute.
QString ResolveFile(const char *file);

QWidget *PanelWidget(int panel);
QWidget *ControlWidget(int panel, int control);
QAction *MenuItemAction(int menuBar, int item);
int MenuBarPanel(int menuBar);

// Runs the menu item's callback the way choosing the item does, whatever its dimming.
void CallMenuItem(int menuBar, int item);

// The action behind a toolbar item (position from 1, separators included), and the bar.
QAction *ToolbarItemAction(int toolbar, int position);
QToolBar *ToolbarWidget(int toolbar);

// Answers for the modal popups, set only by the test kit. Without them the real dialogs
// are shown to the operator.
struct FileRequest {
    std::string directory, defaultName, filter, title;
    int buttonLabel;
};
struct PrintAnswer {
    bool accept;
    std::string pdfPath;  // where the accepted job is written
};
struct Responders {
    std::function<void(const std::string &title, const std::string &text)> message;
    std::function<bool(const std::string &title, const std::string &text)> confirm;  // true for Yes
    std::function<int(const FileRequest &request, std::string *path)> file;
    std::function<PrintAnswer()> print;
};
extern Responders *responders;

// Beeps sounded since start, for tests that listen for them.
int BeepsSounded();

// Ends the print job that is open, writing its last page.
void FinishPrintJob();

// Draws panel as one page with p, whose device is a printer: fitted into page (in device
// pixels), or else at the size it has on screen.
void DrawPanel(QWidget *panel, QPainter *p, const QRectF &page, bool fit);

}  // namespace rt
