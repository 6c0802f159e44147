// Paints the cells of a table control: its text on one line, elided where the column is too
// narrow, over the style's panel (the selection) and under its focus frame, as the style
// paints an item. The style lays each cell out as a text layout, and measures and elides it
// through others, at every paint; a record table repaints all its visible cells at every
// record taken, and a scroll through 30000 rows paints a page of them at every step.
#pragma once

#include <QStyledItemDelegate>

namespace rt {

class PlainCellPainter : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

}  // namespace rt
