#include "runtime/labeltext.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace rt {

LabelTextPlace LabelTextPlaceOf(const QLabel *label)
{
    LabelTextPlace place;
    const int m = label->margin();
    place.rect = label->contentsRect().adjusted(m, m, -m, -m);
    const int align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    int indent = label->indent();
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
    label->style()->drawItemText(&painter, place.rect, place.flags, option.palette, label->isEnabled(), label->text(),
                                 label->foregroundRole());
    if (label->hasFocus()) {
        // The keyboard's place shows, as on any control that takes the focus.
        QStyleOptionFocusRect focus;
        focus.initFrom(label);
        label->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, label);
    }
    return true;
}

}  // namespace rt
