// Where each record goes as it is taken, besides the store: standard output as a readable
// line or a JSON object, and the record file when it is kept up to date. A publisher (to a
// message broker, say) is one more outlet here: a function called with the record's row.
#pragma once

#include <string>

#include "store/tablestore.h"

// The readable line of row (from 0) of records, numbered from 1, without a line feed:
//   "1 10:00:05 Cp 1kHz 470.0 nF Q 83.3 DF .012 Theta -89.3"
std::string RecordLineText(const TableStore &records, int row);

// The JSON object of row (from 0) of records on one line, without a line feed:
//   {"record":1,"date":"2026-12-16","time":"10:00:05","mode":"Cp","freq":"1kHz",
//    "value":"470.0 nF","q":"83.3","df":".012","theta":"-89.3"}
std::string RecordJsonText(const TableStore &records, int row, const std::string &date);
