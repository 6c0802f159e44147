/*
 * Inserts a row at the end, then takes the new row count as its 1-based number for selecting and
 * filling.
 */
#include "recording/table.h"

#include <string>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "runtime/userint.h"

void AppendTableRecord(const std::string_view *cells, int count)
{
    InsertTableRows(main_panel, MAIN_TABLE, -1, 1, -1);
    int n = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &n);
    SetTableSelection(main_panel, MAIN_TABLE, MakeRect(n, 1, 1, kRecordColumns));
    for (int column = 0; column < count; ++column) {
        // A string_view need not end in the null character the call relies on.
        const std::string text(cells[column]);
        SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(column + 1, n), text.c_str());
    }
}
