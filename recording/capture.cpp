#include "recording/capture.h"

#include "recording/run.h"
#include "recording/table.h"
#include "runtime/userint.h"

void AutoCapture()
{
    if (!AutoCaptureDue()) return;
    TakeRecord(Str2Sec(TimeStr()));
    Beep();
    ShowRecordCount();
    ShowRecordTaken(1);
    if (record_counter == 1) StampFirstRecord();
    RecordTaken();
    if (BufferFull()) EndFullRecording();
}
