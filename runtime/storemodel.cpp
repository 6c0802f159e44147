/*
 * Feeds a QTableView from a TableStore and holds changes back, so that many edits reach the view
 * as few signals. The change methods only note what differs and put the model on the pending list
 * once; PublishStores later turns the notes into model signals and then calls the watches. In
 * between, rowCount answers with the count the view was last told, not the store's own.
 * ReplaceTableWidget builds such a model from a form's table and puts the view in its place.
 */
#include "runtime/storemodel.h"

#include "runtime/cellpainter.h"
#include "runtime/internal.h"
#include "runtime/layer.h"

#include <QColor>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLayout>
#include <QMetaProperty>
#include <QPointer>
#include <QTableView>
#include <QTableWidget>
#include <algorithm>
#include <cstring>
#include <vector>

namespace rt {

namespace {

// Models with changes the views have not heard of yet.
std::vector<QPointer<StoreModel>> pending;

}  // namespace

StoreModel::StoreModel(int columns, QStringList headers, QObject *parent)
    : QAbstractTableModel(parent), store_(columns), headers_(std::move(headers))
{
}

void StoreModel::schedule()
{
    if (scheduled_) return;
    scheduled_ = true;
    pending.emplace_back(this);
    StoresChanged();
}

void StoreModel::appended()
{
    schedule();
}

void StoreModel::restructured()
{
    // The flag forces a reset even if the row count ends up the same, as after one removal and one
    // insertion.
    restructured_ = true;
    watchFirst_ = 0;
    schedule();
}

void StoreModel::cellsChanged(int first, int last)
{
    watchFirst_ = watchFirst_ < 0 ? first : std::min(watchFirst_, first);
    if (first >= shownRows_) {
        schedule();  // rows the view has not seen yet come with their cells
        return;
    }
    // The range is cut to rows the view knows, since index() is invalid past rowCount. With 10
    // shown rows, a change to rows 8 to 12 is noted as 8 to 9, and the rest arrive as inserted
    // rows.
    changedFirst_ = changedFirst_ < 0 ? first : std::min(changedFirst_, first);
    changedLast_ = std::max(changedLast_, std::min(last, shownRows_ - 1));
    schedule();
}

void StoreModel::publish()
{
    // Cleared first, so a change made in answer to the signals below gets scheduled again.
    scheduled_ = false;
    const int rows = store_.rows();
    if (restructured_ || rows < shownRows_) {
        beginResetModel();
        shownRows_ = rows;
        restructured_ = false;
        changedFirst_ = changedLast_ = -1;
        endResetModel();
        return;
    }
    if (changedFirst_ >= 0) {
        emit dataChanged(index(changedFirst_, 0), index(changedLast_, store_.columns() - 1));
        changedFirst_ = changedLast_ = -1;
    }
    // shownRows_ must grow between begin and end, because the view asks rowCount again when the
    // insertion ends.
    if (rows > shownRows_) {
        beginInsertRows(QModelIndex(), shownRows_, rows - 1);
        shownRows_ = rows;
        endInsertRows();
    }
}

// Resets the model because the column count may change; a null cell function takes the column
// away.
void StoreModel::setExtraColumn(const QString &header, ExtraCell cell)
{
    beginResetModel();
    extraHeader_ = header;
    extraCell_ = cell;
    endResetModel();
}

void StoreModel::extraColumnChanged()
{
    if (!extraCell_ || shownRows_ == 0) return;
    const int column = store_.columns();
    emit dataChanged(index(0, column), index(shownRows_ - 1, column));
}

void StoreModel::notifyWatch()
{
    const int rows = store_.rows();
    // Appended rows leave no mark of their own; they show as the gap between watchedRows_ and the
    // store. Going from 5 rows to 6 gives first = 5, and the watch hears row 6, counted from 1.
    int first = std::min(watchedRows_, rows);
    if (watchFirst_ >= 0) first = std::min(first, watchFirst_);
    watchFirst_ = -1;
    // The second test catches a store that was emptied, where first and rows are both 0.
    const bool changed = first < rows || rows != watchedRows_;
    watchedRows_ = rows;
    if (watch_ && changed) watch_(first + 1);
}

int StoreModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : shownRows_;
}

int StoreModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : store_.columns() + (extraCell_ ? 1 : 0);
}

QVariant StoreModel::data(const QModelIndex &index, int role) const
{
    if (extraCell_ && index.column() == store_.columns()) {
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ForegroundRole) return {};
        int color = -1;
        // The function gets the row counted from 1 and may leave color at -1, which keeps the
        // view's own text colour.
        const char *text = extraCell_(index.row() + 1, &color);
        if (role == Qt::ForegroundRole)
            return color < 0 ? QVariant() : QVariant(QColor(QRgb(static_cast<unsigned>(color) & 0xFFFFFFu)));
        return QString::fromLatin1(text ? text : "");
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    const std::string_view text = store_.cell(index.row(), index.column());
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QVariant StoreModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    if (extraCell_ && section == store_.columns()) return extraHeader_;
    return section >= 0 && section < headers_.size() ? QVariant(headers_[section]) : QVariant();
}

QTableView *ReplaceTableWidget(QTableWidget *table)
{
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c) {
        const QTableWidgetItem *item = table->horizontalHeaderItem(c);
        headers << (item ? item->text() : QString::number(c + 1));
    }
    auto *view = new QTableView(table->parentWidget());
    // Every property the form gave the widget, its view properties and the program's own.
    const QMetaObject *meta = &QTableView::staticMetaObject;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isWritable() && property.isStored() && std::strcmp(property.name(), "model") != 0)
            property.write(view, property.read(table));
    }
    for (const QByteArray &name : table->dynamicPropertyNames()) view->setProperty(name, table->property(name));
    auto *model = new StoreModel(table->columnCount(), headers, view);
    // The rows and texts the form gives the table.
    TableStore &store = model->store();
    store.insertRows(0, table->rowCount());
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
            if (const QTableWidgetItem *item = table->item(r, c))
                store.setCell(r, c, item->text().toLatin1().toStdString());
    // Nothing was scheduled for these rows, so they are published here, before the view first asks
    // for the row count.
    model->publish();
    view->setModel(model);
    view->setItemDelegate(new PlainCellPainter(view));
    for (QHeaderView *header : {view->horizontalHeader(), view->verticalHeader()}) {
        const QHeaderView *from =
            header->orientation() == Qt::Horizontal ? table->horizontalHeader() : table->verticalHeader();
        header->setVisible(!from->isHidden());
        header->setDefaultSectionSize(from->defaultSectionSize());
        header->setMinimumSectionSize(from->minimumSectionSize());
        header->setStretchLastSection(from->stretchLastSection());
    }
    // Widths can be set only now, as the header has no sections until the view has its model.
    for (int c = 0; c < table->columnCount(); ++c) view->setColumnWidth(c, table->columnWidth(c));
    // Rows keep one height, so the view never measures 30000 of them.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    QWidget *parent = table->parentWidget();
    // replaceWidget hands back the old layout item, which the caller must delete; null means no
    // layout held the table, so its geometry is copied instead.
    QLayoutItem *replaced = parent && parent->layout() ? parent->layout()->replaceWidget(table, view) : nullptr;
    if (replaced) {
        delete replaced;
    } else {
        view->setGeometry(table->geometry());
    }
    // isHidden is asked rather than isVisible, which is also false while the parent window is not
    // yet shown.
    view->setVisible(!table->isHidden());
    delete table;
    return view;
}

void StoresChanged()
{
    static bool posted = false;
    // One queued call serves all models changed before it runs. Without an application object
    // nothing is queued, and the models wait in the list for the next PublishStores.
    if (posted || QCoreApplication::instance() == nullptr) return;
    posted = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            posted = false;
            // Inside a callback the dispatcher publishes once it has returned.
            if (layer.callbackDepth == 0) PublishStores();
        },
        Qt::QueuedConnection);
}

void PublishStores()
{
    // A view told of one change may start another callback-free change; take the list first.
    std::vector<QPointer<StoreModel>> now;
    now.swap(pending);
    // All views are brought up to date before any watch runs. The pointer is tested in both loops
    // because a model may be destroyed while it waits or during these calls.
    for (const QPointer<StoreModel> &model : now)
        if (model) model->publish();
    for (const QPointer<StoreModel> &model : now)
        if (model) model->notifyWatch();
}

}  // namespace rt
