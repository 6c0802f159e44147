/*
 * Runs the chart operations on a panel loaded from a resource file and checks the results in the
 * Qt chart beneath and through the read-back calls. Most tests set axes and groups through the
 * public functions, then look at the series, texts or files that come out. Two forms of a point
 * matter: rt::GivenPoints yields the program's own values, while a series' points() holds them
 * mapped to fractions of the axis ranges. Structure can be checked straight after a call, but
 * labels, layout and painting need the event loop to run first.
 */
#include "runtime/chart.h"

#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFile>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/internal.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"

namespace {

constexpr int kChartPanel = 50;
// Control numbers as the loaded panel uses them: CHART is 2, so CAPTION, RECORDS and SECOND are 3,
// 4 and 5. A name put in the middle shifts those after it, and they would then no longer match
// chart.ui.
enum { CHART = 2, CAPTION, RECORDS, SECOND };

// Gives each test a freshly loaded panel, the Qt view behind its first chart and a temporary
// directory. Texts and Series look the objects up in the chart at each call, so their results
// describe that moment: a later call that shrinks or clears a group can remove a series a test
// still points to.
class Charts : public testing::Test {
protected:
    void SetUp() override
    {
        // The resource is found beside this source file, so the tests do not depend on the
        // directory they are started from.
        const std::string file = (std::filesystem::path(__FILE__).parent_path() / "testdata" / "chart.ui").string();
        panel_ = LoadPanel(0, file.c_str(), kChartPanel);
        ASSERT_GT(panel_, 0);
        view_ = qobject_cast<QChartView *>(testkit::Widget(panel_, CHART));
        ASSERT_NE(view_, nullptr) << "the placeholder became a chart view";
    }

    void TearDown() override
    {
        // googletest runs TearDown even when an assertion in SetUp failed, so panel_ may still be
        // 0 or hold a negative error here. Neither is a panel to discard.
        if (panel_ > 0) DiscardPanel(panel_);
    }

    // The texts the chart shows of its own, beside the series: the ticks' labels and the
    // titles. Turned ones stand beside the value axis.
    std::vector<std::string> Texts(bool turned = false) const
    {
        std::vector<std::string> texts;
        // Looks at the chart's direct children. Text items are not QObjects, hence dynamic_cast
        // instead of qobject_cast. Hidden and empty items are skipped, and the rotation decides
        // which set an item belongs to: with turned false the upright texts are returned, with
        // turned true the rotated ones.
        for (QGraphicsItem *item : view_->chart()->childItems())
            if (auto *text = dynamic_cast<QGraphicsSimpleTextItem *>(item);
                text && text->isVisible() && !text->text().isEmpty() && (text->rotation() != 0) == turned)
                texts.push_back(text->text().toStdString());
        return texts;
    }

    // The series of the chart of one type, in the order they were added.
    template <typename T>
    std::vector<T *> Series() const
    {
        std::vector<T *> found;
        // An area series counts once, under its own type: the lines that bound it are not in the
        // chart's list, so a band or a histogram adds nothing to Series<QLineSeries>.
        for (QAbstractSeries *s : view_->chart()->series())
            if (auto *t = qobject_cast<T *>(s)) found.push_back(t);
        return found;
    }

    int panel_ = 0;
    QChartView *view_ = nullptr;
    testkit::TempDir dir_;
};

}  // namespace

