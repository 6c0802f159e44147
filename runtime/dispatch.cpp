// The one dispatcher and the event loop: the run-time started and closed, each program
// callback run in turn, deferred calls, the live display's own timer, and the painting a
// long callback lets through.
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "logging/log.h"
#include "runtime/internal.h"
#include "runtime/layer.h"
#include "runtime/storemodel.h"
#include "runtime/userint.h"

using rt::layer;
using rt::LayerState;

namespace {

// The application the layer made itself; ended by CloseRunTime, never by a static destructor,
// which would run after Qt's own statics are gone.
QApplication *ownApplication = nullptr;
// Qt keeps the arguments it was given for the application's lifetime; the program's name
// comes from the program's own argv.
int applicationArgc = 1;
char applicationName[256] = "program";
char *applicationArgv[2] = {applicationName, nullptr};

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

}  // namespace

namespace rt {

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

void Dispatch(std::function<void()> callback)
{
    if (layer.callbackDepth > 0) {
        layer.deferred.push_back(std::move(callback));
        return;
    }
    RunOne(callback);
    RunDeferred();
    PublishStores();
    // Last: a chart that settles paints the window, tables and texts included.
    SettleCharts();
    // A print job is whole once the command that printed it has returned, unless it goes on
    // in a deferred call.
    if (layer.deferredCallsPending == 0) FinishPrintJob();
}

}  // namespace rt

int InitRunTime(int, char **argv, int)
{
    if (!QApplication::instance()) {
        if (argv && argv[0]) std::snprintf(applicationName, sizeof applicationName, "%s", argv[0]);
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if ((platform.isEmpty() || platform.startsWith("xcb")) && qgetenv("DISPLAY").isEmpty() &&
            qgetenv("WAYLAND_DISPLAY").isEmpty()) {
            LogLine(nullptr, "no display to show windows on (DISPLAY is not set)");
            return 0;
        }
        ownApplication = new QApplication(applicationArgc, applicationArgv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // Texts in scripts that need no shaping (the program's own, the meter's) are laid out
    // glyph by glyph, without ligatures or kerning, as the printed page lays them out. Shaping
    // them cost a tenth of the window's time at a meter's frame rate; scripts that need it
    // are still shaped.
    QFont font = QApplication::font();
    if (!(font.styleStrategy() & QFont::PreferNoShaping)) {
        font.setStyleStrategy(static_cast<QFont::StyleStrategy>(font.styleStrategy() | QFont::PreferNoShaping));
        QApplication::setFont(font);
    }
    // Qt's raster painter splits a fill taller than about a hundred rows (a scroll bar's
    // gradients) among as many of the global pool's threads as there are cores, and waits
    // for them. The window's fills are small: handing their parts out and back cost a tenth
    // of the program's CPU at a meter's frame rate. One worker takes them in turn; nothing
    // else of the program uses the pool.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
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

int ShowChangesNow()
{
    rt::ShowPendingTextsNow();
    return 0;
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
