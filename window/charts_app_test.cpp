// End-to-end tests of the charts in the running program: meter frames on the pseudo-terminal
// that is COM 1 make the trend's line and records its marks, a mode change starts a new
// trace and a time-out leaves a gap, sorting limits draw their levels and band, a loaded
// record file gives the same pictures, the report gains a charts page, and the View command
// and the charts' Save As work as the operator uses them.
#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QWidget>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/moment.h"
#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "live/link.h"
#include "recordfile/progress.h"
#include "runtime/chart.h"
#include "runtime/internal.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "sorting/example.h"
#include "table/run.h"
#include "window/charts.h"
#include "window/program_fixture.h"
#include "window/sortpanel.h"
#include "window/view.h"

namespace {

// Groups of the trend and of the histogram, as the program draws them.
enum { kLine, kMarks, kNominal, kOuter, kBand };
enum { kBars, kEdges, kHistogramNominal };

// A Cp 1kHz reading on the nF range (one decimal): counts as five digits.
std::string Capacitor(const char *counts)
{
    return std::string("2023") + counts + "28330012:893 ";
}
// Rp 12.345 kohm: another quantity.
const char kResistor[] = "402312345400020000000 ";

struct XY {
    double x, y;
};

std::vector<XY> Points(int control, int group, int index = 0)
{
    std::vector<double> x(4000), y(4000);
    const int n = GetChartPoints(main_panel, control, group, index, x.data(), y.data(), 4000);
    std::vector<XY> points;
    for (int i = 0; i < n && i < 4000; ++i) points.push_back({x[static_cast<size_t>(i)], y[static_cast<size_t>(i)]});
    return points;
}

int SeriesCount(int control, int group)
{
    int count = -1;
    GetChartSeriesCount(main_panel, control, group, &count);
    return count;
}

std::string AxisTitle(int control, int vertical)
{
    char title[64] = "";
    double low = 0, high = 0;
    GetChartAxis(main_panel, control, vertical, title, sizeof title, &low, &high);
    return title;
}

// Waits for the view to have drawn what the condition asks. The trend is redrawn once a
// second at most, so a loaded machine (a sanitizer build among many tests) may take a few.
bool Drawn(const std::function<bool()> &condition)
{
    return testkit::PumpUntil(condition, 10000);
}

bool Visible(int control)
{
    int visible = 0;
    GetCtrlAttribute(main_panel, control, ATTR_VISIBLE, &visible);
    return visible == 1;
}

class Charts : public ManualProgramTest {
protected:
    // The trend over all its readings: a few readings sent at once then span the whole
    // width, where a window of a minute would draw the readings of a fifth of a second as
    // the lowest and highest of them.
    void ShowAllReadings() { testkit::Choose(main_panel, MAIN_TREND_WINDOW, static_cast<int>(TrendWindow::All)); }
    void Show(const std::string &frame) { ASSERT_TRUE(SendFrameAndWait(frame)) << frame; }
    // Shows a reading and takes it as a record.
    void Take(const std::string &frame)
    {
        Show(frame);
        testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
        ASSERT_TRUE(testkit::RunPosted());
    }
};

}  // namespace

TEST_F(Charts, ReadingsMakeTheLineAndRecordsMarkIt)
{
    ShowAllReadings();
    Show(Capacitor("04700"));
    Take(Capacitor("04710"));
    Show(Capacitor("04720"));
    ASSERT_TRUE(Drawn([] { return Points(MAIN_TREND, kLine).size() == 3 && Points(MAIN_TREND, kMarks).size() == 1; }));
    EXPECT_EQ(SeriesCount(MAIN_TREND, kLine), 1);
    const std::vector<XY> line = Points(MAIN_TREND, kLine);
    const double expected[] = {470, 471, 472};
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(line[i].y, expected[i], 1e-9) << i;
    EXPECT_LT(line[0].x, line[1].x);
    EXPECT_LT(line[1].x, line[2].x);
    // The record is marked on the line, where its reading was shown.
    const XY mark = Points(MAIN_TREND, kMarks)[0];
    EXPECT_NEAR(mark.y, 471, 1e-9);
    EXPECT_GE(mark.x, line[1].x);
    EXPECT_LE(mark.x, line[2].x);
    EXPECT_EQ(AxisTitle(MAIN_TREND, 1), "Capacitance (nF)");
    EXPECT_EQ(AxisTitle(MAIN_TREND, 0), "Time (s)");

    // The histogram and the statistics of the one record.
    ASSERT_TRUE(Drawn([] { return SeriesCount(MAIN_HISTOGRAM, kBars) == 1; }));
    EXPECT_EQ(AxisTitle(MAIN_HISTOGRAM, 0), "Capacitance (nF)");
    EXPECT_EQ(Text(main_panel, MAIN_STATS).rfind("n  1\nMean  471 nF\n", 0), 0u) << Text(main_panel, MAIN_STATS);
}

