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
    auto it = kept_.find(label);
    if (it == kept_.end()) {
        it = kept_.insert(label, {label->minimumSize(), label->maximumSize(), label->font(), {}});
        QObject::connect(label, &QObject::destroyed, this, [this, label] { kept_.remove(label); });
    }
    Kept &kept = *it;
    if (kept.font != label->font()) {
        kept.font = label->font();
        kept.advances.clear();
    }
    const auto advance = [&](QChar ch) {
        auto known = kept.advances.constFind(ch.unicode());
        if (known == kept.advances.cend())
            known = kept.advances.insert(ch.unicode(), QFontMetrics(kept.font).horizontalAdvance(ch));
        return *known;
    };
    // Glyph advances summed over the widest line, with one more glyph's room for kerning:
    // shaping the text only to measure it would cost as much as painting it.
    const int frame = label->width() - label->contentsRect().width() + 2 * label->margin() + advance(QLatin1Char('0'));
    int width = 0, line = 0;
    for (const QChar ch : text) {
        line = ch == QLatin1Char('\n') ? 0 : line + advance(ch);
        width = std::max(width, line);
    }
    const QSize size(std::max(label->width(), frame + width), label->height());
    if (label->minimumSize() != size || label->maximumSize() != size) label->setFixedSize(size);
}

bool KeptSizes::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched == parent()) {
        for (auto it = kept_.cbegin(); it != kept_.cend(); ++it) {
            it.key()->setMinimumSize(it.value().minimum);
            it.key()->setMaximumSize(it.value().maximum);
        }
        kept_.clear();
    }
    return false;
}

}  // namespace rt
