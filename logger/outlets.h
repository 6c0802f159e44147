// Where each record goes as it is taken, besides the store: standard output as a readable
// line or a JSON object, the record file when it is kept up to date, and a message broker
// (publishing/) when one is named.
#pragma once

#include <string>

#include "publishing/message.h"
#include "store/tablestore.h"

// The readable line of row (from 0) of records, numbered from 1, without a line feed:
//   "1 10:00:05 Cp 1kHz 470.0 nF Q 83.3 DF .012 Theta -89.3"
std::string RecordLineText(const TableStore &records, int row);

// The message of row (from 0) of records, taken on date (yyyy-mm-dd), numbered from 1.
MessageFields RecordMessage(const TableStore &records, int row, const std::string &date);

// The JSON object of row (from 0) of records on one line, without a line feed; the form
// the publisher sends (publishing/message.h):
//   {"record":1,"time":"2026-12-16T10:00:05+01:00","mode":"Cp","freq":"1kHz",
//    "value":"470.0 nF","si":4.7e-07,"unit":"F","q":83.3,"df":0.012,"theta":-89.3}
std::string RecordJsonText(const TableStore &records, int row, const std::string &date);

// The message of the current reading, at time of day seconds on date.
MessageFields ReadingMessage(const std::string &date, int seconds);
