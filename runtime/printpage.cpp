// Printing a panel as a page: each of its controls is drawn with QPainter where it stands,
// in the panel's pixels scaled to the page. Text stays text, and a page costs milliseconds
// where rendering the widgets cost twenty. Labels, fields, text boxes, tables and frames
// are drawn here; any other widget is rendered as it draws itself.
#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QPicture>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyleOption>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "runtime/internal.h"
#include "runtime/labeltext.h"

namespace {

// What every control of a page is drawn with.
struct Sheet {
    QPainter &p;
    double fontScale;     // printed point size per point on screen
    double pictureScale;  // panel pixels per pixel of a picture recorded at the screen's resolution
};

QFont PrintFont(const Sheet &s, QFont font)
{
    // Point sizes are resolved at the printer's resolution, the panel's pixels at the screen's.
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * s.fontScale);
    // Shaping makes "fi" one glyph, and a search of the PDF for "files" would miss it.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

QColor Ink(const QWidget *w, QPalette::ColorRole role)
{
    return w->palette().color(w->isEnabled() ? QPalette::Normal : QPalette::Disabled, role);
}

// A paint device that draws nothing and keeps the text painted on it: where, in what font
// and colour. A style draws some labels in fonts of its own choosing (a style sheet's bold,
// say), sized for the screen; caught here, they are drawn again in the printer's terms.
class TextCatcher : public QPaintDevice {
public:
    struct Piece {
        QPointF at;  // the baseline's start
        QString text;
        QFont font;
        QColor color;
    };

    explicit TextCatcher(const QWidget *screen)
        : engine_(this), dpiX_(screen->logicalDpiX()), dpiY_(screen->logicalDpiY())
    {
    }
    QPaintEngine *paintEngine() const override { return &engine_; }

    std::vector<Piece> pieces;

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
        case PdmHeight:
            return 1 << 20;
        case PdmWidthMM:
            return (1 << 20) * 254 / (10 * dpiX_);
        case PdmHeightMM:
            return (1 << 20) * 254 / (10 * dpiY_);
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return dpiX_;
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return dpiY_;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return 1 << 24;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextCatcher *owner) : QPaintEngine(AllFeatures), owner_(owner) {}
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath &) override {}
        void drawTextItem(const QPointF &at, const QTextItem &item) override
        {
            const QPainter *p = painter();
            owner_->pieces.push_back({p->transform().map(at), item.text(), item.font(), p->pen().color()});
        }
        Type type() const override { return User; }

    private:
        TextCatcher *owner_;
    };

    mutable Engine engine_;
    int dpiX_, dpiY_;
};

// A widget that has never been shown gets the geometry of its parts (a table's header and
// cells, say) only from the move and resize events it is still owed.
void DeliverGeometry(QWidget *w)
{
    if (w->testAttribute(Qt::WA_PendingMoveEvent)) {
        w->setAttribute(Qt::WA_PendingMoveEvent, false);
        QMoveEvent e(w->pos(), QPoint());
        QCoreApplication::sendEvent(w, &e);
    }
    if (w->testAttribute(Qt::WA_PendingResizeEvent)) {
        w->setAttribute(Qt::WA_PendingResizeEvent, false);
        QResizeEvent e(w->size(), QSize());
        QCoreApplication::sendEvent(w, &e);
    }
    for (QObject *child : w->children())
        if (auto *c = qobject_cast<QWidget *>(child); c && !c->isWindow()) DeliverGeometry(c);
}

void DrawBackground(const Sheet &s, QWidget *w)
{
    if (w->isWindow() || w->autoFillBackground()) s.p.fillRect(w->rect(), w->palette().brush(w->backgroundRole()));
    if (w->testAttribute(Qt::WA_StyledBackground)) {
        QStyleOption opt;
        opt.initFrom(w);
        w->style()->drawPrimitive(QStyle::PE_Widget, &opt, &s.p, w);
    }
}

void DrawFrame(const Sheet &s, QFrame *f)
{
    if (f->frameShape() == QFrame::NoFrame) return;
    QStyleOptionFrame opt;
    opt.initFrom(f);
    opt.rect = f->frameRect();
    opt.frameShape = f->frameShape();
    opt.lineWidth = f->lineWidth();
    opt.midLineWidth = f->midLineWidth();
    if (f->frameShadow() == QFrame::Sunken) opt.state |= QStyle::State_Sunken;
    if (f->frameShadow() == QFrame::Raised) opt.state |= QStyle::State_Raised;
    f->style()->drawControl(QStyle::CE_ShapedFrame, &opt, &s.p, f);
}

