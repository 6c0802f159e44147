/*
 * Replays what the capture hands over onto the window's table, in order: a record adds a row, a
 * restart replaces all rows. The state is published last, so Shown() does not run ahead of the
 * rows. Table rows and columns count from 1 here, while record cells count from 0.
 */
#include "table/table.h"

#include <string>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "runtime/userint.h"
#include "store/tablestore.h"

void AppendTableRecord(const Record &record)
{
    InsertTableRows(main_panel, MAIN_TABLE, -1, 1, -1);
    int n = 0;
    // Read after the insertion, the count is also the new row's number.
    GetNumTableRows(main_panel, MAIN_TABLE, &n);
    SetTableSelection(main_panel, MAIN_TABLE, MakeRect(n, 1, 1, kRecordColumns));
    const RecordCells cells = CellsOf(record);
    for (int column = 0; column < kRecordColumns; ++column) {
        const std::string text(cells[static_cast<size_t>(column)]);
        SetTableCellVal(main_panel, MAIN_TABLE, MakePoint(column + 1, n), text.c_str());
    }
}

namespace {

// Puts rows (null: none) in the table in place of what it holds, the last one selected.
void ReplaceTable(const TableStore *rows)
{
    int n = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &n);
    if (!rows) {
        if (n > 0) DeleteTableRows(main_panel, MAIN_TABLE, 1, n);
        return;
    }
    // The swap works on a copy, so the handed-over rows stay intact and can still be counted
    // below.
    TableStore copy = *rows;
    SwapTableRows(main_panel, MAIN_TABLE, &copy);
    if (rows->rows() > 0) SetTableSelection(main_panel, MAIN_TABLE, MakeRect(rows->rows(), 1, 1, kRecordColumns));
}

}  // namespace

void FollowCapture(std::vector<Record> *appended, std::vector<LivePoint> *points)
{
    static TableTake take;
    CaptureTable().Take(&take);
    for (const TableChange &change : take.changes) {
        if (change.kind == TableChange::kRestart) {
            ReplaceTable(change.rows.get());
            // Records before a restart are gone from the table, so the caller's list drops them
            // too; the restart's own rows are not added to it.
            if (appended) appended->clear();
            continue;
        }
        AppendTableRecord(change.record);
        if (appended) appended->push_back(change.record);
    }
    if (points) points->insert(points->end(), take.points.begin(), take.points.end());
    if (take.has_state) SetShown(take.state);
}
