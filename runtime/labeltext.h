// Where a label's plain text goes, as QLabel places it: used to draw a label's text on a
// printed page, and to paint the labels that take the keyboard's focus without the text
// document QLabel would build for them at every new text.
#pragma once

#include <QObject>
#include <QRect>

class QLabel;
class QPainter;
class QString;

namespace rt {

struct LabelTextPlace {
    QRect rect;     // inside the margin and, beside a frame, the indent
    int flags = 0;  // alignment, word wrap and mnemonic, for QPainter::drawText
};
LabelTextPlace LabelTextPlaceOf(const QLabel *label);

// Draws text in rect as QPainter::drawText(rect, flags, text) does, in the painter's pen and
// font. One line that fits, aligned but neither wrapped nor with a mnemonic, is drawn at the
// place that call gives it, without the line layout it builds for any text; anything else
// goes to it.
void DrawLabelText(QPainter *painter, const QRect &rect, int flags, const QString &text);

// Paints a frameless label of plain text that takes the focus, or whose text the mouse can
// select while none is selected: QLabel gives such a label a text document that it builds
// anew while it paints, which asks for a second paint, at every new text. Other labels,
// and a label showing a selection, are left to QLabel.
class PlainLabelPainter : public QObject {
public:
    using QObject::QObject;
    // Installs one painter on label when it is such a label.
    static void WatchLabel(QLabel *label);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

}  // namespace rt