// Any widget drawn as the widget draws itself, recorded as a picture to keep its text.
void DrawRendered(const Sheet &s, QWidget *w)
{
    QPicture picture;
    {
        QPainter recorder(&picture);
        w->render(&recorder, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    s.p.save();
    s.p.scale(s.pictureScale, s.pictureScale);
    s.p.drawPicture(0, 0, picture);
    s.p.restore();
}

bool IsPlainLabel(const QLabel *label)
{
    if (!label->pixmap().isNull() || label->movie()) return false;
    return label->textFormat() == Qt::PlainText ||
           (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

// As QLabel places its text.
void DrawLabel(const Sheet &s, QLabel *label)
{
    if (label->text().isEmpty()) return;
    const rt::LabelTextPlace place = rt::LabelTextPlaceOf(label);
    s.p.setFont(PrintFont(s, label->font()));
    s.p.setPen(Ink(label, label->foregroundRole()));
    s.p.drawText(place.rect, place.flags, label->text());
}

// As QLineEdit places its text: inside the style's contents rectangle, 2 pixels in from its
// sides and centred on its height.
void DrawLineEdit(const Sheet &s, QLineEdit *edit)
{
    QStyle *style = edit->style();
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = edit->rect();
    opt.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    if (edit->isReadOnly()) opt.state |= QStyle::State_ReadOnly;
    style->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &s.p, edit);
    const bool placeholder = edit->text().isEmpty();
    const QString text = placeholder ? edit->placeholderText() : edit->displayText();
    if (text.isEmpty()) return;
    const QRect r = style->subElementRect(QStyle::SE_LineEditContents, &opt, edit).marginsRemoved(edit->textMargins());
    const int height = edit->fontMetrics().height();
    const QRect line(r.x() + 2, r.y() + (r.height() - height + 1) / 2, r.width() - 4, height);
    const Qt::Alignment align = QStyle::visualAlignment(edit->layoutDirection(), edit->alignment());
    s.p.setFont(PrintFont(s, edit->font()));
    s.p.setPen(Ink(edit, placeholder ? QPalette::PlaceholderText : QPalette::Text));
    s.p.drawText(line, static_cast<int>((align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter), text);
}

// A scroll area's own parts besides its view and headers, drawn as the widgets they are:
// scroll bars, a table's corner button.
void DrawScrollAreaParts(const Sheet &s, QAbstractScrollArea *area, std::initializer_list<const QWidget *> drawn)
{
    for (QObject *child : area->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow() || w->isHidden() || w == area->viewport()) continue;
        if (std::find(drawn.begin(), drawn.end(), w) != drawn.end()) continue;
        s.p.save();
        s.p.translate(w->pos());
        DrawRendered(s, w);
        s.p.restore();
    }
}

// Each line where the box's own layout put it.
void DrawTextBox(const Sheet &s, QPlainTextEdit *box)
{
    const QRect view = box->viewport()->geometry();
    s.p.fillRect(view, box->palette().brush(QPalette::Base));
    QTextDocument *doc = box->document();
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    const int first = box->verticalScrollBar()->value();
    double y = view.top() + (first == 0 ? doc->documentMargin() : 0.0);
    s.p.save();
    s.p.setClipRect(view, Qt::IntersectClip);
    s.p.setFont(PrintFont(s, box->font()));
    s.p.setPen(Ink(box, QPalette::Text));
    for (QTextBlock block = doc->findBlockByNumber(first); block.isValid() && y < view.bottom(); block = block.next()) {
        const double height = layout->blockBoundingRect(block).height();
        const QTextLayout *lines = block.layout();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            const QString piece = block.text().mid(line.textStart(), line.textLength());
            s.p.drawText(QPointF(view.left() + line.x(), y + line.y() + line.ascent()), piece);
        }
        y += height;
    }
    s.p.restore();
    DrawScrollAreaParts(s, box, {});
}

// A header's sections, drawn by its style as QHeaderView draws them: the section, then
// its label, then the sort arrow.
void DrawHeader(const Sheet &s, QHeaderView *header)
{
    QStyle *style = header->style();
    const QRect view = header->viewport()->geometry();
    QAbstractItemModel *model = header->model();
    const Qt::Orientation orientation = header->orientation();
    const bool horizontal = orientation == Qt::Horizontal;
    std::vector<int> shown;
    for (int v = 0; v < header->count(); ++v)
        if (!header->isSectionHidden(header->logicalIndex(v))) shown.push_back(header->logicalIndex(v));
    s.p.save();
    s.p.setClipRect(view, Qt::IntersectClip);
    TextCatcher labels(header);
    {
        QPainter catcher(&labels);
        QFont font = header->font();
        font.setStyleStrategy(QFont::PreferNoShaping);
        catcher.setFont(font);
        for (size_t i = 0; i < shown.size(); ++i) {
            const int logical = shown[i];
            const int position = header->sectionViewportPosition(logical);
            const int size = header->sectionSize(logical);
            QStyleOptionHeader opt;
            opt.initFrom(header);
            opt.state = QStyle::State_Raised | (horizontal ? QStyle::State_Horizontal : QStyle::State_None);
            if (header->isEnabled()) opt.state |= QStyle::State_Enabled;
            opt.orientation = orientation;
            opt.section = logical;
            opt.rect = horizontal ? QRect(view.left() + position, view.top(), size, view.height())
                                  : QRect(view.left(), view.top() + position, view.width(), size);
            opt.text = model->headerData(logical, orientation, Qt::DisplayRole).toString();
            opt.textAlignment = header->defaultAlignment();
            opt.position = shown.size() == 1       ? QStyleOptionHeader::OnlyOneSection
                           : i == 0                ? QStyleOptionHeader::Beginning
                           : i + 1 == shown.size() ? QStyleOptionHeader::End
                                                   : QStyleOptionHeader::Middle;
            if (header->isSortIndicatorShown() && header->sortIndicatorSection() == logical)
                opt.sortIndicator = header->sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown
                                                                                       : QStyleOptionHeader::SortUp;
            style->drawControl(QStyle::CE_HeaderSection, &opt, &s.p, header);
            QStyleOptionHeader part = opt;
            part.rect = style->subElementRect(QStyle::SE_HeaderLabel, &opt, header);
            if (part.rect.isValid()) style->drawControl(QStyle::CE_HeaderLabel, &part, &catcher, header);
            if (opt.sortIndicator != QStyleOptionHeader::None) {
                part.rect = style->subElementRect(QStyle::SE_HeaderArrow, &opt, header);
                style->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &part, &s.p, header);
            }
        }
    }
    for (const TextCatcher::Piece &piece : labels.pieces) {
        s.p.setFont(PrintFont(s, piece.font));
        s.p.setPen(piece.color);
        s.p.drawText(piece.at, piece.text);
    }
    // What the sections leave of the header.
    const int end = header->length() - header->offset();
    QStyleOption rest;
    rest.initFrom(header);
    if (horizontal) rest.state |= QStyle::State_Horizontal;
    rest.rect = horizontal ? QRect(view.left() + end, view.top(), view.width() - end, view.height())
                           : QRect(view.left(), view.top() + end, view.width(), view.height() - end);
    if (rest.rect.isValid()) style->drawControl(QStyle::CE_HeaderEmptyArea, &rest, &s.p, header);
    s.p.restore();
}

// One line of text placed in its rectangle as QPainter::drawText places it, without laying
// it out first: a table's cells are most of a page.
void DrawLine(QPainter &p, const QFontMetricsF &metrics, const QRectF &place, int align, const QString &text,
              qreal width)
{
    qreal x = place.left();
    if (align & Qt::AlignRight)
        x = place.right() - width;
    else if (align & Qt::AlignHCenter)
        x = place.left() + (place.width() - width) / 2;
    qreal y = place.top() + metrics.ascent();
    if (align & Qt::AlignBottom)
        y = place.bottom() - metrics.descent();
    else if (align & Qt::AlignVCenter)
        y = place.top() + (place.height() - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent();
    p.drawText(QPointF(x, y), text);
}

// A cell's text too wide for one line, as an item view wraps it: the lines that fit the
// cell's height, the last of them elided when text remains.
void DrawWrapped(QPainter &p, const QFontMetricsF &metrics, const QRect &place, int align, const QString &text,
                 Qt::TextElideMode mode)
{
    QTextLayout layout(text, p.font(), p.device());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(place.width());
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    int last = layout.lineCount() - 1;
    for (int i = 0; i < layout.lineCount(); ++i) {
        if (i + 1 < layout.lineCount() && layout.lineAt(i + 1).rect().bottom() > place.height()) {
            last = i;
            break;
        }
    }
    const QSize shown(place.width(), static_cast<int>(layout.lineAt(last).rect().bottom()));
    const QRectF lines = QStyle::alignedRect(Qt::LeftToRight, Qt::Alignment(align), shown, place);
    for (int i = 0; i <= last; ++i) {
        const QTextLine line = layout.lineAt(i);
        QString piece = text.mid(line.textStart(), i == last ? -1 : line.textLength());
        if (i == last && line.textStart() + line.textLength() < text.size())
            piece = metrics.elidedText(piece, mode, place.width());
        const QRectF row(lines.left(), lines.top() + line.y(), lines.width(), line.height());
        DrawLine(p, metrics, row, (align & Qt::AlignHorizontal_Mask) | Qt::AlignTop, piece,
                 metrics.horizontalAdvance(piece));
    }
}

// Cells, text and grid as QTableView places them: each cell is its column's width and its
// row's height less the grid line, which runs along its right and bottom edges.
void DrawTable(const Sheet &s, QTableView *table)
{
    for (QHeaderView *header : {table->horizontalHeader(), table->verticalHeader()}) {
        if (header->isHidden()) continue;
        s.p.save();
        s.p.translate(header->pos());
        DrawHeader(s, header);
        s.p.restore();
    }
    DrawScrollAreaParts(s, table, {table->horizontalHeader(), table->verticalHeader()});
    const QRect view = table->viewport()->geometry();
    s.p.fillRect(view, table->palette().brush(QPalette::Base));
    // Clipped for the rest of this control, as its view clips it on screen.
    s.p.setClipRect(view, Qt::IntersectClip);
    QAbstractItemModel *model = table->model();
    QHeaderView *columns = table->horizontalHeader();
    QHeaderView *rows = table->verticalHeader();
    const int grid = table->showGrid() ? 1 : 0;
    const int right = std::min(view.width(), columns->length() - columns->offset()) - 1;
    const int bottom = std::min(view.height(), rows->length() - rows->offset()) - 1;
    const int margin = table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    const QFont font = PrintFont(s, table->font());
    s.p.setFont(font);
    const QFontMetricsF metrics(font, s.p.device());
    const QColor text = Ink(table, QPalette::Text);
    const QModelIndex root = table->rootIndex();
    // The columns and rows in view, in the order they are shown, with their places.
    struct Span {
        int index, at, size;
    };
    std::vector<Span> shownColumns, shownRows;
    for (int v = std::max(0, columns->visualIndexAt(0)); v < columns->count(); ++v) {
        const int c = columns->logicalIndex(v);
        if (table->isColumnHidden(c)) continue;
        const int at = table->columnViewportPosition(c);
        if (at > right) break;
        shownColumns.push_back({c, view.left() + at, table->columnWidth(c)});
    }
    for (int v = std::max(0, rows->visualIndexAt(0)); v < rows->count(); ++v) {
        const int r = rows->logicalIndex(v);
        if (table->isRowHidden(r)) continue;
        const int at = table->rowViewportPosition(r);
        if (at > bottom) break;
        shownRows.push_back({r, view.top() + at, table->rowHeight(r)});
    }
    QColor ink = text;
    s.p.setPen(ink);
    for (const Span &row : shownRows) {
        for (const Span &column : shownColumns) {
            const QModelIndex index = model->index(row.index, column.index, root);
            const QRect cell(column.at, row.at, column.size - grid, row.size - grid);
            if (const QVariant fill = index.data(Qt::BackgroundRole); fill.isValid())
                s.p.fillRect(cell, fill.value<QBrush>());
            QString value = index.data(Qt::DisplayRole).toString();
            if (value.isEmpty()) continue;
            const QRect place = cell.adjusted(margin, 0, -margin, 0);
            const QVariant alignment = index.data(Qt::TextAlignmentRole);
            const int align =
                alignment.isValid() ? alignment.toInt() : static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
            const QVariant foreground = index.data(Qt::ForegroundRole);
            if (const QColor want = foreground.isValid() ? foreground.value<QBrush>().color() : text; want != ink) {
                ink = want;
                s.p.setPen(ink);
            }
            qreal width = metrics.horizontalAdvance(value);
            if (width <= place.width()) {
                DrawLine(s.p, metrics, place, align, value, width);
            } else if (table->wordWrap()) {
                DrawWrapped(s.p, metrics, place, align, value, table->textElideMode());
            } else {
                value = metrics.elidedText(value, table->textElideMode(), place.width());
                DrawLine(s.p, metrics, place, align, value, metrics.horizontalAdvance(value));
            }
        }
    }
    if (!grid) return;
    QStyleOptionViewItem opt;
    opt.initFrom(table);
    const auto color = static_cast<QRgb>(table->style()->styleHint(QStyle::SH_Table_GridLineColor, &opt, table));
    s.p.setPen(QPen(QColor::fromRgba(color), 1, table->gridStyle()));
    for (const Span &row : shownRows) {
        const int y = row.at + row.size - 1;
        s.p.drawLine(view.left(), y, view.left() + right, y);
    }
    for (const Span &column : shownColumns) {
        const int x = column.at + column.size - 1;
        s.p.drawLine(x, view.top(), x, view.top() + bottom);
    }
}

void DrawChildren(const Sheet &s, QWidget *parent);

void DrawControl(const Sheet &s, QWidget *w)
{
    auto *label = qobject_cast<QLabel *>(w);
    auto *table = qobject_cast<QTableView *>(w);
    auto *box = qobject_cast<QPlainTextEdit *>(w);
    auto *edit = qobject_cast<QLineEdit *>(w);
    const QMetaObject *kind = w->metaObject();
    const bool container = kind == &QWidget::staticMetaObject || kind == &QFrame::staticMetaObject;
    if (!table && !box && !edit && !(label && IsPlainLabel(label)) && !container) {
        DrawRendered(s, w);
        return;
    }
    // A style sheet's background and border, as the widget paints them before its content.
    DrawBackground(s, w);
    if (auto *frame = qobject_cast<QFrame *>(w)) DrawFrame(s, frame);
    if (table)
        DrawTable(s, table);
    else if (box)
        DrawTextBox(s, box);
    else if (edit)
        DrawLineEdit(s, edit);
    else if (label)
        DrawLabel(s, label);
    else
        DrawChildren(s, w);
}

// Children in their stacking order, the bottom one first.
void DrawChildren(const Sheet &s, QWidget *parent)
{
    for (QObject *child : parent->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (!w || w->isWindow() || w->isHidden()) continue;
        s.p.save();
        s.p.translate(w->pos());
        DrawControl(s, w);
        s.p.restore();
    }
}

}  // namespace

namespace rt {

void DrawPanel(QWidget *panel, QPainter *p, const QRectF &page, bool fit)
{
    panel->ensurePolished();
    if (panel->layout()) panel->layout()->activate();
    // A panel never shown nor sized takes the size its content asks for, as it would on screen.
    if (!panel->isVisible() && !panel->testAttribute(Qt::WA_Resized)) {
        panel->adjustSize();
        panel->setAttribute(Qt::WA_Resized, false);
    }
    DeliverGeometry(panel);
    const QPaintDevice *printer = p->device();
    const double toDevice = static_cast<double>(printer->logicalDpiX()) / panel->logicalDpiX();
    const double scale = fit ? std::min(page.width() / panel->width(), page.height() / panel->height()) : toDevice;
    p->save();
    p->translate((page.width() - panel->width() * scale) / 2, 0);
    p->scale(scale, scale);
    const Sheet sheet{*p, static_cast<double>(panel->logicalDpiY()) / printer->logicalDpiY(),
                      static_cast<double>(QPicture().logicalDpiX()) / printer->logicalDpiX()};
    DrawBackground(sheet, panel);
    DrawChildren(sheet, panel);
    p->restore();
}

}  // namespace rt
