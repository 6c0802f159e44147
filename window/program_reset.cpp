/*
 * Steps the running program back to a fresh recording through its own setters, popups first and
 * display last; forgetting the capture's reading is a separate call.
 */
#include "window/program_reset.h"

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "recordfile/recordfile.h"
#include "report/report.h"
#include "runtime/userint.h"
#include "table/run.h"
#include "window/view.h"

void ForgetReading()
{
    CaptureDo([](CaptureCore &core) { core.ForgetReading(); });
}

void ResetToNewRecording(int m)
{
    // Each pass takes down one popup; the first nonzero result, with none left, ends the loop.
    while (RemovePopup(0) == 0) {
    }
    NewRecord();
    ApplyRecordMode(m);
    SelectSetupRecordMode(m);
    // Setting a control's value runs no callback, so the setting and the text shown for it are
    // each set here.
    ChangeInterval(2);
    SetCtrlVal(main_panel, MAIN_INTERVAL, "2");
    ChangeBufferSize(30000);
    SetCtrlVal(main_panel, MAIN_BUFFER_SIZE, "30000");
    pathname[0] = '\0';
    title_pathname[0] = '\0';
    ShowCapture();
}