TEST_F(Charts, ReadingsTheWindowCatchesUpOnKeepTheTimesTheirFramesWereRead)
{
    // Two frames read while the window does not look, a popup say: each keeps its own place
    // on the time axis, the time the capture read it.
    const char *const counts[] = {"04700", "04710"};
    std::int64_t read_at[2] = {};
    for (int i = 0; i < 2; ++i) {
        const unsigned long before = Capture().State().frames;
        SendFrame(Capacitor(counts[i]));
        ASSERT_TRUE(WaitForCapture([&] { return Capture().State().frames > before; })) << i;
        read_at[i] = Capture().State().last_frame_ms;
        // The next frame comes a millisecond later at least, so that the two times differ.
        ASSERT_TRUE(WaitForCapture([&] { return MomentNow().ms > read_at[i]; }));
    }
    ShowCapture();
    ASSERT_TRUE(Drawn([] { return Points(MAIN_TREND, kLine).size() == 2; }));
    const std::vector<XY> line = Points(MAIN_TREND, kLine);
    EXPECT_NEAR(line[0].y, 470, 1e-9);
    EXPECT_NEAR(line[1].y, 471, 1e-9);
    EXPECT_NEAR(line[1].x - line[0].x, static_cast<double>(read_at[1] - read_at[0]) / 1000.0, 1e-6);
}

TEST_F(Charts, AModeChangeStartsANewTraceAndATimeoutLeavesAGap)
{
    ShowAllReadings();
    Show(Capacitor("04700"));
    Show(Capacitor("04710"));
    ASSERT_TRUE(testkit::PumpUntil([] { return Text(main_panel, MAIN_VALUE) == "Timeout"; }, 3500));
    Show(Capacitor("04720"));
    Show(Capacitor("04730"));
    Show(Capacitor("04740"));
    ASSERT_TRUE(Drawn([] { return SeriesCount(MAIN_TREND, kLine) == 2 && Points(MAIN_TREND, kLine, 1).size() == 3; }));
    EXPECT_EQ(Points(MAIN_TREND, kLine, 0).size(), 2u) << "the readings before the time-out";

    Show(kResistor);
    Show(kResistor);
    // The trend may be drawn between the two readings; its next redraw, a second later at
    // most, shows both.
    ASSERT_TRUE(
        Drawn([] { return AxisTitle(MAIN_TREND, 1) == "Resistance (kohm)" && Points(MAIN_TREND, kLine).size() == 2; }));
    ASSERT_EQ(SeriesCount(MAIN_TREND, kLine), 1) << "no capacitance on a resistance axis";
    const std::vector<XY> line = Points(MAIN_TREND, kLine);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_NEAR(line[0].y, 12.345, 1e-9);
}