TEST_F(Charts, LinesWithGapsMarksAndAxes)
{
    EXPECT_EQ(view_->objectName(), "CHART");
    EXPECT_EQ(view_->minimumSize(), QSize(400, 260));
    ASSERT_EQ(SetChartAxes(panel_, CHART, "Time (s)", 0, 10, "Capacitance (nF)", 460, 480), 0);
    const auto axes = view_->chart()->axes();
    ASSERT_EQ(axes.size(), 2);

    // Two lines: a gap after the second point.
    const double x[] = {0, 1, 5, 6, 7};
    const double y[] = {470, 471, 472, 473, 474};
    const int lengths[] = {2, 3};
    ASSERT_EQ(SetChartLines(panel_, CHART, 0, x, y, lengths, 2, 0x1060c0), 0);
    auto lines = Series<QLineSeries>();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(rt::GivenPoints(lines[0]), (QList<QPointF>{{0, 470}, {1, 471}}));
    EXPECT_EQ(lines[1]->count(), 3);
    EXPECT_EQ(lines[1]->pen().color(), QColor(0x10, 0x60, 0xc0));

    // The next redraw has one line: the series are reused, the spare one goes.
    const int one[] = {5};
    ASSERT_EQ(SetChartLines(panel_, CHART, 0, x, y, one, 1, 0x1060c0), 0);
    // Fetched again because the old list still names the second series, which the shorter call has
    // just taken out of the chart.
    lines = Series<QLineSeries>();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->count(), 5);

    const double rx[] = {1, 6};
    const double ry[] = {471, 473};
    ASSERT_EQ(SetChartMarks(panel_, CHART, 1, rx, ry, 2, 0x00a000), 0);
    const auto marks = Series<QScatterSeries>();
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(rt::GivenPoints(marks[0]), (QList<QPointF>{{1, 471}, {6, 473}}));
    // Covers the line and the marks alike. A series not attached to both axes would be scaled
    // apart from the others and drawn in the wrong place.
    for (QAbstractSeries *s : view_->chart()->series()) EXPECT_EQ(s->attachedAxes().size(), 2);
}

TEST_F(Charts, LevelsMarkersAndBandSpanTheAxes)
{
    SetChartAxes(panel_, CHART, "t", 0, 10, "v", 0, 100);
    const double levels[] = {50, 60};
    ASSERT_EQ(SetChartLevels(panel_, CHART, 0, levels, 2, 0xff0000, 1), 0);
    const double markers[] = {3};
    ASSERT_EQ(SetChartMarkers(panel_, CHART, 1, markers, 1, 0x0000ff), 0);
    ASSERT_EQ(SetChartBand(panel_, CHART, 2, 45, 55, 0x00ff00), 0);
    auto lines = Series<QLineSeries>();
    // Two levels and one marker; the band is an area and is not among them. Series stand in the
    // order they were added, so indices 0 and 1 are the levels and 2 is the marker.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(rt::GivenPoints(lines[0]), (QList<QPointF>{{0, 50}, {10, 50}}));
    EXPECT_EQ(lines[0]->pen().style(), Qt::DashLine);
    EXPECT_EQ(rt::GivenPoints(lines[2]), (QList<QPointF>{{3, 0}, {3, 100}}));
    auto bands = Series<QAreaSeries>();
    ASSERT_EQ(bands.size(), 1u);
    EXPECT_EQ(rt::GivenPoints(bands[0]->upperSeries()), (QList<QPointF>{{0, 55}, {10, 55}}));

    // A new range: they follow it.
    SetChartAxes(panel_, CHART, "t", 20, 80, "v", -10, 10);
    // The pointers from before the change are used on purpose: a new range must move the existing
    // series, not replace them, and without waiting for the event loop. Only the ends that lie on
    // an axis limit change. The marker keeps x = 3 although that is now outside 20 to 80, and
    // takes -10 and 10 as its ends.
    EXPECT_EQ(rt::GivenPoints(lines[0]), (QList<QPointF>{{20, 50}, {80, 50}}));
    EXPECT_EQ(rt::GivenPoints(lines[2]), (QList<QPointF>{{3, -10}, {3, 10}}));
    EXPECT_EQ(rt::GivenPoints(bands[0]->lowerSeries()), (QList<QPointF>{{20, 45}, {80, 45}}));

    // Hidden band, no levels.
    SetChartBand(panel_, CHART, 2, 1, 0, 0x00ff00);
    SetChartLevels(panel_, CHART, 0, nullptr, 0, 0xff0000, 0);
    EXPECT_TRUE(Series<QAreaSeries>().empty());
    // The line left over is the marker of group 1: emptying one group must not touch another.
    EXPECT_EQ(Series<QLineSeries>().size(), 1u);
    ASSERT_EQ(ClearChart(panel_, CHART), 0);
    EXPECT_TRUE(view_->chart()->series().isEmpty());
}

