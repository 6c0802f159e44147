#include "recording/capture.h"

#include <cmath>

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
    ShowRecordCount();
    ShowRecordTaken(1);
    if (record_counter == 1) StampFirstRecord();
    RecordTaken();
    if (record_counter >= buffersize) EndFullRecording();
}
