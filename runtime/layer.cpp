// The layer's one state object and the look-ups of panels, controls and menu items by handle.
#include "runtime/layer.h"

#include "runtime/internal.h"

namespace rt {

LayerState layer;

Panel *FindPanel(int handle)
{
    // Uses find because operator[] would add an empty entry for an unknown handle.
    auto it = layer.panels.find(handle);
    return it == layer.panels.end() ? nullptr : it->second.get();
}

// The pointer leads into the panel's own map: adding other controls leaves it valid, but erasing
// the panel frees it.
Control *FindControl(int panel, int control)
{
    Panel *p = FindPanel(panel);
    if (!p) return nullptr;
    auto it = p->controls.find(control);
    return it == p->controls.end() ? nullptr : &it->second;
}

// Menu bars count their handles apart from panels, so a panel's handle passed here could find
// another panel's bar.
MenuItem *FindMenuItem(int menuBar, int item)
{
    auto bar = layer.menuBars.find(menuBar);
    if (bar == layer.menuBars.end()) return nullptr;
    auto it = bar->second.items.find(item);
    return it == bar->second.items.end() ? nullptr : &it->second;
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

}  // namespace rt