// The value axis is labelled at its ticks, and a point is drawn where its label says: the
// chart's own axes never move, the layer maps the points and writes the labels.
TEST_F(Charts, TicksAreLabelledAndPointsFallOnTheirValues)
{
    ASSERT_EQ(DisplayPanel(panel_), 0);
    view_->setFixedHeight(270);  // four ticks on the value axis
    // With four ticks each range falls into three equal steps: 30 / 3 = 10 for the first two
    // cases, 0.3 / 3 = 0.1 for the last, whose labels carry two decimals instead of one. The
    // point's value is parsed from the label itself, so the two cannot drift apart.
    const struct {
        double low, high;
        std::vector<std::string> labels;
        const char *at;  // the label of the level the point is on
    } cases[] = {
        {0, 30, {"0.0", "10.0", "20.0", "30.0"}, "20.0"},
        {-15, 15, {"-15.0", "-5.0", "5.0", "15.0"}, "15.0"},
        {0.3, 0.6, {"0.30", "0.40", "0.50", "0.60"}, "0.50"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(SetChartAxes(panel_, CHART, "Time (s)", 0, 10, "Value", cases[i].low, cases[i].high), 0);
        const double x[] = {5}, y[] = {std::stod(cases[i].at)};
        ASSERT_EQ(SetChartMarks(panel_, CHART, 0, x, y, 1, 0x1060c0), 0);
        ASSERT_TRUE(testkit::PumpUntilIdle(2000));
        const std::vector<std::string> texts = Texts();
        for (const std::string &label : cases[i].labels)
            EXPECT_NE(std::find(texts.begin(), texts.end(), label), texts.end()) << label;
        EXPECT_EQ(Texts(true), std::vector<std::string>{"Value"});

        QAbstractSeries *marks = view_->chart()->series().front();
        // The point read here is already mapped: in the first case 5 of 0 to 10 gives 0.5 and 20
        // of 0 to 30 gives two thirds. mapToPosition turns that into chart coordinates, the same
        // space as plotArea and the label boxes below, so they can be compared directly.
        const QPointF drawn = view_->chart()->mapToPosition(Series<QScatterSeries>()[0]->points()[0], marks);
        const QRectF plot = view_->chart()->plotArea();
        EXPECT_NEAR(drawn.x(), plot.center().x(), 1.0) << "half way along the time axis";
        // Counted because the loop alone would pass if no label matched at all.
        int beside = 0;
        for (QGraphicsItem *item : view_->chart()->childItems()) {
            auto *text = dynamic_cast<QGraphicsSimpleTextItem *>(item);
            if (!text || !text->isVisible() || text->text().toStdString() != cases[i].at) continue;
            const QRectF box = text->mapRectToParent(text->boundingRect());
            if (box.right() > plot.left()) continue;  // a label of the time axis
            ++beside;
            EXPECT_NEAR(box.center().y(), drawn.y(), 1.0) << "the label beside the point";
        }
        EXPECT_EQ(beside, 1) << "one label left of the plot says " << cases[i].at;
    }
}

TEST_F(Charts, HistogramBarsAreOneStepOutline)
{
    // Three bars from 10 in steps of 0.5 have the edges 10, 10.5, 11 and 11.5. Each bar gives two
    // points at its height, and one point at zero closes either end, so the outline has 3 * 2 + 2
    // = 8 points. At 10.5 it goes straight from 2 to 5 without returning to zero.
    const int counts[] = {2, 5, 1};
    ASSERT_EQ(SetChartBars(panel_, CHART, 0, 10, 0.5, counts, 3, 0x808080), 0);
    const auto bars = Series<QAreaSeries>();
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(rt::GivenPoints(bars[0]->upperSeries()),
              (QList<QPointF>{{10, 0}, {10, 2}, {10.5, 2}, {10.5, 5}, {11, 5}, {11, 1}, {11.5, 1}, {11.5, 0}}));
    EXPECT_EQ(rt::GivenPoints(bars[0]->lowerSeries()), (QList<QPointF>{{10, 0}, {11.5, 0}}));
}

TEST_F(Charts, RefusesWhatIsNotAChartOrAGroupOfAnotherKind)
{
    const double v[] = {1};
    const int one[] = {1};
    // The first row is a real chart, which shows that the calls do work and the other rows fail
    // for their own reason. An unknown panel or control is a bad handle; CAPTION exists but is no
    // chart, so it is the wrong kind.
    const struct {
        int panel, control;
        int expected;
    } cases[] = {
        {panel_, CHART, 0},
        {panel_ + 1000, CHART, kUiBadHandle},
        {panel_, 99, kUiBadHandle},
        {panel_, CAPTION, kUiWrongKind},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SetChartLines(cases[i].panel, cases[i].control, 0, v, v, one, 1, 0), cases[i].expected);
        EXPECT_EQ(SetChartAxes(cases[i].panel, cases[i].control, "", 0, 1, "", 0, 1), cases[i].expected);
        EXPECT_EQ(ClearChart(cases[i].panel, cases[i].control), cases[i].expected);
    }
    // Set once more because the first row of the loop ended with ClearChart, which also forgot
    // that group 0 held lines.
    ASSERT_EQ(SetChartLines(panel_, CHART, 0, v, v, one, 1, 0), 0);
    EXPECT_EQ(SetChartMarks(panel_, CHART, 0, v, v, 1, 0), kUiWrongKind) << "group 0 holds lines";
}