TEST_F(Charts, SortingLimitsDrawTheirLevelsBandAndEdges)
{
    ApplyLimits(ExampleCapacitorLimits());  // 470 nF, bin 1 -1/+1 %, bin 2 -5/+5 %
    Take(Capacitor("04700"));
    Show(Capacitor("04750"));
    ASSERT_TRUE(Drawn([] { return SeriesCount(MAIN_TREND, kOuter) == 2 && SeriesCount(MAIN_HISTOGRAM, kEdges) == 4; }));
    EXPECT_NEAR(Points(MAIN_TREND, kNominal)[0].y, 470, 1e-9);
    EXPECT_NEAR(Points(MAIN_TREND, kOuter, 0)[0].y, 446.5, 1e-9);
    EXPECT_NEAR(Points(MAIN_TREND, kOuter, 1)[0].y, 493.5, 1e-9);
    ASSERT_EQ(SeriesCount(MAIN_TREND, kBand), 1);
    EXPECT_NEAR(Points(MAIN_TREND, kBand)[0].y, 474.7, 1e-9) << "the tightest band's upper edge";
    const double edges[] = {446.5, 465.3, 474.7, 493.5};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(Points(MAIN_HISTOGRAM, kEdges, i)[0].x, edges[i], 1e-9) << i;
    EXPECT_NEAR(Points(MAIN_HISTOGRAM, kHistogramNominal)[0].x, 470, 1e-9);

    ApplyLimits(Limits{});
    ASSERT_TRUE(Drawn([] { return SeriesCount(MAIN_TREND, kOuter) == 0; }));
    EXPECT_EQ(SeriesCount(MAIN_TREND, kNominal), 0);
    EXPECT_EQ(SeriesCount(MAIN_TREND, kBand), 0);
    EXPECT_EQ(SeriesCount(MAIN_HISTOGRAM, kEdges), 0);
}

TEST_F(Charts, ALoadedRecordFileGivesTheSamePictures)
{
    Take(Capacitor("04700"));
    Take(Capacitor("04720"));
    Take(Capacitor("04710"));
    Take(kResistor);  // another quantity: in the table, not in the capacitors' statistics
    ASSERT_TRUE(Drawn([] { return Text(main_panel, MAIN_STATS).rfind("n  1\n", 0) == 0; }))
        << "the latest record's quantity is shown: " << Text(main_panel, MAIN_STATS);
    ApplyLimits(ExampleCapacitorLimits());  // the limits' quantity, whatever came last
    ASSERT_TRUE(Drawn([] { return Text(main_panel, MAIN_STATS).rfind("n  3\n", 0) == 0; }));
    const std::string stats = Text(main_panel, MAIN_STATS);
    EXPECT_NE(stats.find("Mean  471 nF"), std::string::npos) << stats;
    // The trend follows the live reading, a resistance: the resistor's record is marked.
    ASSERT_TRUE(Drawn([] { return Points(MAIN_TREND, kMarks).size() == 1; }));
    EXPECT_NEAR(Points(MAIN_TREND, kMarks)[0].y, 12.345, 1e-9);
    const int bars = static_cast<int>(Points(MAIN_HISTOGRAM, kBars).size());
    EXPECT_NE(stats.find("Spread  0.425 % of mean"), std::string::npos) << stats;

    testkit::Operator op;
    const std::string csv = dir_ / "run.csv";
    op.files.push_back(csv);
    testkit::ChooseMenuItem(menu_bar, MENU_SAVE);
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    ASSERT_EQ(Rows(), 0);
    ASSERT_TRUE(Drawn([] { return Text(main_panel, MAIN_STATS).rfind("n  0\n", 0) == 0; }));
    ASSERT_TRUE(Drawn([] { return Points(MAIN_TREND, kMarks).empty(); }));

    op.files.push_back(csv);
    testkit::ChooseMenuItem(menu_bar, MENU_OPEN);
    ASSERT_TRUE(testkit::PumpUntil([] { return !ProgressRunning(); }, 20000)) << "the load did not end";
    ASSERT_EQ(Rows(), 4);
    ASSERT_TRUE(Drawn([&] { return Text(main_panel, MAIN_STATS) == stats; })) << Text(main_panel, MAIN_STATS);
    ASSERT_TRUE(Drawn([] { return Points(MAIN_TREND, kMarks).size() == 1; }));
    EXPECT_NEAR(Points(MAIN_TREND, kMarks)[0].y, 12.345, 1e-9);
    EXPECT_EQ(static_cast<int>(Points(MAIN_HISTOGRAM, kBars).size()), bars);
}

