// The record table: one row of seven texts per record (Time, Mode, Freq., Value, Q, DF,
// Theta). The table holds the window's copy of the records, which Save and Print read back;
// it follows the capture engine's record table outlet, in the order the engine took them.
#pragma once

#include <vector>

#include "outlets/table.h"
#include "record/record.h"

// Appends record as the table's last row and selects it.
void AppendTableRecord(const Record &record);

// Brings the record table up to date with the capture: applies the records and new
// recordings handed over since the last call, and keeps the state they came with as
// Shown(). The records appended and the readings handed over are added to *appended and
// *points (either may be null).
void FollowCapture(std::vector<Record> *appended, std::vector<LivePoint> *points);
