// Menu bars: a menu item's action and panel, its callback run as choosing it does, and its
// dimming and tick.
#include <QAction>

#include "runtime/internal.h"
#include "runtime/layer.h"
#include "runtime/userint.h"

using rt::FindMenuItem;
using rt::MenuItem;

namespace rt {

QAction *MenuItemAction(int menuBar, int item)
{
    MenuItem *m = FindMenuItem(menuBar, item);
    return m ? m->action : nullptr;
}

// Gives 0 when there is no such menu bar.
int MenuBarPanel(int menuBar)
{
    auto it = layer.menuBars.find(menuBar);
    return it == layer.menuBars.end() ? 0 : it->second.panel;
}

void CallMenuItem(int menuBar, int item)
{
    MenuItem *m = FindMenuItem(menuBar, item);
    if (!m || !m->callback) return;
    // The callback and the panel are read before Dispatch, so the lambda does not depend on m even
    // if the callback discards the panel and its menu bar with it.
    const MenuCallbackPtr cb = m->callback;
    const int panel = MenuBarPanel(menuBar);
    Dispatch([=] { cb(menuBar, item, nullptr, panel); });
}

}  // namespace rt

int SetMenuBarAttribute(int menuBar, int menuItem, int attribute, int number)
{
    MenuItem *m = FindMenuItem(menuBar, menuItem);
    if (!m) return kUiBadHandle;
    // A tick on an item that is not checkable falls through to the ATTR_DIMMED test and ends as
    // kUiFailed.
    if (attribute == ATTR_CHECKED && m->action->isCheckable()) {
        m->action->setChecked(number != 0);
        return 0;
    }
    if (attribute != ATTR_DIMMED) return kUiFailed;
    // Dimmed is the reverse of enabled: 1 disables the action, 0 enables it.
    m->action->setEnabled(number == 0);
    return 0;
}

// On failure *number keeps the value it had.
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
