// Command dispatch: every menu item and toolbar button arrives here with its menu item id.
#pragma once

void MenuCallBack(int menuBar, int menuItem, void *callbackData, int panel);
