#include "runtime/chart.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsSimpleTextItem>
#include <QLayout>
#include <QLineSeries>
#include <QPainter>
#include <QPixmap>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QValueAxis>
#include <QXYSeries>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "runtime/internal.h"
#include "runtime/userint.h"

namespace {

enum class GroupKind { Lines, Marks, Bars, Levels, Markers, Band };

struct Group {
    GroupKind kind;
    std::vector<QAbstractSeries *> series;
    std::vector<double> at;  // levels' and markers' values, and the band's low and high
    QColor color;
    bool dashed = false;
};

// The range the program gave an axis. The chart's own axes stay at 0 to 1 and the layer
// maps the points onto them: at a change of range, Qt Charts lays out every label of the
// axis as a text document, twice to measure it, and lays the chart out again when a label
// gets wider. The layer writes the labels itself, as plain text items.
struct Scale {
    double min = 0, max = 1;
    double At(double v) const { return (v - min) / (max - min); }
};

// The labels of an axis's ticks, and its title.
struct Labels {
    std::vector<QGraphicsSimpleTextItem *> ticks;
    QGraphicsSimpleTextItem *title = nullptr;
};

struct Chart {
    QValueAxis *x = nullptr;
    QValueAxis *y = nullptr;
    Scale sx, sy;
    QString xTitle;
    QString yTitle;  // shown beside the value axis, or above the plot when it is too long
    Labels xl, yl;
    std::map<QXYSeries *, QList<QPointF>> given;  // each series' points as the program gave them
    // Series whose points still lie on the axes' range before the last change. A new range
    // usually comes with new points for most series, so they are mapped once, when the
    // chart is next shown, printed or saved.
    std::set<QXYSeries *> unmapped;
    std::map<int, Group> groups;
};

constexpr int kMostTicks = 9;
constexpr qreal kEdge = 4;      // between the chart's edge and its texts
constexpr qreal kTickGap = 6;   // between the plot and a tick's label
constexpr qreal kTitleGap = 3;  // between the labels of the ticks and the axis's title
constexpr int kSlack = 12;      // how much narrower labels may get before the margins follow

std::map<const QChartView *, Chart> charts;
// Charts changed since SettleCharts last ran.
std::vector<QChartView *> unsettled;

void Changed(QChartView *view)
{
    if (std::find(unsettled.begin(), unsettled.end(), view) == unsettled.end()) unsettled.push_back(view);
}

// The value axis's title stands beside the axis when the plot is high enough for it, and
// above the plot otherwise: a short chart would elide it to "Capacitance ...", hiding the
// unit, which matters most. Moving it changes the plot's height the other way, so it stays.
void PlaceValueTitle(QChart *chart, Chart &state)
{
    const bool fits =
        QFontMetrics(state.yl.title->font()).horizontalAdvance(state.yTitle) <= chart->plotArea().height();
    const QString beside = fits ? state.yTitle : QString();
    const QString above = fits ? QString() : state.yTitle;
    if (state.yl.title->text() != beside) state.yl.title->setText(beside);
    if (chart->title() != above) chart->setTitle(above);
}

// A tick's label with as many decimals as the ticks' spacing needs, and one more.
QString TickText(double v, double step)
{
    const int decimals = step > 0 ? std::max(static_cast<int>(-std::floor(std::log10(step))), 0) + 1 : 1;
    return QString::number(v, 'f', decimals);
}

void SetText(QGraphicsSimpleTextItem *item, const QString &text)
{
    if (item->text() != text) item->setText(text);
}

// Sets the first n labels of an axis to the values of its n ticks, evenly from its low end
// to its high end, and places each with place(label, tick, its box); hides the rest.
template <typename Place>
void LabelTicks(Labels &labels, const Scale &scale, int n, Place place)
{
    const double step = (scale.max - scale.min) / (n - 1);
    for (int k = 0; k < kMostTicks; ++k) {
        QGraphicsSimpleTextItem *t = labels.ticks[static_cast<size_t>(k)];
        t->setVisible(k < n);
        if (k >= n) continue;
        SetText(t, TickText(scale.min + k * step, step));
        place(t, k, t->boundingRect());
    }
}

// Writes the ticks' labels and places them and the titles around the plot. When they need
// other room the chart's margins change, and the chart is laid out again once.
void Label(QChart *qc, Chart &chart)
{
    const QRectF plot = qc->plotArea();
    const int nx = std::clamp(chart.x->tickCount(), 2, kMostTicks);
    const int ny = std::clamp(chart.y->tickCount(), 2, kMostTicks);
    qreal widest = 0, lastWidth = 0, labelHeight = 0;
    LabelTicks(chart.xl, chart.sx, nx, [&](QGraphicsSimpleTextItem *t, int k, const QRectF &box) {
        t->setPos(plot.left() + k * plot.width() / (nx - 1) - box.width() / 2, plot.bottom() + kTickGap);
        lastWidth = box.width();
        labelHeight = box.height();
    });
    LabelTicks(chart.yl, chart.sy, ny, [&](QGraphicsSimpleTextItem *t, int k, const QRectF &box) {
        t->setPos(plot.left() - kTickGap - box.width(),
                  plot.bottom() - k * plot.height() / (ny - 1) - box.height() / 2);
        widest = std::max(widest, box.width());
    });
    SetText(chart.xl.title, chart.xTitle);
    const QRectF xTitle = chart.xl.title->boundingRect();
    chart.xl.title->setPos(plot.center().x() - xTitle.width() / 2, plot.bottom() + kTickGap + labelHeight + kTitleGap);
    // Turned a quarter to the left, the title runs up from its position.
    const QRectF yTitle = chart.yl.title->boundingRect();
    chart.yl.title->setPos(kEdge, plot.center().y() + yTitle.width() / 2);

    const qreal besideWidth = chart.yl.title->text().isEmpty() ? 0 : yTitle.height() + kTitleGap;
    const auto whole = [](qreal v) { return static_cast<int>(std::ceil(v)); };
    const QMargins wanted(
        whole(kEdge + besideWidth + widest + kTickGap), whole(kEdge + labelHeight / 2), whole(kEdge + lastWidth / 2),
        whole(kEdge + labelHeight + kTickGap + (chart.xTitle.isEmpty() ? 0 : kTitleGap + xTitle.height())));
    const QMargins now = qc->margins();
    const auto off = [](int want, int have) { return want > have || want < have - kSlack; };
    if (off(wanted.left(), now.left()) || off(wanted.top(), now.top()) || off(wanted.right(), now.right()) ||
        off(wanted.bottom(), now.bottom()))
        qc->setMargins(wanted);
}

// Ticks of an axis of length pixels: about one label every 90 pixels.
int TickCount(int pixels)
{
    return std::clamp(pixels / 90 + 1, 3, 9);
}

QChartView *ViewOf(int panel, int control, int *error)
{
    QWidget *w = rt::ControlWidget(panel, control);
    auto *view = qobject_cast<QChartView *>(w);
    *error = !w ? kUiBadHandle : (!view || !charts.count(view) ? kUiWrongKind : 0);
    return *error ? nullptr : view;
}

QColor ColorOf(int rgb)
{
    return QColor(QRgb(static_cast<unsigned>(rgb) & 0xFFFFFFu));
}

// The group of that number, made of that kind when new; null when it is of another kind.
Group *GroupOf(Chart &chart, int number, GroupKind kind, int color)
{
    auto [it, made] = chart.groups.try_emplace(number, Group{kind, {}, {}, ColorOf(color)});
    if (!made && it->second.kind != kind) return nullptr;
    it->second.color = ColorOf(color);
    return &it->second;
}

void Attach(QChartView *view, const Chart &chart, QAbstractSeries *series)
{
    view->chart()->addSeries(series);
    series->attachAxis(chart.x);
    series->attachAxis(chart.y);
}

// A series that goes takes the points it was given with it.
void Forget(Chart &chart, QAbstractSeries *series)
{
    if (auto *area = qobject_cast<QAreaSeries *>(series)) {
        for (QXYSeries *line : {area->upperSeries(), area->lowerSeries()}) {
            chart.given.erase(line);
            chart.unmapped.erase(line);
        }
    }
    if (auto *xy = qobject_cast<QXYSeries *>(series)) {
        chart.given.erase(xy);
        chart.unmapped.erase(xy);
    }
}

// Makes the group hold count series of type T, reusing those it has.
template <typename T>
void Resize(QChartView *view, Chart &chart, Group *group, size_t count)
{
    while (group->series.size() > count) {
        QAbstractSeries *last = group->series.back();
        group->series.pop_back();
        Forget(chart, last);
        view->chart()->removeSeries(last);
        delete last;
    }
    while (group->series.size() < count) {
        auto *series = new T;
        group->series.push_back(series);
        Attach(view, chart, series);
    }
}

QPen PenOf(const Group &group, qreal width)
{
    QPen pen(group.color, width);
    if (group.dashed) pen.setStyle(Qt::DashLine);
    return pen;
}

// A series told its points or pen again lays itself out and is painted again: a chart
// redrawn once a second changes a few of its series, and only those are touched.
void Map(const Chart &chart, QXYSeries *series, const QList<QPointF> &given)
{
    QList<QPointF> points;
    points.reserve(given.size());
    for (const QPointF &p : given) points.append({chart.sx.At(p.x()), chart.sy.At(p.y())});
    if (series->points() != points) series->replace(points);
}

void Replace(Chart &chart, QXYSeries *series, const QList<QPointF> &points)
{
    chart.given[series] = points;
    chart.unmapped.erase(series);
    Map(chart, series, points);
}

void MapUnmapped(Chart &chart)
{
    for (QXYSeries *series : chart.unmapped) Map(chart, series, chart.given[series]);
    chart.unmapped.clear();
}

// Maps the series that a change of range left behind, before the chart is drawn.
void MapUnmapped(const QChartView *view)
{
    if (auto it = charts.find(view); it != charts.end()) MapUnmapped(it->second);
}

void SetPen(QXYSeries *series, const QPen &pen)
{
    if (series->pen() != pen) series->setPen(pen);
}

// A filled area between two polylines, one series of two lines.
void SetArea(QChartView *view, Chart &chart, Group *group, const QList<QPointF> &upper, const QList<QPointF> &lower,
             int alpha)
{
    Resize<QAreaSeries>(view, chart, group, upper.isEmpty() ? 0 : 1);
    if (upper.isEmpty()) return;
    auto *area = static_cast<QAreaSeries *>(group->series[0]);
    if (!area->upperSeries()) {
        area->setUpperSeries(new QLineSeries(area));
        area->setLowerSeries(new QLineSeries(area));
    }
    Replace(chart, area->upperSeries(), upper);
    Replace(chart, area->lowerSeries(), lower);
    QColor fill = group->color;
    fill.setAlpha(alpha);
    if (area->brush() != QBrush(fill)) area->setBrush(fill);
    if (area->pen() != QPen(group->color, 1)) area->setPen(QPen(group->color, 1));
}

// Levels, markers and the band span the axes: they follow a change of range.
void Span(QChartView *view, Chart &chart, Group *group)
{
    const double x0 = chart.sx.min, x1 = chart.sx.max, y0 = chart.sy.min, y1 = chart.sy.max;
    switch (group->kind) {
    case GroupKind::Levels:
    case GroupKind::Markers: {
        Resize<QLineSeries>(view, chart, group, group->at.size());
        for (size_t i = 0; i < group->at.size(); ++i) {
            auto *line = static_cast<QLineSeries *>(group->series[i]);
            const double v = group->at[i];
            if (group->kind == GroupKind::Levels)
                Replace(chart, line, QList<QPointF>{{x0, v}, {x1, v}});
            else
                Replace(chart, line, QList<QPointF>{{v, y0}, {v, y1}});
            SetPen(line, PenOf(*group, 1.5));
        }
        return;
    }
    case GroupKind::Band: {
        const bool shown = group->at.size() == 2 && group->at[0] <= group->at[1];
        const double low = shown ? group->at[0] : 0, high = shown ? group->at[1] : 0;
        SetArea(view, chart, group, shown ? QList<QPointF>{{x0, high}, {x1, high}} : QList<QPointF>{},
                {{x0, low}, {x1, low}}, 60);
        return;
    }
    default:
        return;
    }
}

// Update requests of windows held back while charts settle: a request held is asked for
// again on release, so the window is painted once, with everything that changed.
class UpdatesHeld : public QObject {
public:
    ~UpdatesHeld() override { Release(); }

