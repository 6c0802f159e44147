/*
 * Puts the reading globals and the recording setup back to fixed values.
 */
#include "app/program_reset.h"

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "files/recordfile.h"
#include "files/report.h"
#include "reading/reading.h"
#include "recorder/recorder.h"
#include "recording/run.h"
#include "runtime/userint.h"

void ForgetReading()
{
    mode = freq = m_range = q_range = df_range = theta_range = 0;
    value = q = df = theta = 0.0;
    flag1 = 0;
    old_mode = old_freq = old_m_range = 0;
    old_value = 0.0;
    updat_count = 0;
}

void ResetToNewRecording(int m)
{
    // Removes popups one by one until a nonzero return ends the loop.
    while (RemovePopup(0) == 0) {
    }
    NewRecord();
    ApplyRecordMode(m);
    SelectSetupRecordMode(m);
    // Variable and field are set together, so the panel shows the interval in force.
    interval = 2;
    SetCtrlVal(main_panel, MAIN_INTERVAL, "2");
    buffersize = 30000;
    SetCtrlVal(main_panel, MAIN_BUFFER_SIZE, "30000");
    pathname[0] = '\0';
    title_pathname[0] = '\0';
}
