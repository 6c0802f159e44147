// The record table: one row of seven texts per record (Time, Mode, Freq., Value, Q, DF,
// Theta). The table holds the only copy of the window program's records: saving and
// printing read the cell texts back. The texts themselves, InsertRecord and the time
// texts are the recording core's (recorder/recorder.h); rows reach the table through
// record_sink.
#pragma once

#include <string_view>

#include "recorder/recorder.h"

// The window program's record_sink: appends cells as the table's last row and selects it.
void AppendTableRecord(const std::string_view *cells, int count);
