#include "window/dispatch.h"

#include <cstdio>

#include "catalogue/ids.h"
#include "recordfile/progress.h"
#include "recordfile/recordfile.h"
#include "report/report.h"
#include "runtime/userint.h"
#include "table/run.h"
#include "window/charts.h"
#include "window/publishpanel.h"
#include "window/setup.h"
#include "window/sortpanel.h"
#include "window/view.h"

namespace {

void ShowHelp()
{
    // The help path has a buffer of its own: pathname names the record file on reports.
    char dir[260];
    char help[sizeof dir + 16];
    GetProjectDir(dir);
    std::snprintf(help, sizeof help, "%s/%s", dir, "Ombrel.hlp");
    SystemHelp(help, 3, 0, 0);
}

// The popup wraps the text to its own width, so a paragraph holds no line break of its own:
// one would leave a line of a single word where the two wraps meet.
void ShowAbout()
{
    MessagePopup("About Ombrel", "Ombrel LCR Meter Logger, version " OMBREL_VERSION "\n\n"
                                 "Shows the live reading of the Ombrel LCR meter, records readings in Interval, "
                                 "Auto or Manual mode, saves and loads record files, and prints reports.");
}

}  // namespace

void MenuCallBack(int, int menuItem, void *, int)
{
    // Open and Print run on from the event loop under the progress popup, which keeps the
    // operator from the commands; one that comes all the same is refused until they end.
    if (ProgressRunning()) return;
    switch (menuItem) {
    case MENU_NEW:
        NewRecord();
        break;
    case MENU_OPEN:
        OpenFile2Table();
        break;
    case MENU_SAVE:
        TableSave2File();
        break;
    case MENU_PRINT:
        PrintDataReport();
        break;
    case MENU_EXIT:
        QuitUserInterface(0);
        break;
    case MENU_SETUP:
        OpenSetupPopup(true);
        break;
    case MENU_INTERVAL:
    case MENU_OPTIONS:
        OpenSetupPopup(false);
        break;
    case MENU_START:
        StartRecord();
        break;
    case MENU_STOP:
        StopRecord();
        break;
    case MENU_RESUME:
        ResumeRecord();
        break;
    case MENU_MANUAL:
        ManualRecord();
        break;
    case MENU_HELP:
        ShowHelp();
        break;
    case MENU_ABOUT:
        ShowAbout();
        break;
    case MENU_LIMITS:
        OpenLimitsPopup();
        break;
    case MENU_CHARTS:
        ToggleCharts();
        break;
    case MENU_PUBLISH:
        OpenPublishingPopup();
        break;
    default:
        break;
    }
    // The window shows at once what the command did to the recording.
    ShowCapture();
}
