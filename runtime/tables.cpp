// Table controls: rows and cells kept in a store and shown by its view, the selection, the
// extra column for display and the watch that hears of changed rows.
#include <QItemSelectionModel>
#include <QTableView>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "runtime/layer.h"
#include "runtime/storemodel.h"
#include "runtime/userint.h"
#include "store/tablestore.h"

using rt::Control;
using rt::FindControl;

// The column comes first here, while MakeRect takes the top row first.
Point MakePoint(int column, int row)
{
    return {column, row};
}

Rect MakeRect(int top, int left, int height, int width)
{
    return {top, left, height, width};
}

namespace {

// Gives null both for an unknown control and for one that is no table view; the callers below
// answer either with kUiBadHandle or a null pointer.
QTableView *Table(int panel, int control)
{
    Control *c = FindControl(panel, control);
    return c ? qobject_cast<QTableView *>(c->widget) : nullptr;
}

rt::StoreModel *Model(QTableView *view)
{
    // The cast is unchecked: a table view registered as a control must have a StoreModel as its
    // model.
    return static_cast<rt::StoreModel *>(view->model());
}

// Cells count from 1, with x the column and y the row. In a table of 3 columns and 5 rows, {3, 5}
// is inside while {0, 1} and {4, 1} are not; a table without rows contains no cell.
bool InTable(const TableStore &t, Point cell)
{
    return cell.x >= 1 && cell.y >= 1 && cell.x <= t.columns() && cell.y <= t.rows();
}

}  // namespace

int InsertTableRows(int panel, int control, int index, int count, int)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    TableStore &t = model->store();
    // The index is the 1-based place of the first new row; a negative one appends, 0 is refused.
    // With 5 rows, both 6 and -1 give at = 5, and 2 gives at = 1.
    if (count < 0 || index == 0 || index > t.rows() + 1) return kUiFailed;
    const int at = index < 0 ? t.rows() : index - 1;
    // Must be worked out before the insertion, which changes rows(). The model tells appended rows
    // apart from a restructured table, so the two cases are reported separately.
    const bool append = at == t.rows();
    t.insertRows(at, count);
    if (append)
        model->appended();
    else
        model->restructured();
    return 0;
}

int GetNumTableRows(int panel, int control, int *rows)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    *rows = Model(view)->store().rows();
    return 0;
}

int DeleteTableRows(int panel, int control, int index, int count)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    TableStore &t = model->store();
    // A negative count means everything from index to the end: with 5 rows, index 4 and count -1
    // remove 2 rows.
    if (count < 0) count = t.rows() - index + 1;
    // Also catches a start past the end after the step above: with 5 rows, index 7 turns a
    // negative count into -1, which is refused before the store is touched.
    if (index < 1 || count < 0 || index - 1 + count > t.rows()) return kUiFailed;
    t.removeRows(index - 1, count);
    model->restructured();
    return 0;
}

int SetTableCellVal(int panel, int control, Point cell, const char *text)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    if (!InTable(model->store(), cell)) return kUiFailed;
    // The store counts from 0 and takes the row first, so cell {2, 5} becomes row 4, column 1.
    model->store().setCell(cell.y - 1, cell.x - 1, text);
    model->cellsChanged(cell.y - 1, cell.y - 1);
    return 0;
}

int GetTableCellText(int panel, int control, Point cell, char *text, size_t size)
{
    if (size == 0) return kUiTooSmall;
    // Emptied before the lookups, so a bad handle or a cell outside the table leaves an empty
    // string and not old contents.
    text[0] = '\0';
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    const TableStore &t = Model(view)->store();
    if (!InTable(t, cell)) return kUiFailed;
    const std::string_view value = t.cell(cell.y - 1, cell.x - 1);
    // One byte is kept for the terminator. With size 4, "12345" is cut to "123" and the result is
    // kUiTooSmall, though the shortened text stays usable.
    const size_t n = std::min(value.size(), size - 1);
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
    return n == value.size() ? 0 : kUiTooSmall;
}

