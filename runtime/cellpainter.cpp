/*
 * Draws a table cell directly when it holds one line of plain text that fits its column, and hands
 * every other cell to QStyledItemDelegate. The paint method reads the cell's roles, measures the
 * text, then draws the panel, the text and the focus frame in that order, each over the one
 * before. Both ways out to the base class come before the first drawing call, so a cell is never
 * painted twice. No state is kept between cells.
 */
#include "runtime/cellpainter.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <cmath>

namespace rt {

void PlainCellPainter::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QVariant display = index.data(Qt::DisplayRole);
    const QVariant align = index.data(Qt::TextAlignmentRole);
    const QVariant font = index.data(Qt::FontRole);
    const QVariant decoration = index.data(Qt::DecorationRole);
    const QVariant check = index.data(Qt::CheckStateRole);
    const QVariant background = index.data(Qt::BackgroundRole);
    // Anything but one line of text is the style's to paint.
    if (display.metaType().id() != QMetaType::QString || decoration.isValid() || check.isValid() ||
        background.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem item = option;
    item.index = index;
    item.features |= QStyleOptionViewItem::HasDisplay;
    item.text = display.toString();
    if (align.isValid()) item.displayAlignment = Qt::Alignment(align.toInt());
    // The cell's font keeps the attributes it sets itself and takes the others from the view's
    // font.
    if (font.isValid()) item.font = qvariant_cast<QFont>(font).resolve(item.font);
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // With neither check box nor icon the style gives the text the whole cell, less the
    // margin it keeps beside it. (Asking the style lays the text out to measure it.)
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // With a frame margin of 2, margin is 3 and a cell 110 pixels wide leaves 104 for text.
    const QRect place = item.rect.adjusted(margin, 0, -margin, 0);
    const QFontMetricsF metrics(item.font);
    const qreal width = metrics.horizontalAdvance(item.text);
    // Text exactly as wide as the place is still drawn here. The base class gets the untouched
    // option, since it fills in its own copy from the index.
    if (width > place.width() || item.text.contains(QLatin1Char('\n'))) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }

    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, widget);
    const QPalette::ColorGroup group = !(item.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (item.state & QStyle::State_Active) ? QPalette::Normal
                                                                             : QPalette::Inactive;
    QColor ink = item.palette.color(group, QPalette::Text);
    // The selection's colour wins over the cell's own, which is asked for only when the cell is
    // not selected.
    if (item.state & QStyle::State_Selected) {
        ink = item.palette.color(group, QPalette::HighlightedText);
    } else if (const QVariant foreground = index.data(Qt::ForegroundRole); foreground.isValid()) {
        ink = qvariant_cast<QBrush>(foreground).color();
    }
    // Where the style's text layout puts the line: its height rounded up, centred in whole
    // pixels, and the text aligned within the width.
    const int lineHeight = static_cast<int>(std::ceil(metrics.ascent() + metrics.descent()));
    const QRect line = QStyle::alignedRect(Qt::LeftToRight, item.displayAlignment & Qt::AlignVertical_Mask,
                                           QSize(place.width(), lineHeight), place);
    // In a right-to-left view this swaps left and right, so a cell aligned left by default starts
    // from the right edge.
    const Qt::Alignment across = QStyle::visualAlignment(item.direction, item.displayAlignment);
    qreal x = line.left();
    // With 104 pixels of place and text 40 wide, right alignment moves x by 64 and centring by 32.
    if (across & Qt::AlignRight)
        x += place.width() - width;
    else if (across & Qt::AlignHCenter)
        x += (place.width() - width) / 2;
    // The view goes on to paint other cells with this painter, so the font and pen must not
    // outlast the text.
    painter->save();
    painter->setFont(item.font);
    painter->setPen(ink);
    // Drawing at a point takes the baseline, hence the ascent added to the line's top.
    painter->drawText(QPointF(x, line.top() + metrics.ascent()), item.text);
    painter->restore();

    if (item.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(item);
        focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &item, widget);
        focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
        // An inactive window still uses the Normal colours here, unlike the text above; only a
        // disabled cell keeps its own group.
        focus.backgroundColor =
            item.palette.color(group == QPalette::Disabled ? group : QPalette::Normal,
                               (item.state & QStyle::State_Selected) ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

}  // namespace rt
