/*
 * Renders the same one-row table twice, once with Qt's own item delegate and once with
 * PlainCellPainter, and requires the two images to match in every pixel. Each CellCase describes
 * one table, and Painted builds a fresh model and view from it, so nothing carries over between
 * the two renderings but the delegate under comparison. The expected image is made on the spot,
 * which ties the test to no stored picture, font or style.
 */
#include "runtime/cellpainter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <string>
#include <vector>

#include "runtime/testkit.h"

namespace {

// One table to paint: its number of texts is its number of columns, and columnWidth, in pixels,
// applies to each of them.
struct CellCase {
    const char *name;
    std::vector<const char *> texts;  // one row of cells
    int columnWidth;
    Qt::Alignment alignment;
    bool selected;   // the row is selected
    int foreground;  // the cells' text colour, or -1 for the palette's
    bool rightToLeft;
    bool focused = false;  // the first cell is current, in a view with the keyboard's focus
};

// A table of one row, painted by delegate.
QImage Painted(const CellCase &c, QAbstractItemDelegate *delegate)
{
    QStandardItemModel model(1, static_cast<int>(c.texts.size()));
    for (int col = 0; col < static_cast<int>(c.texts.size()); ++col) {
        auto *item = new QStandardItem(QString::fromLatin1(c.texts[static_cast<size_t>(col)]));
        // QColor ignores the alpha bits of a QRgb, so 0xC00000 gives an opaque red although its
        // top byte is zero.
        if (c.foreground >= 0) item->setForeground(QBrush(QColor(QRgb(static_cast<unsigned>(c.foreground)))));
        model.setItem(0, col, item);
    }
    QTableView view;
    view.setLayoutDirection(c.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    view.setModel(&model);
    // The view does not take ownership of the delegate, so the caller must keep it alive until
    // this function returns.
    view.setItemDelegate(delegate);
    view.setAlternatingRowColors(true);
    view.verticalHeader()->hide();
    for (int col = 0; col < model.columnCount(); ++col) view.setColumnWidth(col, c.columnWidth);
    // Four columns of 110 give a view 460 pixels wide, leaving room beside the last column.
    view.resize(c.columnWidth * model.columnCount() + 20, 80);
    // An empty alignment leaves the role unset, so the painter has to fall back on the option's
    // default alignment.
    if (c.alignment) {
        for (int col = 0; col < model.columnCount(); ++col) model.item(0, col)->setTextAlignment(c.alignment);
    }
    if (c.selected)
        view.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The focus frame appears only in a view that really has the keyboard's focus, which needs a
    // shown, active window. Without the check, two images lacking the frame would match and the
    // case would pass for nothing.
    if (c.focused) {
        view.show();
        QApplication::setActiveWindow(&view);
        view.setFocus();
        view.setCurrentIndex(model.index(0, 0));
        EXPECT_TRUE(view.hasFocus());
    }
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; filling it keeps whatever the view leaves unpainted
    // equal in both images.
    image.fill(Qt::white);
    view.render(&image);
    return image;
}

// The plain painter paints every cell as the style's item delegate does, pixel for pixel:
// text placed and elided alike, selection and colours alike.
TEST(PlainCellPainter, PaintsCellsAsTheStyleDoes)
{
    // The narrow columns take the painter's way out to the base class, while empty strings are
    // still text and stay on its own path with a width of 0.
    const CellCase cases[] = {
        {"short texts", {"16:37:49", "Cp", "1kHz", "703.8 nF"}, 110, {}, false, -1, false},
        {"selected row", {"16:37:54", "Cp", "1kHz", "700.2 nF"}, 110, {}, true, -1, false},
        {"too narrow: elided", {"Record file version 2.1", "123456789012345"}, 60, {}, false, -1, false},
        {"too narrow and selected", {"Record file version 2.1", "123456789012345"}, 60, {}, true, -1, false},
        {"own colour", {"PASS", "AUX", "OUT"}, 80, {}, false, 0xC00000, false},
        {"own colour, selected", {"PASS", "AUX"}, 80, {}, true, 0x00754F, false},
        {"right aligned", {"1.5", "-89.3"}, 90, Qt::AlignRight | Qt::AlignVCenter, false, -1, false},
        {"centred", {"1.5", "-89.3"}, 90, Qt::AlignHCenter | Qt::AlignVCenter, false, -1, false},
        {"top aligned", {"1.5", "-89.3"}, 90, Qt::AlignLeft | Qt::AlignTop, false, -1, false},
        {"right to left", {"Cp", "1kHz"}, 90, {}, false, -1, true},
        {"empty cells", {"", ""}, 60, {}, true, -1, false},
        {"current cell with the focus", {"Cp", "1kHz"}, 90, {}, false, -1, false, true},
        {"current cell with the focus, selected", {"Cp", "1kHz"}, 90, {}, true, -1, false, true},
    };
    for (const CellCase &c : cases) {
        SCOPED_TRACE(c.name);
        QStyledItemDelegate style;
        rt::PlainCellPainter plain;
        const QImage expected = Painted(c, &style);
        const QImage painted = Painted(c, &plain);
        EXPECT_EQ(testkit::DifferingPixels(painted, expected), 0) << "pixels that differ from the style's painting";
    }
}

}  // namespace