const TableStore *GetTableStore(int panel, int control)
{
    QTableView *view = Table(panel, control);
    // Points at the model's own store, not a copy, so later table operations show through it. It
    // must not be used after the model is gone.
    return view ? &Model(view)->store() : nullptr;
}

int SwapTableRows(int panel, int control, TableStore *rows)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    // The model's column count and headers are not adjusted to a new store, so only one with the
    // same number of columns is accepted.
    if (!rows || rows->columns() != model->store().columns()) return kUiFailed;
    // The contents change places: the caller's store ends up with the table's former rows, and
    // pointers from GetTableStore still refer to the table's store.
    std::swap(model->store(), *rows);
    model->restructured();
    return 0;
}

int SetTableExtraColumn(int panel, int control, const char *header, ExtraCellPtr cell)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    Model(view)->setExtraColumn(QString::fromLatin1(header), cell);
    return 0;
}

int RefreshTableExtraColumn(int panel, int control)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    Model(view)->extraColumnChanged();
    return 0;
}

int WatchTable(int panel, int control, TableWatchPtr watch)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    // The model holds a single watch, so setting another replaces the former one.
    Model(view)->setWatch(watch);
    return 0;
}

int SetTableSelection(int panel, int control, Rect range)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    const TableStore &t = model->store();
    // Two opposite corners are enough to check a rectangle. A range without height or width skips
    // the check, as it only clears the selection.
    if (range.height > 0 && range.width > 0 &&
        (!InTable(t, {range.left, range.top}) ||
         !InTable(t, {range.left + range.width - 1, range.top + range.height - 1})))
        return kUiFailed;
    model->publish();  // the view must know the rows it selects
    QItemSelectionModel *selection = view->selectionModel();
    // Select adds to what is already selected, so the old selection has to go first.
    selection->clearSelection();
    if (range.height <= 0 || range.width <= 0) return 0;
    // Both corners are inclusive and count from 0, hence the 2 taken off: top 2 and height 3
    // select model rows 1 to 3.
    const QItemSelection wanted(model->index(range.top - 1, range.left - 1),
                                model->index(range.top + range.height - 2, range.left + range.width - 2));
    selection->select(wanted, QItemSelectionModel::Select);
    // Keeps the newest selected row in view without walking the whole table.
    if (range.top + range.height - 1 == t.rows())
        view->scrollToBottom();
    else
        view->scrollTo(model->index(range.top - 1, range.left - 1));
    return 0;
}

int GetTableSelection(int panel, int control, Rect *range)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    Model(view)->publish();  // rows removed meanwhile take their selection with them
    const QItemSelection selected = view->selectionModel()->selection();
    if (selected.isEmpty()) {
        *range = {0, 0, 0, 0};
        return 0;
    }
    // Reports one rectangle, the first, even if the operator selected several separate ones, and
    // counts it from 1 again.
    const QItemSelectionRange &r = selected.first();
    *range = {r.top() + 1, r.left() + 1, r.height(), r.width()};
    return 0;
}

int FillTableCellRange(int panel, int control, Rect range, const char *text)
{
    QTableView *view = Table(panel, control);
    if (!view) return kUiBadHandle;
    rt::StoreModel *model = Model(view);
    TableStore &t = model->store();
    // Checked as a whole before the first write, so a range reaching outside the table changes no
    // cell.
    if (!InTable(t, {range.left, range.top}) ||
        !InTable(t, {range.left + range.width - 1, range.top + range.height - 1}))
        return kUiFailed;
    for (int row = range.top; row < range.top + range.height; ++row)
        for (int col = range.left; col < range.left + range.width; ++col) t.setCell(row - 1, col - 1, text);
    // One notice covers the whole block, whatever its width: top 2 and height 3 report rows 1 to
    // 3.
    model->cellsChanged(range.top - 1, range.top + range.height - 2);
    return 0;
}
