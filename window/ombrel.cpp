#include "window/ombrel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "live/link.h"
#include "logging/log.h"
#include "recordfile/journal.h"
#include "report/report.h"
#include "runtime/toolbar.h"
#include "runtime/userint.h"
#include "window/charts.h"
#include "window/options.h"
#include "window/publishpanel.h"
#include "window/sortpanel.h"
#include "window/summary.h"
#include "window/view.h"

namespace {

// The live display: three times a second, as a meter's own display changes two to five
// times. Each look costs a paint of the window, the largest part of the window's CPU.
constexpr std::chrono::duration<double> kLivePeriod{1.0 / 3};

struct ToolbarItem {
    const char *description;  // null for a separator
    int menuItem;
    const char *picture;
};

const ToolbarItem kToolbar[] = {
    {"New", MENU_NEW, "buttons/new.pcx"},
    {"Open", MENU_OPEN, "buttons/open.pcx"},
    {"Save", MENU_SAVE, "buttons/save.pcx"},
    {nullptr, 0, nullptr},
    {"Print", MENU_PRINT, "buttons/print.pcx"},
    {nullptr, 0, nullptr},
    {"Setup", MENU_SETUP, "buttons/plug.pcx"},
    {"Interval", MENU_INTERVAL, "buttons/clock.pcx"},
    {nullptr, 0, nullptr},
    {"Start", MENU_START, "buttons/go.pcx"},
    {"Stop", MENU_STOP, "buttons/stop.pcx"},
    {"Manual", MENU_MANUAL, "buttons/manual.pcx"},
    {nullptr, 0, nullptr},
    {"About", MENU_ABOUT, "buttons/help.pcx"},
    {nullptr, 0, nullptr},
    {"Sorting Limits", MENU_LIMITS, "buttons/sort.pcx"},
};

// The record table and the report's end each have one listener; sorting and the charts both
// follow them, in this order: sorting judges, the charts draw what it judged, and the charts
// page comes before the sorting summary.
void RecordTableChanged(int firstRow)
{
    JudgeRows(firstRow);
    ChartTableChanged(firstRow);
}

int ReportEnd()
{
    const int printed = PrintChartPage();
    return printed < 0 ? printed : PrintSortingSummary();
}

}  // namespace

int SetupToolbar(int panel)
{
    const int mb = GetPanelMenuBar(panel);
    int toolbar = 0;
    if (Toolbar_New(panel, mb, "", 0, 0, 1, 1, &toolbar) < 0) return 0;
    for (const ToolbarItem &item : kToolbar) {
        if (item.description)
            Toolbar_InsertItem(toolbar, 0, kToolbarCommandButton, 1, item.description, kToolbarMenuCallback,
                               item.menuItem, nullptr, nullptr, item.picture);
        else
            Toolbar_InsertItem(toolbar, 0, kToolbarSeparator, 1, nullptr, kToolbarNoCallback, 0, nullptr, nullptr,
                               nullptr);
    }
    Toolbar_SetAttribute(toolbar, kToolbarButtonStyle, 1);
    Toolbar_Display(toolbar);
    return toolbar;
}

int PanelCallBack(int, int event, void *, int, int)
{
    if (event == EVENT_CLOSE) QuitUserInterface(0);
    return 0;
}

bool StartUp(char *argv[])
{
    if (InitRunTime(0, argv, 0) == 0) return false;
    std::string why;
    if (!StartCapture(&why)) {
        LogLine(nullptr, "%s", why.c_str());
        return false;
    }
    ForgetShownCapture();
    RegisterProgram();
    if ((main_panel = LoadPanel(0, kResourceFile, MAIN)) < 0) return false;
    if ((setup_panel = LoadPanel(0, kResourceFile, SETUP)) < 0) return false;
    if ((progress_panel = LoadPanel(0, kResourceFile, PROGRESS)) < 0) return false;
    if ((report_panel = LoadPanel(0, kResourceFile, REPORT)) < 0) return false;
    if (!StartSorting()) return false;
    if (!StartCharts()) return false;
    report_last_page_hook = ReportEnd;
    WatchTable(main_panel, MAIN_TABLE, RecordTableChanged);
    StartPublishingPanel();
    toolbar_handle = SetupToolbar(main_panel);
    menu_bar = GetPanelMenuBar(main_panel);
    DisplayPanel(main_panel);
    InstallPopup(setup_panel);
    for (int item : {MENU_START, MENU_STOP, MENU_RESUME, MENU_MANUAL})
        SetMenuBarAttribute(menu_bar, item, ATTR_DIMMED, 1);
    for (int position : {TOOLBAR_INTERVAL, TOOLBAR_START, TOOLBAR_STOP, TOOLBAR_MANUAL})
        Toolbar_DimItem(toolbar_handle, position, 1);
    SetLiveDisplay(ShowLiveTick, kLivePeriod.count());
    return true;
}

void ShutDown()
{
    SetLiveDisplay(nullptr, 0);
    // The capture ends first: the journal and the publisher take its last records.
    CloseJournal();
    StopCapture();
    comport = 0;
    report_last_page_hook = nullptr;
    StopCharts();
    StopPublishingPanel();
    StopSorting();
    StopSummary();
    Toolbar_Discard(toolbar_handle);
    for (int *panel : {&report_panel, &progress_panel, &setup_panel, &main_panel}) {
        DiscardPanel(*panel);
        *panel = 0;
    }
    toolbar_handle = 0;
    menu_bar = 0;
}

void RunProgram(const Options &options)
{
    // The journal comes before the port: a recovered recording is in the table before any
    // record is taken. The view and publishing kept apply before it too, but what they have
    // to tell waits for the port.
    const std::string journal = KeepJournal(JournalFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));
    const std::string view = ApplyKeptView();
    const std::string publishing = ApplyKeptPublishing();
    // The port opens before any popup: the capture reads the line on its own thread, so that
    // a popup holds up no record once the port is open. A bench station started unattended
    // records whatever its settings files hold.
    ApplyOptions(options);
    LoadKeptLimits();
    const struct {
        const char *title;
        const std::string &text;
    } told[] = {{kRecordingNotSafe, journal}, {kChartsTitle, view}, {kPublishingTitle, publishing}};
    for (const auto &t : told)
        if (!t.text.empty()) MessagePopup(t.title, t.text.c_str());
    RunUserInterface();
}

int OmbrelMain(int argc, char *argv[])
{
    Options options;
    std::string error;
    const bool read = ParseOptions(argc - 1, argv + 1, &options, &error);
    if (const int status = EndBeforeRunning("ombrel", read, error, options.line, kUsage); status >= 0) return status;
    if (!StartUp(argv)) return -1;
    RunProgram(options);
    ShutDown();
    return 0;
}
