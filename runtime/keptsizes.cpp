// Kept label sizes: a label keeps its size while its texts fit, and a resize of its window
// lets go of every kept size.
#include "runtime/keptsizes.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <algorithm>

namespace rt {

void KeptSizes::Keep(QLabel *label, const QString &text)
{
    if (!kept_.contains(label)) {
        kept_.insert(label, {label->minimumSize(), label->maximumSize()});
        QObject::connect(label, &QObject::destroyed, this, [this, label] { kept_.remove(label); });
    }
    // Glyph advances summed over the widest line, with one more glyph's room for kerning:
    // shaping the text only to measure it would cost as much as painting it.
    const QFontMetrics metrics = label->fontMetrics();
    const int frame = label->width() - label->contentsRect().width() + 2 * label->margin() +
                      metrics.horizontalAdvance(QLatin1Char('0'));
    int width = 0, line = 0;
    for (const QChar ch : text) {
        line = ch == QLatin1Char('\n') ? 0 : line + metrics.horizontalAdvance(ch);
        width = std::max(width, line);
    }
    const QSize size(std::max(label->width(), frame + width), label->height());
    if (label->minimumSize() != size || label->maximumSize() != size) label->setFixedSize(size);
}

bool KeptSizes::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == parent()) {
        for (auto it = kept_.cbegin(); it != kept_.cend(); ++it) {
            it.key()->setMinimumSize(it.value().first);
            it.key()->setMaximumSize(it.value().second);
        }
        kept_.clear();
    }
    return false;
}

}  // namespace rt
