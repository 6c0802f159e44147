// User-interface operations of the run-time layer: panels loaded from the resource file,
// their controls, tables and text boxes, the menu bar, timers, popups, file dialogs,
// printing, the help viewer, date and time texts, the program's directory and the beep.
//
// The program above is procedural: it addresses panels by handle and controls by id, and
// the layer calls the program's callbacks (bound by name in the resource file) from the Qt
// event loop, one at a time, on the one thread. Failures give negative results.
#pragma once

#include <cstddef>

// Events passed to callbacks.
constexpr int EVENT_COMMIT = 1;
constexpr int EVENT_VAL_CHANGED = 2;  // a field whose form sets checkAsTyped, at each edit
constexpr int EVENT_CLOSE = 11;
constexpr int EVENT_TIMER_TICK = 15;

// Control and menu attributes.
constexpr int ATTR_DIMMED = 500;        // int 0/1
constexpr int ATTR_VISIBLE = 530;       // int 0/1
constexpr int ATTR_LABEL_TEXT = 641;    // text
constexpr int ATTR_SPOKEN_STATE = 642;  // text: the state a label's colour shows, in words
constexpr int ATTR_TOOLTIP_TEXT = 643;  // text: shown while the pointer rests on the control
constexpr int ATTR_TEXT_COLOR = 680;    // int, 0xRRGGBB
constexpr int ATTR_INTERVAL = 1270;     // timer period in seconds, double
constexpr int ATTR_ENABLED = 1271;      // timer running, int 0/1
constexpr int ATTR_CHECKED = 1272;      // menu item the form makes checkable: its tick, int 0/1

// Print attribute that asks for the panel to be fitted to the page, and the result of a
// print call whose dialog the operator cancelled.
constexpr int ATTR_PRINT_FIT_PAGE = 1327;
constexpr int kPrintCancelled = 1024;

// FileSelectPopup button-label codes: save a file, or open an existing one.
constexpr int kFileSelectSave = 1;
constexpr int kFileSelectOpen = 3;
// FileSelectPopup results above 0.
constexpr int kFileExistingSelected = 1;
constexpr int kFileNewSelected = 2;

// Error results.
constexpr int kUiFileNotFound = -2;  // the resource file cannot be read
constexpr int kUiBadResource = -3;   // malformed file, missing panel, control or callback
constexpr int kUiBadHandle = -4;     // no such panel, control or menu item
constexpr int kUiWrongKind = -5;     // the control does not hold that kind of value
constexpr int kUiTooSmall = -6;      // a text does not fit the caller's buffer
constexpr int kUiFailed = -7;        // any other failure

