// The start-up baseline of the benchmark: the least a Qt program does to show ombrel's main
// panel. Loads Ombrel.uir beside it with QUiLoader, shows the main panel as a window and,
// once the window has been painted, writes "ombrel_show_baseline: shown" on standard error
// and ends, as ombrel does with OMBREL_EXIT_WHEN_SHOWN set.
#include <QApplication>
#include <QFile>
#include <QUiLoader>
#include <QWidget>

#include <cstdio>
#include <memory>

#include "catalogue/ids.h"

namespace {

class QuitWhenPainted : public QObject {
protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::fprintf(stderr, "ombrel_show_baseline: shown\n");
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool done_ = false;
};

}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QFile file(QCoreApplication::applicationDirPath() + "/Ombrel.uir");
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "ombrel_show_baseline: %s\n", file.errorString().toUtf8().constData());
        return 1;
    }
    QUiLoader loader;
    std::unique_ptr<QWidget> form(loader.load(&file));
    if (!form) {
        std::fprintf(stderr, "ombrel_show_baseline: %s\n", loader.errorString().toUtf8().constData());
        return 1;
    }
    QWidget *panel = nullptr;
    for (QWidget *child : form->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (child->property("panelId").toInt() == MAIN) panel = child;
    if (!panel) {
        std::fprintf(stderr, "ombrel_show_baseline: Ombrel.uir has no main panel\n");
        return 1;
    }
    panel->setParent(nullptr, Qt::Window);
    std::unique_ptr<QWidget> window(panel);
    QuitWhenPainted watch;
    window->installEventFilter(&watch);
    window->show();
    return QApplication::exec();
}