TEST_F(Charts, SavesAsPngOrSvg)
{
    DisplayPanel(panel_);
    SetChartAxes(panel_, CHART, "Time (s)", 0, 10, "Capacitance (nF)", 460, 480);
    const double x[] = {0, 10};
    const double y[] = {465, 475};
    const int two[] = {2};
    SetChartLines(panel_, CHART, 0, x, y, two, 1, 0x1060c0);

    const std::string png = dir_ / "trend.png";
    ASSERT_EQ(SaveChart(panel_, CHART, png.c_str()), 0);
    const QImage image(QString::fromStdString(png));
    // A file that is absent or unreadable gives a null image of size 0 by 0, so this also proves
    // that a PNG was written.
    EXPECT_EQ(image.size(), view_->size());

    const std::string svg = dir_ / "trend.svg";
    ASSERT_EQ(SaveChart(panel_, CHART, svg.c_str()), 0);
    QFile file(QString::fromStdString(svg));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("<svg")) << "a vector picture";
    EXPECT_TRUE(text.contains("<path") || text.contains("<polyline")) << "the line is drawn as a path";

    // The directory "missing" does not exist, and saving must report that as a failure.
    const std::string nowhere = dir_ / "missing/trend.png";
    EXPECT_EQ(SaveChart(panel_, CHART, nowhere.c_str()), kUiFailed);
}

// A new range moves every series onto it, also those the program gives no new points: when
// the callback ends, before a chart is saved or printed within it, and outside any callback
// by the next turn of the event loop.
TEST_F(Charts, ANewRangeMovesEverySeriesBeforeTheChartIsDrawn)
{
    ASSERT_EQ(DisplayPanel(panel_), 0);
    const std::string png = dir_ / "moved.png", pdf = dir_ / "moved.pdf";
    const struct {
        const char *drawn;
        std::function<void()> draw;  // within the callback
        bool drawnWithin;
    } cases[] = {
        {"when the callback ends", [] {}, false},
        {"saved within the callback", [&] { EXPECT_EQ(SaveChart(panel_, CHART, png.c_str()), 0); }, true},
        {"printed within the callback", [&] { EXPECT_EQ(PrintPanel(panel_, "", 1, 0, 1), 0); }, true},
    };
    const double x[] = {5}, y[] = {50};
    const int one[] = {1};
    // Puts the chart back on the old range before each case. ClearChart leaves the axes alone, so
    // without the call to SetChartAxes the second case would start on the range the first one set
    // and prove nothing. The start is 5 of 10 and 50 of 100, which is (0.5, 0.5).
    const auto setUp = [&] {
        ASSERT_EQ(ClearChart(panel_, CHART), 0);
        ASSERT_EQ(SetChartAxes(panel_, CHART, "Time (s)", 0, 10, "Value", 0, 100), 0);
        ASSERT_EQ(SetChartLines(panel_, CHART, 0, x, y, one, 1, 0x1060c0), 0);
        ASSERT_EQ(SetChartMarks(panel_, CHART, 1, x, y, 1, 0xd98200), 0);
        ASSERT_TRUE(testkit::PumpUntilIdle(2000));
        ASSERT_EQ(Series<QLineSeries>().front()->points(), QList<QPointF>{QPointF(0.5, 0.5)});
    };
    // The same point on the new range: 5 / 20 and 50 / 200 are both 0.25.
    const QList<QPointF> moved{QPointF(0.25, 0.25)};
    const auto onNewAxes = [&] {
        for (QXYSeries *series : {static_cast<QXYSeries *>(Series<QLineSeries>().front()),
                                  static_cast<QXYSeries *>(Series<QScatterSeries>().front())})
            EXPECT_EQ(series->points(), moved) << series->metaObject()->className();
    };
    testkit::Operator op;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.drawn);
        setUp();
        op.prints.push_back({true, pdf});
        rt::Dispatch([&] {
            ASSERT_EQ(SetChartAxes(panel_, CHART, "Time (s)", 0, 20, "Value", 0, 200), 0);
            c.draw();
            // Saving and printing need the moved points at once, so these cases are checked inside
            // the callback. In the first case the move is due only when the callback ends.
            if (c.drawnWithin) onNewAxes();
        });
        testkit::FinishPrintJob();
        onNewAxes();
    }
    SCOPED_TRACE("outside any callback");
    setUp();
    ASSERT_EQ(SetChartAxes(panel_, CHART, "Time (s)", 0, 20, "Value", 0, 200), 0);
    ASSERT_TRUE(testkit::PumpUntilIdle(2000));
    onNewAxes();
}