// A record file from hours ago opened while the meter streams: its records lie in the past,
// where its header's start puts them or, without one, the latest time their stamps read. The
// trend's minute then follows the live reading (the file's Auto mode may take it as a
// record), not the file's records put into the coming hours.
TEST_F(Charts, RecordsOfAnEarlierFileStayBehindTheLiveReading)
{
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char *what;
        int hoursAgo;  // of the file's records
        bool dated;    // whether its header says when it began
    } cases[] = {
        {"begun yesterday, as its header says", 18, true},
        {"begun two days ago, as its header says", 49, true},
        {"a header without its start", 13, false},
    };
    testkit::Operator op;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QDateTime taken = now.addSecs(-3600 * c.hoursAgo);
        const std::string date = c.dated ? taken.date().toString("yyyy-MM-dd").toStdString() : "";
        const std::string time = c.dated ? taken.time().toString("hh:mm:ss").toStdString() : "";
        std::string text = "LCR Meter file of a test\r\n\r\nStart time," + date + "," + time +
                           "\r\nEnd time,,\r\nRecords mode,Auto\r\nRecords,3\r\nInterval,2,sec\r\n\r\n"
                           "Time,Mode,Freq.,Value,Q,DF,Theta\r\n";
        for (int i = 0; i < 3; ++i)
            text +=
                taken.addSecs(i).time().toString("hh:mm:ss").toStdString() + ",Cp,1kHz,470.0 nF,83.3,.012,-89.3\r\n";
        const std::string path = dir_ / (std::string(c.dated ? "dated" : "undated") + ".csv");
        std::ofstream(path, std::ios::binary) << text;
        op.files.push_back(path);
        testkit::ChooseMenuItem(menu_bar, MENU_OPEN);
        ASSERT_TRUE(testkit::PumpUntil([] { return !ProgressRunning(); }, 20000)) << "the load did not end";
        ASSERT_EQ(Rows(), 3);
        for (const char *counts : {"04800", "04810", "04820"}) Show(Capacitor(counts));
        // The file's records are 470.0 nF; a record taken of the live readings is not.
        const auto fileMarks = [] {
            int n = 0;
            for (const XY &mark : Points(MAIN_TREND, kMarks)) n += mark.y == 470;
            return n;
        };
        EXPECT_TRUE(Drawn([&] { return !Points(MAIN_TREND, kLine).empty() && fileMarks() == 0; }))
            << "the minute shows " << Points(MAIN_TREND, kLine).size() << " readings and " << fileMarks()
            << " records of the file";
        // All of it spans the hours from the file's records to the live reading (the trend's
        // clock counts from a whole second).
        testkit::Choose(main_panel, MAIN_TREND_WINDOW, static_cast<int>(TrendWindow::All));
        const auto hours = [] {
            char title[64] = "";
            double low = 0, high = 0;
            GetChartAxis(main_panel, MAIN_TREND, 0, title, sizeof title, &low, &high);
            const std::string unit = title;
            return (high - low) / (unit == "Time (h)" ? 1 : unit == "Time (min)" ? 60 : 3600);
        };
        EXPECT_TRUE(Drawn([&] { return hours() >= c.hoursAgo - 1.0 / 60; })) << "all of it spans " << hours() << " h";
        testkit::Choose(main_panel, MAIN_TREND_WINDOW, static_cast<int>(TrendWindow::OneMinute));
    }
}

TEST_F(Charts, TheReportGainsAChartsPageWhenTheTableHoldsRecords)
{
    testkit::Operator op;
    const std::string title = dir_ / "title.txt";
    std::ofstream(title, std::ios::binary) << "Lot 9\r\n";
    op.files.push_back(title);
    const auto print = [&](const std::string &pdf) {
        op.prints.push_back({true, pdf});
        testkit::ChooseMenuItem(menu_bar, MENU_PRINT);
        EXPECT_TRUE(testkit::PumpUntil([&] { return testkit::PanelShown(main_panel); }, 10000));
        testkit::FinishPrintJob();
    };
    const std::string empty = dir_ / "empty.pdf";
    print(empty);
    EXPECT_EQ(testkit::CommandOutput("pdfinfo " + empty + " | grep Pages:"), "Pages:           1\n");

    Take(Capacitor("04700"));
    Take(Capacitor("04720"));
    const std::string pdf = dir_ / "charts.pdf";
    print(pdf);
    EXPECT_TRUE(op.messages.empty()) << op.messages[0].text;
    EXPECT_EQ(testkit::CommandOutput("pdfinfo " + pdf + " | grep Pages:"), "Pages:           2\n");
    const std::string page = testkit::CommandOutput("pdftotext -f 2 -l 2 -layout " + pdf + " -");
    // The axes' titles and labels come out as text: the charts are vector graphics.
    for (const char *expected : {"Trend and histogram of the records", "Records: 2", "Capacitance (nF)", "Time (s)",
                                 "Records", "Mean", "471 nF", "Spread"})
        EXPECT_NE(page.find(expected), std::string::npos) << expected << "\n" << page;
}

