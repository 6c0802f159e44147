// The model that shows a table control's store in a QTableView. The store is changed by the
// layer's table operations, and the view hears of the changes once the running callback
// returns (or before a selection is made): a load of 30000 rows is one reset, a record
// taken is one appended row. Until then the view keeps the rows it knows.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include "store/tablestore.h"

class QTableView;
class QTableWidget;

namespace rt {

class StoreModel : public QAbstractTableModel {
public:
    StoreModel(int columns, QStringList headers, QObject *parent);

    TableStore &store() { return store_; }
    const TableStore &store() const { return store_; }

    // Called after the store changed: rows appended at its end, rows inserted or removed
    // elsewhere, or cells of rows from first to last set.
    void appended();
    void restructured();
    void cellsChanged(int first, int last);

    // Tells the view what changed since the last call.
    void publish();

    // One more column after the store's, shown only: its header and where its cells come from.
    using ExtraCell = const char *(*)(int row, int *color);
    void setExtraColumn(const QString &header, ExtraCell cell);
    // The view redraws the extra column.
    void extraColumnChanged();
    // Who hears, once a callback has returned, from which row the store may differ.
    using Watch = void (*)(int firstRow);
    void setWatch(Watch watch) { watch_ = watch; }
    // Tells the watch what changed since the last call.
    void notifyWatch();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void schedule();

    TableStore store_;
    QStringList headers_;
    int shownRows_ = 0;  // rows the view knows
    bool restructured_ = false;
    int changedFirst_ = -1;  // rows with changed cells the view has not heard of
    int changedLast_ = -1;
    bool scheduled_ = false;
    QString extraHeader_;
    ExtraCell extraCell_ = nullptr;
    Watch watch_ = nullptr;
    int watchedRows_ = 0;  // rows the watch knows
    int watchFirst_ = -1;  // first row changed since the watch heard, -1 for none
};

// Replaces a table widget loaded from a resource file by a view of the same name, look and
// place over a store-backed model; the widget is deleted. Returns the view.
QTableView *ReplaceTableWidget(QTableWidget *table);

// Tells every view of a changed store what changed; the dispatcher calls it when a callback
// returns.
void PublishStores();

}  // namespace rt