using CtrlCallbackPtr = int (*)(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
using PanelCallbackPtr = int (*)(int panel, int event, void *callbackData, int eventData1, int eventData2);
using MenuCallbackPtr = void (*)(int menuBar, int menuItem, void *callbackData, int panel);

// One callback the resource file may name. Exactly one of the pointers is set.
struct CallbackEntry {
    const char *name;
    CtrlCallbackPtr control;
    PanelCallbackPtr panel;
    MenuCallbackPtr menu;
};

// Makes the program's callbacks known by name; LoadPanel binds only names listed here.
void RegisterCallbacks(const CallbackEntry *entries, size_t count);

// Kinds of control, as the layer recognises them in a resource file.
enum class CtrlKind { Text, Numeric, Table, Ring, Toggle, Progress, TextBox, Button, Timer, Indicator, Chart };

// A control that a panel of the resource file must hold, by id, name and kind.
struct RequiredControl {
    int id;
    const char *name;
    CtrlKind kind;
};

// Makes LoadPanel of resourceId fail, naming what is missing, unless the panel holds
// every control listed.
void RegisterPanelCatalogue(int resourceId, const RequiredControl *controls, size_t count);

// Table cells and ranges, counted from 1.
struct Point {
    int x;  // column
    int y;  // row
};
struct Rect {
    int top, left, height, width;
};
Point MakePoint(int column, int row);
Rect MakeRect(int top, int left, int height, int width);

// Starts the run-time; 0 on failure (no display, for instance).
int InitRunTime(int reserved, char **argv, int reserved2);
// Shuts the run-time down once the program is done with it: discards every panel and
// forgets registered callbacks, catalogues and deferred calls, so a later InitRunTime starts
// from a clean layer.
void CloseRunTime();

// Loads the panel with resourceId from file (relative paths are taken from the program's
// directory). Returns its handle, or a negative result naming nothing on screen; the reason
// is written to standard error.
int LoadPanel(int parent, const char *file, int resourceId);
int DisplayPanel(int panel);
int HidePanel(int panel);
int DiscardPanel(int panel);

// Shows panel as a modal popup and returns at once; RemovePopup(0) removes the top one.
// In any panel, Enter presses the command button with focus, or else the panel's default
// button, and Escape presses the button marked escapeButton in the resource file.
int InstallPopup(int panel);
int RemovePopup(int all);

int GetPanelMenuBar(int panel);

// Runs callbacks until QuitUserInterface. When the environment variable
// OMBREL_EXIT_WHEN_SHOWN is set (not empty), it also ends, returning 0, as soon as every
// panel on screen when it starts (popups aside) has been painted once, after a line
// "ombrel: shown; ..." on standard error: how start-up is timed from outside.
int RunUserInterface();
int QuitUserInterface(int code);

// Calls show every seconds from the event loop, outside the dispatcher: also while a
// callback waits in a modal popup or dialog, so that a live display never stops. show may
// only set the texts and attributes of controls; it commits nothing, opens no popup and is
// never called inside itself. A null show stops it.
int SetLiveDisplay(void (*show)(), double seconds);

// Shows at once the texts a callback set that wait for their turn. A callback that follows
// the live display this way adds to the paint already due rather than causing one more.
// Charts need no such call: they settle as each callback ends, with the tables.
int ShowChangesNow();

// Calls callback(callbackData) from the event loop once what is waiting there now has been
// handled, one at a time with the other callbacks. A long task done a slice per call this
// way leaves the operator's input (a Cancel button) room between the slices.
using DeferredCallbackPtr = void (*)(void *callbackData);
int PostDeferredCall(DeferredCallbackPtr callback, void *callbackData);

// Control values: text, 32-bit integer, unsigned or double, as the control holds.
// Setting a value draws it at once, also in the middle of a long callback; it commits
// nothing. A label that carries the property spokenName in the resource file is announced
// to assistive technology as "name: text", then the words of ATTR_SPOKEN_STATE when set.
int SetCtrlVal(int panel, int control, const char *text);
int SetCtrlVal(int panel, int control, int number);
int SetCtrlVal(int panel, int control, unsigned number);
int SetCtrlVal(int panel, int control, double number);
int GetCtrlVal(int panel, int control, int *number);
int GetCtrlVal(int panel, int control, unsigned *number);
int GetCtrlVal(int panel, int control, double *number);
int GetCtrlText(int panel, int control, char *text, size_t size);
// The text as UTF-8, for fields that may hold signs Latin-1 lacks ("4.7 k\u03A9").
int GetCtrlTextUtf8(int panel, int control, char *text, size_t size);
template <size_t N>
int GetCtrlVal(int panel, int control, char (&text)[N])
{
    return GetCtrlText(panel, control, text, N);
}

int SetCtrlAttribute(int panel, int control, int attribute, int number);
int SetCtrlAttribute(int panel, int control, int attribute, double number);
int SetCtrlAttribute(int panel, int control, int attribute, const char *text);
int GetCtrlAttribute(int panel, int control, int attribute, int *number);
int GetCtrlAttribute(int panel, int control, int attribute, double *number);

int SetMenuBarAttribute(int menuBar, int menuItem, int attribute, int number);
int GetMenuBarAttribute(int menuBar, int menuItem, int attribute, int *number);

// Tables.
int InsertTableRows(int panel, int control, int index, int count, int cellType);
int GetNumTableRows(int panel, int control, int *rows);
int DeleteTableRows(int panel, int control, int index, int count);
int SetTableCellVal(int panel, int control, Point cell, const char *text);
int GetTableCellText(int panel, int control, Point cell, char *text, size_t size);
template <size_t N>
int GetTableCellVal(int panel, int control, Point cell, char (&text)[N])
{
    return GetTableCellText(panel, control, cell, text, N);
}
// The rows of a table control as the layer keeps them, for reading many cells at once;
// null when there is no such table. Valid while the panel lives.
class TableStore;
const TableStore *GetTableStore(int panel, int control);
// Swaps every row of a table control with the rows of *rows in one step, which the view
// hears of as one reset: the table then holds what rows held, and rows what the table held.
// Fails, changing nothing, when their numbers of columns differ.
int SwapTableRows(int panel, int control, TableStore *rows);
// One more column at the end of a table's view, for display only: its header, and for each
// row (from 1) the text and colour (0xRRGGBB, or -1 for the table's own) that cell gives.
// The store, and everything that reads the table's cells, keep their columns.
using ExtraCellPtr = const char *(*)(int row, int *color);
int SetTableExtraColumn(int panel, int control, const char *header, ExtraCellPtr cell);
// Redraws the extra column after what its cells give has changed.
int RefreshTableExtraColumn(int panel, int control);
// Calls watch once a callback that changed the table's rows or cells has returned, with the
// first row (from 1) that may differ since the last call; rows before it are as they were.
using TableWatchPtr = void (*)(int firstRow);
int WatchTable(int panel, int control, TableWatchPtr watch);
int SetTableSelection(int panel, int control, Rect range);
int GetTableSelection(int panel, int control, Rect *range);
int FillTableCellRange(int panel, int control, Rect range, const char *text);

// Text boxes.
int ResetTextBox(int panel, int control, const char *text);
int InsertTextBoxLine(int panel, int control, int index, const char *text);

// Modal message; returns when the operator closes it.
int MessagePopup(const char *title, const char *text);

// Modal question with the buttons Yes and No; returns 1 for Yes, 0 for No or when the
// operator closes it otherwise.
int ConfirmPopup(const char *title, const char *text);

// The file dialog. Stores the chosen path in path (size bytes) and returns
// kFileExistingSelected or kFileNewSelected; 0 when cancelled; negative on failure,
// including a chosen path that does not fit path.
int FileSelectPathPopup(const char *directory, const char *defaultName, const char *filter, const char *title,
                        int buttonLabel, int restrictDirectory, int restrictExtension, int allowCancel,
                        int allowMakeDirectory, char *path, size_t size);
template <size_t N>
int FileSelectPopup(const char *directory, const char *defaultName, const char *filter, const char *title,
                    int buttonLabel, int restrictDirectory, int restrictExtension, int allowCancel,
                    int allowMakeDirectory, char (&path)[N])
{
    return FileSelectPathPopup(directory, defaultName, filter, title, buttonLabel, restrictDirectory, restrictExtension,
                               allowCancel, allowMakeDirectory, path, N);
}

// Printing: each PrintPanel prints the panel as one page. With showDialog 1 the print
// dialog starts a new print job (kPrintCancelled when cancelled); later pages of the same
// job are printed with showDialog 0. A job ends with EndPrintJob, or when the callback that
// printed it returns with no deferred call pending: a job printed a slice per deferred call
// goes on until the last slice returns.
// A page that cannot be printed gives kUiFailed and ends the job with the pages it has;
// showDialog 0 with no job open fails too, so a later page never starts a job by itself.
int SetPrintAttributeEx(int attribute, int value);
int ConfigurePrinter(const char *printFile, int orientation, int width, int height, int fitToPage);
int PrintPanel(int panel, const char *printFile, int scaling, int region, int showDialog);
// Why the last PrintPanel failed, for the operator: the printer or file and the system's
// reason. Empty after a PrintPanel that did not fail.
const char *GetPrintErrorString();
// Ends the open print job now, with the pages it has; nothing when none is open.
int EndPrintJob();

// Shows a help file (Markdown or HTML) in the help window.
int SystemHelp(const char *path, int command, int reserved, int reserved2);

// "YYYY-MM-DD" and "hh:mm:ss"; the texts stay valid until the next call.
const char *DateStr();
const char *TimeStr();

// The program's directory, without a final separator.
int GetDirectoryOfProgram(char *directory, size_t size);
// The folder of the program's own files (resource file, help, pictures): the program's
// directory in a build tree, or ../share/ombrel beside it once installed.
int GetProgramFilesDir(char *directory, size_t size);
template <size_t N>
int GetProjectDir(char (&directory)[N])
{
    return GetProgramFilesDir(directory, N);
}

void Beep();
// Beeps count times in a quick row and returns at once.
void Beeps(int count);