TEST_F(Charts, TheViewCommandHidesThemAndEachChartSavesAsPngOrSvg)
{
    int checked = -1;
    EXPECT_TRUE(Visible(MAIN_CHARTS));
    testkit::ChooseMenuItem(menu_bar, MENU_CHARTS);
    EXPECT_FALSE(Visible(MAIN_CHARTS));
    GetMenuBarAttribute(menu_bar, MENU_CHARTS, ATTR_CHECKED, &checked);
    EXPECT_EQ(checked, 0);
    testkit::ChooseMenuItem(menu_bar, MENU_CHARTS);
    EXPECT_TRUE(Visible(MAIN_CHARTS));
    GetMenuBarAttribute(menu_bar, MENU_CHARTS, ATTR_CHECKED, &checked);
    EXPECT_EQ(checked, 1);

    Take(Capacitor("04700"));
    testkit::Operator op;
    const struct {
        int chart;
        std::string path;
        const char *contains;  // in the file written; null when it cannot be
    } cases[] = {
        {MAIN_TREND, dir_ / "trend.svg", "<svg"},
        {MAIN_HISTOGRAM, dir_ / "histogram.png", "PNG"},
        {MAIN_TREND, dir_ / "missing/trend.png", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        op.messages.clear();
        op.files.push_back(c.path);
        const QList<QAction *> actions = rt::ControlWidget(main_panel, c.chart)->actions();
        ASSERT_EQ(actions.size(), 1);
        EXPECT_EQ(actions[0]->text(), "Save Chart As...");
        actions[0]->trigger();
        ASSERT_TRUE(testkit::RunPosted());
        ASSERT_FALSE(op.fileRequests.empty());
        EXPECT_EQ(op.fileRequests.back().filter, "*.png *.svg");
        if (c.contains) {
            EXPECT_TRUE(op.messages.empty());
            EXPECT_NE(FileText(c.path).find(c.contains), std::string::npos);
        } else {
            ASSERT_EQ(op.messages.size(), 1u);
            EXPECT_EQ(op.messages[0].title, "Chart Not Saved");
        }
    }
}

TEST_F(Charts, TheViewIsKeptForTheNextRun)
{
    const std::string kept = dir_ / "config/ombrel/view.txt";
    LoadViewSettings();  // nothing kept yet
    EXPECT_TRUE(Visible(MAIN_CHARTS));
    testkit::ChooseMenuItem(menu_bar, MENU_CHARTS);
    testkit::Choose(main_panel, MAIN_TREND_WINDOW, 2);
    EXPECT_EQ(FileText(kept), "charts=hidden\ntrend_window=1 h\n");

    // The next run starts with the charts shown over 1 min, then reads what was kept.
    StopCharts();
    ASSERT_TRUE(StartCharts());
    EXPECT_TRUE(Visible(MAIN_CHARTS));
    int window = -1;
    GetCtrlVal(main_panel, MAIN_TREND_WINDOW, &window);
    EXPECT_EQ(window, 0);
    LoadViewSettings();
    EXPECT_FALSE(Visible(MAIN_CHARTS));
    int checked = -1;
    GetMenuBarAttribute(menu_bar, MENU_CHARTS, ATTR_CHECKED, &checked);
    EXPECT_EQ(checked, 0);
    GetCtrlVal(main_panel, MAIN_TREND_WINDOW, &window);
    EXPECT_EQ(window, 2);

    // A kept view that cannot be read is named, and the charts are shown.
    std::filesystem::remove(kept);
    std::filesystem::create_directory(kept);
    testkit::Operator op;
    StopCharts();
    ASSERT_TRUE(StartCharts());
    LoadViewSettings();
    ASSERT_EQ(op.messages.size(), 1u);
    EXPECT_EQ(op.messages[0].title, "Charts");
    EXPECT_NE(op.messages[0].text.find(kept), std::string::npos) << op.messages[0].text;
    EXPECT_TRUE(Visible(MAIN_CHARTS));
}