    void Hold(QWidget *window)
    {
        if (std::find(watched_.begin(), watched_.end(), window) != watched_.end()) return;
        watched_.push_back(window);
        window->installEventFilter(this);
    }

    void Release()
    {
        for (QObject *window : watched_) window->removeEventFilter(this);
        watched_.clear();
        for (QObject *window : held_)
            QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
        held_.clear();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::UpdateRequest) return false;
        if (std::find(held_.begin(), held_.end(), watched) == held_.end()) held_.push_back(watched);
        return true;
    }

private:
    std::vector<QObject *> watched_, held_;
};

template <typename Fill>
int WithGroup(int panel, int control, int number, GroupKind kind, int color, Fill fill)
{
    int error = 0;
    QChartView *view = ViewOf(panel, control, &error);
    if (!view) return error;
    Chart &chart = charts[view];
    Group *group = GroupOf(chart, number, kind, color);
    if (!group) return kUiWrongKind;
    fill(view, chart, group);
    Changed(view);
    return 0;
}

}  // namespace

namespace rt {

QWidget *ReplaceChartPlaceholder(QWidget *placeholder)
{
    auto *view = new QChartView(placeholder->parentWidget());
    view->setObjectName(placeholder->objectName());
    for (const QByteArray &name : placeholder->dynamicPropertyNames())
        view->setProperty(name, placeholder->property(name));
    view->setMinimumSize(placeholder->minimumSize());
    view->setMaximumSize(placeholder->maximumSize());
    view->setSizePolicy(placeholder->sizePolicy());
    view->setGeometry(placeholder->geometry());
    view->setToolTip(placeholder->toolTip());
    view->setAccessibleName(placeholder->accessibleName());
    view->setAccessibleDescription(placeholder->accessibleDescription());
    // The keyboard reaches the chart by its view, which has the name; the drawing area
    // inside it is no second stop without one.
    view->viewport()->setFocusPolicy(Qt::NoFocus);
    // Smooth edges cost more than the rest of a redraw on screen; a saved PNG has them.
    view->setRenderHint(QPainter::Antialiasing, false);
    QChart *chart = view->chart();
    // The chart's own background is a gradient (of one colour) that is drawn again under
    // every series that changes; the view paints that colour plainly, from a cache.
    const QGradient *gradient = chart->backgroundBrush().gradient();
    const QColor paper = gradient && !gradient->stops().isEmpty() ? gradient->stops().constFirst().second
                                                                  : chart->backgroundBrush().color();
    chart->setBackgroundVisible(false);
    view->setBackgroundBrush(paper);
    view->setCacheMode(QGraphicsView::CacheBackground);
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    // The view takes its chart's minimum size as its own: the form's, not what long axis
    // labels would ask for, so that a narrow chart never widens its window.
    chart->setMinimumSize(placeholder->minimumSize());
    Chart &state = charts[view];
    state.x = new QValueAxis(chart);
    state.y = new QValueAxis(chart);
    chart->addAxis(state.x, Qt::AlignBottom);
    chart->addAxis(state.y, Qt::AlignLeft);
    // Lines of width 0 are one pixel wide, as those of width 1 are, but a scene finds their
    // bounds without outlining them, and they paint faster.
    for (QValueAxis *axis : {state.x, state.y}) {
        for (auto [get, set] : {std::pair{&QAbstractAxis::linePen, &QAbstractAxis::setLinePen},
                                {&QAbstractAxis::gridLinePen, &QAbstractAxis::setGridLinePen},
                                {&QAbstractAxis::minorGridLinePen, &QAbstractAxis::setMinorGridLinePen}}) {
            QPen pen = (axis->*get)();
            pen.setWidth(0);
            (axis->*set)(pen);
        }
        // The axes stand still and the layer writes their labels (see Scale).
        axis->setRange(0, 1);
        axis->setLabelsVisible(false);
    }
    for (auto [labels, axis] : {std::pair{&state.xl, state.x}, {&state.yl, state.y}}) {
        labels->title = new QGraphicsSimpleTextItem(chart);
        labels->title->setFont(axis->titleFont());
        labels->title->setBrush(axis->titleBrush());
        for (int k = 0; k < kMostTicks; ++k) {
            auto *tick = new QGraphicsSimpleTextItem(chart);
            tick->setFont(axis->labelsFont());
            tick->setBrush(axis->labelsBrush());
            tick->setVisible(false);
            labels->ticks.push_back(tick);
        }
    }
    state.yl.title->setRotation(-90);
    chart->setTitleFont(state.y->titleFont());
    QObject::connect(chart, &QChart::plotAreaChanged, chart, [view, chart] {
        if (auto it = charts.find(view); it != charts.end()) {
            PlaceValueTitle(chart, it->second);
            Label(chart, it->second);
        }
    });
    QObject::connect(view, &QObject::destroyed, [view] { charts.erase(view); });
    if (QWidget *parent = placeholder->parentWidget(); parent && parent->layout())
        delete parent->layout()->replaceWidget(placeholder, view);
    delete placeholder;
    return view;
}

// A chart lays itself out, and its scene hands what changed to the view, in calls queued
// for the next turn of the event loop, where the scene paints the whole window at once:
// before the callback's other changes, or once more after them. Run as the callback ends,
// once its tables are published, they make the paint that shows everything. Each scene
// would paint its window as it settles, so the windows' update requests wait for the last
// chart: several charts changed together cost one paint.
void SettleCharts()
{
    std::vector<QChartView *> now;
    now.swap(unsettled);
    std::erase_if(now, [](QChartView *view) { return !charts.count(view); });
    for (QChartView *view : now) MapUnmapped(view);
    UpdatesHeld held;
    for (size_t i = 0; i < now.size(); ++i) {
        QChartView *view = now[i];
        if (i + 1 < now.size())
            held.Hold(view->window());
        else
            held.Release();
        QCoreApplication::sendPostedEvents(view->chart(), QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(view->scene(), QEvent::MetaCall);
    }
}

void MapChartSeries()
{
    for (auto &[view, chart] : charts) MapUnmapped(chart);
}

QList<QPointF> GivenPoints(const QXYSeries *series)
{
    for (const auto &[view, chart] : charts)
        for (const auto &[shown, given] : chart.given)
            if (shown == series) return given;
    return {};
}

}  // namespace rt

int SetChartAxes(int panel, int control, const char *xTitle, double xMin, double xMax, const char *yTitle, double yMin,
                 double yMax)
{
    int error = 0;
    QChartView *view = ViewOf(panel, control, &error);
    if (!view) return error;
    Chart &chart = charts[view];
    chart.xTitle = QString::fromUtf8(xTitle);
    chart.yTitle = QString::fromUtf8(yTitle);
    PlaceValueTitle(view->chart(), chart);
    // An empty or reversed range shows a unit from its low end.
    if (!(xMax > xMin)) xMax = xMin + 1;
    if (!(yMax > yMin)) yMax = yMin + 1;
    const bool moved = chart.sx.min != xMin || chart.sx.max != xMax || chart.sy.min != yMin || chart.sy.max != yMax;
    chart.sx = {xMin, xMax};
    chart.sy = {yMin, yMax};
    chart.x->setTickCount(TickCount(view->width() - 60));
    chart.y->setTickCount(TickCount(view->height()));
    if (moved) {
        // Outside a callback nothing settles the chart: the event loop maps the series left
        // on the old range, before it paints.
        if (chart.unmapped.empty() && !chart.given.empty())
            QMetaObject::invokeMethod(
                view, [view] { MapUnmapped(view); }, Qt::QueuedConnection);
        for (const auto &[series, given] : chart.given) chart.unmapped.insert(series);
        for (auto &[number, group] : chart.groups) Span(view, chart, &group);
    }
    Label(view->chart(), chart);
    Changed(view);
    return 0;
}

int SetChartLines(int panel, int control, int group, const double *x, const double *y, const int *lengths, int lines,
                  int color)
{
    return WithGroup(panel, control, group, GroupKind::Lines, color, [&](QChartView *view, Chart &chart, Group *g) {
        Resize<QLineSeries>(view, chart, g, static_cast<size_t>(std::max(lines, 0)));
        int at = 0;
        for (int i = 0; i < lines; ++i) {
            QList<QPointF> points;
            points.reserve(lengths[i]);
            for (int k = 0; k < lengths[i]; ++k, ++at) points.append({x[at], y[at]});
            auto *series = static_cast<QLineSeries *>(g->series[static_cast<size_t>(i)]);
            Replace(chart, series, points);
            SetPen(series, PenOf(*g, 1.5));
        }
    });
}

int SetChartMarks(int panel, int control, int group, const double *x, const double *y, int count, int color)
{
    return WithGroup(panel, control, group, GroupKind::Marks, color, [&](QChartView *view, Chart &chart, Group *g) {
        Resize<QScatterSeries>(view, chart, g, 1);
        auto *marks = static_cast<QScatterSeries *>(g->series[0]);
        QList<QPointF> points;
        points.reserve(count);
        for (int i = 0; i < count; ++i) points.append({x[i], y[i]});
        Replace(chart, marks, points);
        if (marks->markerSize() != 7) marks->setMarkerSize(7);
        if (marks->color() != g->color) marks->setColor(g->color);
        if (marks->borderColor() != g->color.darker()) marks->setBorderColor(g->color.darker());
    });
}

int SetChartBars(int panel, int control, int group, double first, double width, const int *counts, int count, int color)
{
    return WithGroup(panel, control, group, GroupKind::Bars, color, [&](QChartView *view, Chart &chart, Group *g) {
        // The outline of the bars as one step line over a base line at zero.
        QList<QPointF> upper;
        upper.reserve(2 * count + 2);
        for (int i = 0; i < count; ++i) {
            const double left = first + i * width;
            upper.append({left, i == 0 ? 0.0 : static_cast<double>(counts[i - 1])});
            upper.append({left, static_cast<double>(counts[i])});
        }
        if (count > 0) {
            upper.append({first + count * width, static_cast<double>(counts[count - 1])});
            upper.append({first + count * width, 0.0});
        }
        SetArea(view, chart, g, upper, {{first, 0.0}, {first + count * width, 0.0}}, 140);
    });
}

int SetChartLevels(int panel, int control, int group, const double *y, int count, int color, int dashed)
{
    return WithGroup(panel, control, group, GroupKind::Levels, color, [&](QChartView *view, Chart &chart, Group *g) {
        g->at.assign(y, y + std::max(count, 0));
        g->dashed = dashed != 0;
        Span(view, chart, g);
    });
}

int SetChartMarkers(int panel, int control, int group, const double *x, int count, int color)
{
    return WithGroup(panel, control, group, GroupKind::Markers, color, [&](QChartView *view, Chart &chart, Group *g) {
        g->at.assign(x, x + std::max(count, 0));
        g->dashed = true;
        Span(view, chart, g);
    });
}

int SetChartBand(int panel, int control, int group, double low, double high, int color)
{
    return WithGroup(panel, control, group, GroupKind::Band, color, [&](QChartView *view, Chart &chart, Group *g) {
        g->at = {low, high};
        Span(view, chart, g);
    });
}

int ClearChart(int panel, int control)
{
    int error = 0;
    QChartView *view = ViewOf(panel, control, &error);
    if (!view) return error;
    Chart &chart = charts[view];
    for (auto &[number, group] : chart.groups)
        for (QAbstractSeries *series : group.series) {
            view->chart()->removeSeries(series);
            delete series;
        }
    chart.groups.clear();
    chart.given.clear();
    chart.unmapped.clear();
    Changed(view);
    return 0;
}

int SaveChart(int panel, int control, const char *path)
{
    int error = 0;
    QChartView *view = ViewOf(panel, control, &error);
    if (!view) return error;
    MapUnmapped(view);
    const QString file = QString::fromLocal8Bit(path);
    if (QFileInfo(file).suffix().compare("svg", Qt::CaseInsensitive) != 0) {
        view->setRenderHint(QPainter::Antialiasing, true);
        const QPixmap picture = view->grab();
        view->setRenderHint(QPainter::Antialiasing, false);
        return picture.save(file, "PNG") ? 0 : kUiFailed;
    }
    QSvgGenerator svg;
    svg.setFileName(file);
    svg.setSize(view->size());
    svg.setViewBox(QRect(QPoint(0, 0), view->size()));
    svg.setTitle(view->chart()->title());
    QPainter painter;
    if (!painter.begin(&svg)) return kUiFailed;
    view->render(&painter);
    return painter.end() && QFileInfo(file).size() > 0 ? 0 : kUiFailed;
}

int GetChartSeriesCount(int panel, int control, int group, int *count)
{
    int error = 0;
    QChartView *view = ViewOf(panel, control, &error);
    if (!view) return error;
    const Chart &chart = charts[view];
    const auto it = chart.groups.find(group);
    *count = it == chart.groups.end() ? 0 : static_cast<int>(it->second.series.size());
    return 0;
}

int GetChartPoints(int panel, int control, int group, int index, double *x, double *y, int size)
{
    int error = 0;
    QChartView *view = ViewOf(panel, control, &error);
    if (!view) return error;
    const Chart &chart = charts[view];
    const auto it = chart.groups.find(group);
    if (it == chart.groups.end() || index < 0 || static_cast<size_t>(index) >= it->second.series.size())
        return kUiBadHandle;
    QAbstractSeries *series = it->second.series[static_cast<size_t>(index)];
    QXYSeries *xy = qobject_cast<QXYSeries *>(series);
    if (auto *area = qobject_cast<QAreaSeries *>(series)) xy = area->upperSeries();
    if (!xy) return kUiWrongKind;
    const auto given = chart.given.find(xy);
    const QList<QPointF> points = given == chart.given.end() ? QList<QPointF>() : given->second;
    for (int i = 0; i < size && i < points.size(); ++i) {
        x[i] = points[i].x();
        y[i] = points[i].y();
    }
    return static_cast<int>(points.size());
}

int GetChartAxis(int panel, int control, int vertical, char *title, size_t size, double *min, double *max)
{
    int error = 0;
    QChartView *view = ViewOf(panel, control, &error);
    if (!view) return error;
    const Chart &chart = charts[view];
    const Scale &scale = vertical ? chart.sy : chart.sx;
    const QByteArray text = (vertical ? chart.yTitle : chart.xTitle).toUtf8();
    if (static_cast<size_t>(text.size()) >= size) return kUiTooSmall;
    std::memcpy(title, text.constData(), static_cast<size_t>(text.size()) + 1);
    *min = scale.min;
    *max = scale.max;
    return 0;
}
