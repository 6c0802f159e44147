#include "runtime/labeltext.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QString>

#include "runtime/testkit.h"

namespace {

struct TextCase {
    const char *name;
    const char *text;
    int flags;
    QRect rect;
    int pointSize;
};

QImage Drawn(const TextCase &c, bool plain)
{
    QImage image(220, 90, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = painter.font();
    font.setPointSize(c.pointSize);
    painter.setFont(font);
    painter.setPen(Qt::black);
    if (plain)
        rt::DrawLabelText(&painter, c.rect, c.flags, QString::fromUtf8(c.text));
    else
        painter.drawText(c.rect, c.flags, QString::fromUtf8(c.text));
    return image;
}

// The plain path draws each text where QPainter's own does, pixel for pixel: every alignment,
// a large font, a box shorter than the line; a text too wide, over two lines or with a
// mnemonic goes to QPainter, which the case shows by drawing the same.
TEST(DrawLabelText, DrawsWhereQPainterDraws)
{
    const QRect box(10, 10, 200, 60);
    const TextCase cases[] = {
        {"left, centred", "1.000 nF", Qt::AlignLeft | Qt::AlignVCenter, box, 10},
        {"right, centred", "703.8 nF", Qt::AlignRight | Qt::AlignVCenter, box, 10},
        {"centred both ways", "Cp", Qt::AlignCenter, box, 10},
        {"top left", "1kHz", Qt::AlignLeft | Qt::AlignTop, box, 10},
        {"bottom right", "-89.3", Qt::AlignRight | Qt::AlignBottom, box, 10},
        {"no alignment", "Q", 0, box, 10},
        {"large font", "703.8 nF", Qt::AlignRight | Qt::AlignVCenter, box, 28},
        {"odd box height", "83.3", Qt::AlignLeft | Qt::AlignVCenter, QRect(10, 10, 200, 17), 11},
        {"box shorter than the line", "DF", Qt::AlignLeft | Qt::AlignVCenter, QRect(10, 10, 200, 9), 14},
        {"too wide", "a reading far too wide for its box", Qt::AlignLeft | Qt::AlignVCenter, QRect(10, 10, 60, 30), 10},
        {"two lines", "Record stop\nbuffer full", Qt::AlignCenter, box, 10},
        {"mnemonic", "&Interval", Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, box, 10},
        {"empty", "", Qt::AlignCenter, box, 10},
        {"right to left", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", Qt::AlignLeft | Qt::AlignVCenter, box, 10},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage expected = Drawn(c, false), drawn = Drawn(c, true);
        EXPECT_EQ(testkit::DifferingPixels(drawn, expected), 0) << "pixels that differ from QPainter's drawing";
    }
}

// A label the plain painter paints looks as QLabel paints it itself: fonts, alignments, a
// colour of its own, an indent, a margin, a text too long for it; a dimmed one is the style's.
TEST(PlainLabelPainter, PaintsALabelAsQLabelDoes)
{
    const struct {
        const char *name;
        const char *text;
        Qt::Alignment alignment;
        int pointSize;
        bool dimmed;
        int indent, margin;
        const char *color;       // the label's text colour by style sheet, or nullptr
        const char *windowText;  // its palette's text colour, or nullptr for the default
    } cases[] = {
        {"value", "703.8 nF", Qt::AlignRight | Qt::AlignVCenter, 28, false, -1, 0, nullptr, nullptr},
        {"small, left", "Q", Qt::AlignLeft | Qt::AlignVCenter, 10, false, -1, 0, nullptr, nullptr},
        {"own colour", "COM 1", Qt::AlignLeft | Qt::AlignVCenter, 11, false, -1, 0, "#00754F", nullptr},
        {"own palette", "No port", Qt::AlignLeft | Qt::AlignVCenter, 11, false, -1, 0, nullptr, "#C00000"},
        {"indent and margin", "Auto", Qt::AlignLeft | Qt::AlignTop, 10, false, 6, 3, nullptr, nullptr},
        {"centred", "1kHz", Qt::AlignCenter, 14, false, -1, 0, nullptr, nullptr},
        {"too long", "Record buffer full, the run has stopped", Qt::AlignLeft | Qt::AlignVCenter, 12, false, -1, 0,
         nullptr, nullptr},
        {"dimmed", "--:--:--", Qt::AlignLeft | Qt::AlignVCenter, 10, true, -1, 0, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto paint = [&](bool plain) {
            QLabel label(QString::fromLatin1(c.text));
            label.setTextFormat(Qt::PlainText);
            QFont font = label.font();
            font.setPointSize(c.pointSize);
            label.setFont(font);
            label.setAlignment(c.alignment);
            label.setIndent(c.indent);
            label.setMargin(c.margin);
            label.setEnabled(!c.dimmed);
            if (c.color) label.setStyleSheet(QString("color: %1").arg(QLatin1String(c.color)));
            if (c.windowText) {
                QPalette palette = label.palette();
                palette.setColor(QPalette::WindowText, QColor(QLatin1String(c.windowText)));
                label.setPalette(palette);
            }
            label.resize(200, 50);
            if (plain) label.installEventFilter(new rt::PlainLabelPainter(&label));
            QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            label.render(&image);
            return image;
        };
        const QImage expected = paint(false), painted = paint(true);
        EXPECT_EQ(testkit::DifferingPixels(painted, expected), 0) << "pixels that differ from QLabel's painting";
    }
}

}  // namespace
