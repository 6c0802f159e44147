// Handles of the program's panels, menu bar and toolbar; set once at start-up. They sit at the
// bottom with the ids, so every part of the program may address the panels.
#pragma once

extern int main_panel;
extern int setup_panel;
extern int progress_panel;
extern int report_panel;
extern int menu_bar;
extern int toolbar_handle;  // 0 when no toolbar could be made
