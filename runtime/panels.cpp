// Panels on screen: shown, hidden, discarded, and installed as modal popups over the window
// they belong to, where Enter and Escape act as in a dialog.
#include <QAbstractButton>
#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <iterator>

#include "runtime/layer.h"
#include "runtime/userint.h"

using rt::FindPanel;
using rt::FlushPaint;
using rt::layer;
using rt::Panel;

namespace {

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

// Centres a new popup over the first window of the program on screen, which it then belongs to.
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

}  // namespace rt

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
