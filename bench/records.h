// The program's 30000-record paths (saving, loading and printing the record table), each
// against a baseline that does the same work with plain calls.
#pragma once

#include <string>
#include <vector>

#include "bench/bench.h"

namespace testkit {
class Operator;
}

constexpr int kFullTable = 30000;
// The reading of every record of the full table: Cp 1kHz 470.0 nF, Q 83.3, DF .012, theta -89.3.
constexpr char kFullTableBody[] = "20230470028330012:893 ";

struct PathRun {
    std::string failure;  // empty when every run went through
    std::vector<Cost> program, baseline;
    long long programBytes = 0, baselineBytes = 0;  // files written
    int programPages = -1, baselinePages = -1;      // -1 when not counted
    double longestTurn = 0;                         // seconds: the longest the event loop was held, over all runs
};

// Fills the record table with count records of one reading, as a recording does: the
// capture reads the frame and inserts it count times (stamped from 10:00:00, 2 s apart),
// and the table follows. The main panel and the run-time must be up.
void FillRecordTable(int count);

// WriteRecordFile to path, repeats times; baseline: the same lines to a file beside it with
// one write() per line and one fsync.
PathRun SavePath(const std::string &path, int repeats);

// The Open command on path, op choosing it in the file dialog and answering the version
// popup, run to its last slice from the event loop, repeats times; baseline: a bare
// QTableWidget on screen filled from the same file's lines. longestTurn is the longest the
// event loop waited meanwhile, which bounds how late Cancel is answered.
PathRun LoadPath(testkit::Operator &op, const std::string &path, int repeats);

// PrintDataReport of the whole table to a PDF in dir (its records' pages and the charts
// page), op answering the print dialog;
// baseline: the same pages drawn with QPainter straight onto a QPrinter.
PathRun PrintPath(testkit::Operator &op, const std::string &dir, const std::string &recordFile);
