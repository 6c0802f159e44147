// What a fuzz target that runs the window program needs: starting it with its panels on the
// offscreen platform, and the rules its record table keeps whatever it was fed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "fuzz/check.h"
#include "live/engine.h"
#include "record/layout.h"
#include "record/record.h"
#include "runtime/userint.h"
#include "window/ombrel.h"

// Starts the program with its panels on the offscreen platform, or ends the run saying so.
inline void StartProgramOffscreen(char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The offscreen platform warns on every raise of a panel, which loads and popups do.
    setenv("QT_LOGGING_RULES", "default.warning=false", 0);
    if (!StartUp(argv)) {
        std::fprintf(stderr, "%s: the program did not start\n", argv[0]);
        std::exit(1);
    }
}

// The record table holds as many rows as the recording shown counts, which is the count the
// capture engine holds, and each row saves as one line of at most kLineMax characters: its
// seven cells and six commas.
inline void CheckRecordTable()
{
    const unsigned count = Shown().record_counter;
    FUZZ_CHECK(Capture().State().record_counter == count);
    int rows = -1;
    GetNumTableRows(main_panel, MAIN_TABLE, &rows);
    FUZZ_CHECK(rows >= 0 && static_cast<unsigned>(rows) == count);
    char cell[4096];
    for (int row = 1; row <= rows; ++row) {
        size_t line = kRecordColumns - 1;
        for (int column = 1; column <= kRecordColumns; ++column) {
            GetTableCellText(main_panel, MAIN_TABLE, MakePoint(column, row), cell, sizeof cell);
            line += std::strlen(cell);
        }
        FUZZ_CHECK(line <= static_cast<size_t>(kLineMax));
    }
}
