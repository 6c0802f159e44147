// The figures that need a process of their own: start-up of the real ombrel program to its
// main window shown, and the resident set of a program holding 30000 records.
#pragma once

#include <string>
#include <vector>

struct StartupRun {
    std::string failure;
    std::vector<double> program, baseline;  // seconds from start to the window painted
};

// Starts bin/ombrel and the QUiLoader baseline beside it in turn, runs times each after
// one warm-up of each, both with OMBREL_EXIT_WHEN_SHOWN=1.
StartupRun StartupPath(const std::string &bin, int runs);

struct ResidentRun {
    std::string failure;
    long programEmptyKb = -1, programFullKb = -1;
    long baselineEmptyKb = -1, baselineFullKb = -1;
    long chartlessEmptyKb = -1, chartlessFullKb = -1;  // the program without its charts
};

// Takes the charts out of the running program, as if it had none: they neither follow the
// record table nor show. StartCharts puts them back.
void WithoutCharts();

// Runs this benchmark again as a child that starts the program, loads recordFile into its
// table and reports its resident set; the same without the charts (WithoutCharts before the
// load); and as a child that shows a bare QTableWidget holding the same cells.
ResidentRun ResidentPath(const std::string &bin, const std::string &recordFile);

// The child side of ResidentPath: which is "program", "chartless" or "baseline". Prints
// "resident <kB with an empty table> <kB with the records> <rows>" and returns 0.
int ResidentChild(const std::string &which, const std::string &recordFile, char **argv);
