/*
 * Works out where a label's plain text goes and draws it there, in place of the label's own
 * painting. A filter is put on a label once; at each paint it checks the label's present state
 * and, if that suits, gets the rectangle and flags, draws the text and stops the event. Otherwise
 * the event passes on and QLabel paints. Nothing is kept between paints, so a changed font, text
 * or alignment needs no call here.
 */
#include "runtime/labeltext.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace rt {

LabelTextPlace LabelTextPlaceOf(const QLabel *label)
{
    LabelTextPlace place;
    const int m = label->margin();
    place.rect = label->contentsRect().adjusted(m, m, -m, -m);
    // Right-to-left layouts swap left and right here, so the indent below is taken from the side
    // where the text really starts.
    const int align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    int indent = label->indent();
    // A negative indent means automatic: half the width of an x beside a frame, nothing without
    // one. With left alignment, margin 4 and indent 10, a frameless label's text starts at x 14,
    // and the right edge gets the margin alone.
    if (indent < 0 && label->frameWidth() > 0) indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0) {
        if (align & Qt::AlignLeft) place.rect.setLeft(place.rect.left() + indent);
        if (align & Qt::AlignRight) place.rect.setRight(place.rect.right() - indent);
        if (align & Qt::AlignTop) place.rect.setTop(place.rect.top() + indent);
        if (align & Qt::AlignBottom) place.rect.setBottom(place.rect.bottom() - indent);
    }
    place.flags = align | (label->wordWrap() ? Qt::TextWordWrap : 0) | (label->buddy() ? Qt::TextShowMnemonic : 0);
    return place;
}

void DrawLabelText(QPainter *painter, const QRect &rect, int flags, const QString &text)
{
    constexpr int kAlignments = Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask;
    const bool oneLine = (flags & ~kAlignments) == 0 && painter->layoutDirection() != Qt::RightToLeft &&
                         !text.isRightToLeft() && !text.contains(QLatin1Char('\n')) &&
                         !text.contains(QChar::LineSeparator);
    const QFontMetricsF metrics(painter->font());
    // Measured only for the short way; the 0 is never used, as the test below sends other texts to
    // the full layout.
    const qreal width = oneLine ? metrics.horizontalAdvance(text) : 0;
    const qreal height = metrics.ascent() + metrics.descent();
    // A line that does not fit is clipped to rect there.
    if (!oneLine || width > rect.width() || height > rect.height()) {
        painter->drawText(rect, flags, text);
        return;
    }
    // The line's box, aligned in rect as the line layout aligns it.
    qreal x = rect.x(), y = rect.y();
    // In a rect 100 wide at x 0, a text 40 wide starts at 60 when right-aligned, at 30 when
    // centred and otherwise at 0.
    if (flags & Qt::AlignRight)
        x += rect.width() - width;
    else if (flags & Qt::AlignHCenter)
        x += (rect.width() - width) / 2;
    if (flags & Qt::AlignBottom)
        y += rect.height() - height;
    else if (flags & Qt::AlignVCenter)
        y += (rect.height() - height) / 2;
    // Drawing at a point takes the baseline, not the top of the line, hence the ascent.
    painter->drawText(QPointF(x, y + metrics.ascent()), text);
}

namespace {

bool PaintedHere(const QLabel *label)
{
    // A label whose text the mouse selects is QLabel's to paint only while it shows a selection.
    const Qt::TextInteractionFlags flags = label->textInteractionFlags();
    const bool plain = !(flags & (Qt::TextSelectableByKeyboard | Qt::TextEditable)) &&
                       (!(flags & Qt::TextSelectableByMouse) || !label->hasSelectedText());
    return plain && label->frameWidth() == 0 && label->textFormat() == Qt::PlainText && label->pixmap().isNull() &&
           !label->movie();
}

}  // namespace

void PlainLabelPainter::WatchLabel(QLabel *label)
{
    // Focus policy and mouse selection are tested here once, while PaintedHere tests its
    // conditions at every paint. The label is the filter's parent and deletes it.
    if (label->focusPolicy() == Qt::NoFocus && !(label->textInteractionFlags() & Qt::TextSelectableByMouse)) return;
    label->installEventFilter(new PlainLabelPainter(label));
}

bool PlainLabelPainter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Paint) return false;
    auto *label = static_cast<QLabel *>(watched);
    if (!PaintedHere(label)) return false;
    QPainter painter(label);
    QStyleOption option;
    option.initFrom(label);
    const LabelTextPlace place = LabelTextPlaceOf(label);
    if (label->isEnabled() && !label->text().isEmpty()) {
        // As the style draws an enabled item's text, without its line layout.
        painter.setPen(QPen(option.palette.brush(label->foregroundRole()), painter.pen().widthF()));
        DrawLabelText(&painter, place.rect, place.flags, label->text());
    } else {
        // Disabled text stays with the style, which may draw it in its own way.
        label->style()->drawItemText(&painter, place.rect, place.flags, option.palette, label->isEnabled(),
                                     label->text(), label->foregroundRole());
    }
    if (label->hasFocus()) {
        // The keyboard's place shows, as on any control that takes the focus.
        QStyleOptionFocusRect focus;
        focus.initFrom(label);
        label->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, label);
    }
    // Stopping the event keeps QLabel from painting the text again over this.
    return true;
}

}  // namespace rt