// What the program reads back is what the chart holds, whatever the kind of group.
TEST_F(Charts, ReadsBackGroupsAndAxes)
{
    ASSERT_EQ(SetChartAxes(panel_, CHART, "Time (s)", 0, 10, "Capacitance (nF)", 460, 480), 0);
    const double x[] = {0, 1, 5};
    const double y[] = {470, 471, 472};
    const int lengths[] = {2, 1};
    SetChartLines(panel_, CHART, 0, x, y, lengths, 2, 0);
    SetChartLevels(panel_, CHART, 1, y, 3, 0, 0);
    SetChartBand(panel_, CHART, 2, 469, 471, 0);
    // The third row is the level at 472, read as a line between the limits of the time axis, 0 and
    // 10. The fourth is the band from 469 to 471, which answers with its upper edge.
    const struct {
        int group, count;
        int index;
        std::vector<double> x, y;
    } cases[] = {
        {0, 2, 0, {0, 1}, {470, 471}},
        {0, 2, 1, {5}, {472}},
        {1, 3, 2, {0, 10}, {472, 472}},
        {2, 1, 0, {0, 10}, {471, 471}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        int count = -1;
        ASSERT_EQ(GetChartSeriesCount(panel_, CHART, cases[i].group, &count), 0);
        EXPECT_EQ(count, cases[i].count);
        double px[4] = {}, py[4] = {};
        const int n = GetChartPoints(panel_, CHART, cases[i].group, cases[i].index, px, py, 4);
        // Has to stop the test on a mismatch: n is used as a length below, and an error code or a
        // count above 4 would reach outside the arrays.
        ASSERT_EQ(n, static_cast<int>(cases[i].x.size()));
        EXPECT_EQ(std::vector<double>(px, px + n), cases[i].x);
        EXPECT_EQ(std::vector<double>(py, py + n), cases[i].y);
    }
    int none = -1;
    // A group never set is a success with count 0, while an index past the end, such as 2 in a
    // group of two lines, is an error.
    EXPECT_EQ(GetChartSeriesCount(panel_, CHART, 7, &none), 0);
    EXPECT_EQ(none, 0);
    double px[1], py[1];
    EXPECT_EQ(GetChartPoints(panel_, CHART, 0, 2, px, py, 1), kUiBadHandle);
    EXPECT_EQ(GetChartPoints(panel_, CAPTION, 0, 0, px, py, 1), kUiWrongKind);

    char title[32];
    double low = 0, high = 0;
    ASSERT_EQ(GetChartAxis(panel_, CHART, 1, title, sizeof title, &low, &high), 0);
    EXPECT_STREQ(title, "Capacitance (nF)");
    EXPECT_EQ(low, 460);
    EXPECT_EQ(high, 480);
    // "Time (s)" needs 9 bytes with its terminator, so 4 are too few.
    char small[4];
    EXPECT_EQ(GetChartAxis(panel_, CHART, 0, small, sizeof small, &low, &high), kUiTooSmall);
}

// The value axis's title stands beside a plot high enough for it and above a short one, where
// it is never cut: the unit stays readable at any size of the window.
TEST_F(Charts, ValueTitleMovesAboveAShortPlot)
{
    ASSERT_EQ(DisplayPanel(panel_), 0);
    ASSERT_EQ(SetChartAxes(panel_, CHART, "Time (s)", 0, 10, "Capacitance (nF)", 460, 480), 0);
    // The last row returns to the first height to show that the title also moves back beside the
    // plot.
    const struct {
        int height;
        bool beside;
    } cases[] = {{400, true}, {110, false}, {400, true}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The view starts with a minimum height of 260, and the chart inside has a minimum of its
        // own below which it is not resized. Both are lowered so that the chart can follow the
        // view down to 110.
        view_->setMinimumSize(200, 0);
        view_->chart()->setMinimumSize(200, 0);
        view_->setFixedHeight(cases[i].height);
        const std::vector<std::string> beside =
            cases[i].beside ? std::vector<std::string>{"Capacitance (nF)"} : std::vector<std::string>{};
        const QString above = cases[i].beside ? "" : "Capacitance (nF)";
        // Both places are tested in one condition, so the title must be in exactly one of them at
        // the same moment, not in both or in neither.
        EXPECT_TRUE(testkit::PumpUntil([&] { return Texts(true) == beside && view_->chart()->title() == above; }, 2000))
            << "beside: " << Texts(true).size() << " texts, above: \"" << view_->chart()->title().toStdString()
            << "\", plot height " << view_->chart()->plotArea().height();
        char title[32];
        double low = 0, high = 0;
        ASSERT_EQ(GetChartAxis(panel_, CHART, 1, title, sizeof title, &low, &high), 0);
        EXPECT_STREQ(title, "Capacitance (nF)");
    }
}

// A callback that adds a row to a table and draws charts costs the window one paint: the
// charts wait for the table to reach its view, and the paint the last chart's scene asks
// for shows everything.
TEST_F(Charts, ACallbackThatChangesChartsAndATableIsPaintedOnce)
{
    ASSERT_EQ(DisplayPanel(panel_), 0);
    QWidget *window = view_->window();
    ASSERT_TRUE(testkit::PumpUntil([&] { return window->isVisible(); }, 2000));
    const struct {
        const char *what;
        std::vector<int> charts;
    } cases[] = {
        {"one chart", {CHART}},
        {"two charts", {CHART, SECOND}},
        {"two charts, the other first", {SECOND, CHART}},
    };
    for (const auto &c : cases) {
        // A table that outgrows its view is laid out once more for its scroll bar.
        int rows = 0;
        GetNumTableRows(panel_, RECORDS, &rows);
        // The rows of the previous case are removed so that each case starts with an empty table
        // and rows 1 and 2 are the ones it adds.
        if (rows > 0) DeleteTableRows(panel_, RECORDS, 1, rows);
        for (int row = 1; row <= 2; ++row) {
            SCOPED_TRACE(std::string(c.what) + ", row " + std::to_string(row));
            ASSERT_TRUE(testkit::PumpUntilIdle(2000));
            // Counting starts once the loop is idle, so that leftovers of the previous round are
            // not taken for paints of this callback.
            const testkit::EventCount paints(window, QEvent::UpdateRequest);
            // A deque builds each counter in place and does not move the earlier ones when another
            // is added, as a growing vector would.
            std::deque<testkit::EventCount> drawn;
            for (int chart : c.charts)
                drawn.emplace_back(qobject_cast<QChartView *>(testkit::Widget(panel_, chart))->viewport(),
                                   QEvent::Paint);
            rt::Dispatch([&] {
                InsertTableRows(panel_, RECORDS, -1, 1, -1);
                SetTableSelection(panel_, RECORDS, MakeRect(row, 1, 1, 2));
                const double x[] = {0, 1, 2}, y[] = {1, static_cast<double>(row), 1};
                const int lengths[] = {3};
                for (int chart : c.charts) {
                    SetChartAxes(panel_, chart, "Time (s)", 0, 2, "Value", 0, row + 1.0);
                    SetChartLines(panel_, chart, 0, x, y, lengths, 1, 0x1060C0);
                }
                // Asks for the display in the middle of the callback, with a table change still to
                // follow. Even so, the whole callback may cost the window one update.
                ShowChangesNow();
                SetTableCellVal(panel_, RECORDS, MakePoint(1, row), "10:00:00");
            });
            ASSERT_TRUE(testkit::PumpUntilIdle(2000));
            EXPECT_EQ(paints.count(), 1);
            for (size_t i = 0; i < drawn.size(); ++i)
                EXPECT_GE(drawn[i].count(), 1) << "chart " << c.charts[i] << " was not painted";
        }
    }
}
