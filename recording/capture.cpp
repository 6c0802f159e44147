#include "recording/capture.h"

#include <cmath>
#include <cstdio>

#include "app/handles.h"
#include "app/ids.h"
#include "meter/reading.h"
#include "recording/run.h"
#include "recording/table.h"
#include "runtime/userint.h"

int old_mode = 0;
int old_freq = 0;
int old_m_range = 0;
double old_value = 0.0;
int updat_count = 0;

namespace {

constexpr double kSettleTolerance = 100.0;  // counts; 99 still settles
constexpr double kSmallCapacitance = 50.0;  // counts; capacitance below this never settles

}  // namespace

bool Settled()
{
    const double counts = MainCounts();
    return mode == old_mode && freq == old_freq && m_range == old_m_range &&
           std::fabs(std::round(old_value) - counts) < kSettleTolerance &&
           (mode / 2 != 1 || counts >= kSmallCapacitance) && !(flag1 & overload);
}

void AutoCapture()
{
    if (RecordMode != 1) return;
    if (record_counter >= buffersize) return;

    if (!Settled()) {
        flag1 &= static_cast<unsigned char>(~captured);
        updat_count = 0;
        old_mode = mode;
        old_freq = freq;
        old_m_range = m_range;
        old_value = MainCounts();
        return;
    }
    updat_count += 1;
    if (updat_count != 2 || (flag1 & captured)) return;

    record_timer = Str2Sec(TimeStr());
    InsertRecord();
    flag1 |= captured;
    updat_count = 0;
    Beep();
    record_counter += 1;
    std::snprintf(str, sizeof str, "%u", record_counter);
    SetCtrlVal(main_panel, MAIN_RECORDS, str);
    SetCtrlVal(main_panel, MAIN_REC_STATUS, recmode_string[1]);
    SetCtrlAttribute(main_panel, MAIN_REC_STATUS, ATTR_TEXT_COLOR, COLOR_GREEN);
    if (record_counter == 1) {
        std::snprintf(start_date, sizeof start_date, "%s", DateStr());
        SetCtrlVal(main_panel, MAIN_START_TIME, Sec2Str(&record_timer));
        SetCtrlVal(main_panel, MAIN_END_TIME, kNoTime);
    }
    if (record_counter >= buffersize) EndFullRecording();
}
