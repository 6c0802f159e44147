// The toolbar kit: a row of icon buttons along the top of a panel, each of which runs the
// command of a menu item of the panel's menu bar, exactly as choosing that item does.
//
// Items are counted from 1 in the order they stand, separators included. Calls on the
// null toolbar 0 do nothing.
#pragma once

#include "runtime/userint.h"

// Item kinds.
constexpr int kToolbarSeparator = 0;
constexpr int kToolbarCommandButton = 1;
// How a button calls back.
constexpr int kToolbarMenuCallback = 1;  // the callback of its menu item
constexpr int kToolbarNoCallback = 2;
// Toolbar attributes.
constexpr int kToolbarButtonStyle = 1;  // 1: buttons always drawn as buttons; 2: only under the pointer

// Lays a new toolbar along parentPanel at (top, left), below the panel's menu bar, and
// stores its handle in *toolbar. With conformBitmapColors 1 the light grey 0xC0C0C0 of
// each picture takes the toolbar's background. Negative on failure.
int Toolbar_New(int parentPanel, int menuBar, const char *title, int top, int left, int conformBitmapColors,
                int conformToPanel, int *toolbar);

// Inserts an item before position (0 appends). A button shows the picture of imageFile (a
// PCX file; relative paths are taken from the program's directory) with description as
// its tool tip; a picture that cannot be read leaves a button with its description as text.
int Toolbar_InsertItem(int toolbar, int position, int itemType, int active, const char *description, int callbackType,
                       int menuItem, CtrlCallbackPtr controlCallback, void *callbackData, const char *imageFile);

int Toolbar_SetAttribute(int toolbar, int attribute, int value);
int Toolbar_Display(int toolbar);

// Dims (1) or undims (0) the item at position; a dimmed button cannot be pressed.
int Toolbar_DimItem(int toolbar, int position, int dimmed);

// Removes the toolbar from its panel; call it before the panel is discarded.
int Toolbar_Discard(int toolbar);
