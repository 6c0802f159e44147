// Kept sizes of the labels whose texts change fast, so that a new text costs a paint and no
// layout of the whole window.
#pragma once

#include <QFont>
#include <QHash>
#include <QObject>
#include <QSize>
#include <QWidget>

class QLabel;
class QString;

namespace rt {

// A label whose text changes faster than it is drawn keeps the size the layout gave it, and
// grows when a text needs more room: a new text that fits is then painted without laying the
// whole window out again, which costs more than the paint. Resizing the window lets go of
// the kept sizes, so that the layout places those labels afresh. The advances of the
// characters a label showed are kept with it, for its font: asking the font for them loads
// the glyphs of a large font again at every text.
class KeptSizes : public QObject {
public:
    explicit KeptSizes(QWidget *window) : QObject(window) { window->installEventFilter(this); }

    bool Keeps(QLabel *label) const { return kept_.contains(label); }

    // Gives label the size it has, widened when text needs more room.
    void Keep(QLabel *label, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Kept {
        QSize minimum, maximum;  // as the layout had them
        QFont font;              // of the advances
        QHash<char16_t, int> advances;
    };
    QHash<QLabel *, Kept> kept_;
};

}  // namespace rt
