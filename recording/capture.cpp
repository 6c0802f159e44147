/*
 * On a due reading, records, beeps and updates the panel; RecordTaken runs before the buffer
 * check, whose EndFullRecording opens a popup.
 */
#include "recording/capture.h"

#include "recording/run.h"
#include "recording/table.h"
#include "runtime/userint.h"

void (*capture_beep_hook)() = nullptr;

void AutoCapture()
{
    if (!AutoCaptureDue()) return;
    TakeRecord(Str2Sec(TimeStr()));
    if (capture_beep_hook)
        capture_beep_hook();
    else
        Beep();
    ShowRecordCount();
    ShowRecordTaken(1);
    if (record_counter == 1) StampFirstRecord();
    RecordTaken();
    if (BufferFull()) EndFullRecording();
}
