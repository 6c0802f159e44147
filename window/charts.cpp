#include "window/charts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "plots/chartview.h"
#include "plots/histogram.h"
#include "plots/recordseries.h"
#include "plots/trend.h"
#include "record/record.h"
#include "recordfile/recordfile.h"
#include "report/report.h"
#include "runtime/chart.h"
#include "runtime/userint.h"
#include "settings/settings.h"
#include "store/tablestore.h"
#include "window/sortpanel.h"

int chart_page_panel = 0;

namespace {

using Clock = std::chrono::steady_clock;

// Columns of the record table the charts read, from 0.

// Chart groups.
enum { kLineGroup, kMarkGroup, kNominalGroup, kOuterGroup, kBandGroup };
enum { kBarGroup, kEdgeGroup, kHistogramNominalGroup };

constexpr int kLineColor = 0x1060C0;
constexpr int kMarkColor = 0xD98200;
constexpr int kNominalColor = 0x00754F;
constexpr int kOuterColor = 0xC00000;
constexpr int kBandColor = 0x40B040;
constexpr int kBarColor = 0x5078A0;

// Time slices a window of the trend is thinned to: the lowest and highest reading of every
// two or three pixels of the line.
constexpr int kTrendBuckets = 250;
// A record stamped this close to now was taken now: it is marked at the reading's time.
constexpr double kLiveRecordSeconds = 2.0;
// Readings and records move the trend at most this often. A redraw costs milliseconds of
// painting against microseconds for a frame, so the trend scrolls in steps, not per tick.
constexpr std::chrono::milliseconds kScrollPeriod{1000};
// The histogram and the statistics follow new records at most this often.
constexpr std::chrono::milliseconds kHistogramPeriod{1000};

// The axes of a histogram as drawn, kept so that a live histogram's labels move only when
// its bars no longer fit them.
struct HistogramAxes {
    ValueAxis values;  // no title before the first
    double top = 0;
};

// What the charts draw from; one set for the whole run, reset by StartCharts.
struct ChartState {
    Trend trend = Trend();
    RecordSeries records;
    Clock::time_point started;
    double startedAt = 0;   // seconds after midnight at start: the trend's clock reads this then
    std::string startedOn;  // the date then, yyyy-mm-dd: the trend's first day
    TrendWindow window = TrendWindow::OneMinute;
    bool shown = true;
    bool recordsChanged = true;     // for the histogram and the statistics
    bool marksChanged = true;       // for the trend
    std::vector<TrendPoint> marks;  // the records of marksOf in time order, while marksKept
    Quantity marksOf = Quantity::None;
    bool marksKept = false;
    bool viewChanged = true;
    Clock::time_point histogramDrawn;  // when the histogram and the statistics were last drawn
    Clock::time_point trendDrawn;      // when readings last moved the trend
    LimitLines drawnLimits;
    ValueAxis trendAxis;  // the live trend's value axis as drawn; no title before the first
    HistogramAxes histogramAxes;
    std::string viewPath;  // where the view's choices are kept; "" for nowhere
    bool running = false;  // between StartCharts and StopCharts
};
ChartState state;

double TrendNow()
{
    return state.startedAt + std::chrono::duration<double>(Clock::now() - state.started).count();
}

// The view's choices as kept between runs.
const char kShownKey[] = "charts";
const char kWindowKey[] = "trend_window";

void KeepView()
{
    if (state.viewPath.empty()) return;
    const Settings view = {{kShownKey, state.shown ? "shown" : "hidden"}, {kWindowKey, TrendWindowName(state.window)}};
    std::string error;
    if (!WriteSettings(state.viewPath, view, &error)) {
        const std::string text =
            "The charts are shown as chosen, but the choice could not be kept for the next run:\n" + error;
        MessagePopup(kChartsTitle, text.c_str());
    }
}

void ShowWindow(TrendWindow w)
{
    state.window = w;
    state.viewChanged = true;
    SetCtrlVal(main_panel, MAIN_TREND_WINDOW, static_cast<int>(w));
}

// The quantity the histogram and the statistics show: the limits', while sorting is on,
// else the latest record's.
Quantity RecordQuantity()
{
    return sort_limits.on ? sort_limits.quantity : state.records.Latest();
}

using Segments = std::vector<std::vector<TrendPoint>>;

struct Line {
    std::vector<double> x, y;
    std::vector<int> lengths;
};

void Append(Line *line, const std::vector<TrendPoint> &points)
{
    if (points.empty()) return;
    for (const TrendPoint &p : points) {
        line->x.push_back(p.t);
        line->y.push_back(p.v);
    }
    line->lengths.push_back(static_cast<int>(points.size()));
}

void Widen(double v, double *low, double *high)
{
    *low = std::min(*low, v);
    *high = std::max(*high, v);
}

// Draws lines and marks (SI values against trend times, each in time order) in window on a
// chart, with the limits of quantity q. With held, the value axis drawn before (*held) stays
// while the values fit it, and *held becomes the axis drawn.
void DrawTrendChart(int panel, int control, Quantity q, TrendWindow window, const Segments &segments,
                    const std::vector<TrendPoint> &marks, const LimitLines &limits, ValueAxis *held = nullptr)
{
    double first = std::numeric_limits<double>::infinity(), last = -first;
    for (const auto &segment : segments) {
        if (segment.empty()) continue;
        Widen(segment.front().t, &first, &last);
        Widen(segment.back().t, &first, &last);
    }
    if (!marks.empty()) {
        Widen(marks.front().t, &first, &last);
        Widen(marks.back().t, &first, &last);
    }
    if (!(first <= last)) first = last = TrendNow();
    const TimeAxis time = TimeAxisFor(window, first, last);

    // What falls in the window, thinned to about a point per pixel, and the values' range.
    Line shown, shownMarks;
    for (const auto &segment : segments) Append(&shown, ThinPoints(segment, time.from, time.to, kTrendBuckets));
    Append(&shownMarks, ThinPoints(marks, time.from, time.to, kTrendBuckets));
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const Line *l : {&shown, &shownMarks})
        for (double v : l->y) Widen(v, &low, &high);
    const bool withLimits = limits.on && limits.quantity == q;
    if (withLimits) {
        Widen(limits.outer_low, &low, &high);
        Widen(limits.outer_high, &low, &high);
    }
    ValueAxis value = ValueAxisFor(q, low, high);
    if (held) {
        value = HeldValueAxis(*held, value);
        *held = value;
    }

    for (Line *l : {&shown, &shownMarks}) {
        for (double &t : l->x) t = (t - time.origin) / time.unit;
        for (double &v : l->y) v /= value.scale;
    }
    SetChartAxes(panel, control, time.title.c_str(), (time.from - time.origin) / time.unit,
                 (time.to - time.origin) / time.unit, value.title.c_str(), value.low, value.high);
    SetChartLines(panel, control, kLineGroup, shown.x.data(), shown.y.data(), shown.lengths.data(),
                  static_cast<int>(shown.lengths.size()), kLineColor);
    SetChartMarks(panel, control, kMarkGroup, shownMarks.x.data(), shownMarks.y.data(),
                  static_cast<int>(shownMarks.x.size()), kMarkColor);
    const double nominal[] = {limits.nominal / value.scale};
    const double outer[] = {limits.outer_low / value.scale, limits.outer_high / value.scale};
    SetChartLevels(panel, control, kNominalGroup, nominal, withLimits ? 1 : 0, kNominalColor, 0);
    SetChartLevels(panel, control, kOuterGroup, outer, withLimits ? 2 : 0, kOuterColor, 1);
    SetChartBand(panel, control, kBandGroup, withLimits ? limits.tight_low / value.scale : 1,
                 withLimits ? limits.tight_high / value.scale : 0, kBandColor);
}

// The records of quantity q in time order (a record file may hold several runs), kept
// until the records change: the trend scrolls far more often than records come.
const std::vector<TrendPoint> &RecordMarks(Quantity q)
{
    if (state.marksKept && state.marksOf == q) return state.marks;
    state.marks.clear();
    for (const RecordPoint &p : state.records.points())
        if (p.present && p.quantity == q) state.marks.push_back({p.t, p.v});
    const auto earlier = [](const TrendPoint &a, const TrendPoint &b) { return a.t < b.t; };
    if (!std::is_sorted(state.marks.begin(), state.marks.end(), earlier))
        std::stable_sort(state.marks.begin(), state.marks.end(), earlier);
    state.marksOf = q;
    state.marksKept = true;
    return state.marks;
}

// The live trend: the newest trace's readings, the records of its quantity marked. With no
// readings yet (a record file loaded), the records themselves make the line.
void DrawLiveTrend(const LimitLines &limits)
{
    const auto &traces = state.trend.traces();
    const Quantity q = traces.empty() ? state.records.Latest() : static_cast<Quantity>(traces.back().quantity);
    const std::vector<TrendPoint> &marks = RecordMarks(q);
    if (traces.empty())
        DrawTrendChart(main_panel, MAIN_TREND, q, state.window, Segments{marks}, marks, limits, &state.trendAxis);
    else
        DrawTrendChart(main_panel, MAIN_TREND, q, state.window, traces.back().segments, marks, limits,
                       &state.trendAxis);
    state.trend.changed = false;
}

void DrawHistogram(int panel, int control, Quantity q, const LimitLines &limits, HistogramAxes *held)
{
    const std::vector<double> &values = state.records.ValuesOf(q);
    const Histogram h = MakeHistogram(values);
    const bool withLimits = limits.on && limits.quantity == q;
    double low = std::numeric_limits<double>::infinity(), high = -low;
    if (h.width > 0) {
        Widen(h.first, &low, &high);
        Widen(h.first + h.width * static_cast<double>(h.counts.size()), &low, &high);
    }
    if (withLimits)
        for (double e : limits.edges) Widen(e, &low, &high);
    ValueAxis axis = ValueAxisFor(q, low, high);
    int most = 0;
    for (int c : h.counts) most = std::max(most, c);
    double top = most > 0 ? most * 1.1 : 1;
    if (held) {
        axis = held->values = HeldValueAxis(held->values, axis);
        top = held->top = HeldCountTop(held->top, most);
    }
    SetChartAxes(panel, control, axis.title.c_str(), axis.low, axis.high, "Records", 0, top);
    SetChartBars(panel, control, kBarGroup, h.first / axis.scale, h.width / axis.scale, h.counts.data(),
                 static_cast<int>(h.counts.size()), kBarColor);
    std::vector<double> edges;
    for (double e : limits.edges) edges.push_back(e / axis.scale);
    const double nominal[] = {limits.nominal / axis.scale};
    SetChartMarkers(panel, control, kEdgeGroup, edges.data(), withLimits ? static_cast<int>(edges.size()) : 0,
                    kOuterColor);
    SetChartMarkers(panel, control, kHistogramNominalGroup, nominal, withLimits ? 1 : 0, kNominalColor);
}

void DrawRecordCharts(int panel, int histogram, int stats, const LimitLines &limits, HistogramAxes *held = nullptr)
{
    const Quantity q = RecordQuantity();
    DrawHistogram(panel, histogram, q, limits, held);
    SetCtrlVal(panel, stats, StatisticsText(state.records.StatisticsOf(q), q).c_str());
}

// The first record of the table, when it was not taken now: an earlier recording's lies on
// its own day, where its header's start says.
double FirstOnTrend(int stamp, double now)
{
    const RecordHeader &header = Shown().header;
    double start = 0;
    const bool started = RecordingStartOnTrend(header.start_date, header.start_time, state.startedOn.c_str(), &start);
    return FirstStampOnTrend(stamp, now, started ? &start : nullptr);
}

}  // namespace

void ChartReadings(const std::vector<LivePoint> &points)
{
    if (!state.running) return;
    for (const LivePoint &p : points) {
        // An overload, or the meter's silence, has no point on the line.
        if (p.gap) {
            state.trend.Break();
            continue;
        }
        const Clock::time_point at{std::chrono::milliseconds(p.ms)};
        const double t = state.startedAt + std::chrono::duration<double>(at - state.started).count();
        state.trend.AddReading(t, p.quantity, p.si);
    }
}

void ChartTableChanged(int firstRow)
{
    if (!state.running) return;
    const TableStore *table = GetTableStore(main_panel, MAIN_TABLE);
    if (!table) return;
    state.records.Truncate(firstRow > 1 ? static_cast<size_t>(firstRow - 1) : 0);
    const double now = TrendNow();
    for (int row = static_cast<int>(state.records.points().size()); row < table->rows(); ++row) {
        char time[9] = "";  // hh:mm:ss
        const std::string_view cell = table->cell(row, kTimeColumn);
        cell.copy(time, std::min(cell.size(), sizeof time - 1));
        const int stamp = Str2Sec(time);
        double t = StampOnTrend(stamp, now);
        if (std::fabs(t - now) <= kLiveRecordSeconds)
            t = now;
        else if (!state.records.points().empty())
            t = StampOnTrend(stamp, state.records.points().back().t);
        else
            t = FirstOnTrend(stamp, now);
        state.records.Add(t, table->cell(row, kValueColumn));
    }
    state.recordsChanged = true;
    state.marksChanged = true;
    state.marksKept = false;
}

bool StartCharts()
{
    state = ChartState{};
    state.started = Clock::now();
    state.startedAt = Str2Sec(TimeStr());
    state.startedOn = DateStr();
    state.running = true;
    ShowWindow(state.window);
    SetCtrlAttribute(main_panel, MAIN_CHARTS, ATTR_VISIBLE, 1);
    SetMenuBarAttribute(GetPanelMenuBar(main_panel), MENU_CHARTS, ATTR_CHECKED, 1);
    return true;
}

ViewChoices ReadViewChoices(const Settings &view, std::string *problems)
{
    ViewChoices choices;
    problems->clear();
    const auto shown = view.find(kShownKey);
    if (shown != view.end() && shown->second != "shown" && shown->second != "hidden")
        *problems += std::string(kShownKey) + "=" + shown->second + " is neither \"shown\" nor \"hidden\".\n";
    else if (shown != view.end())
        choices.shown = shown->second == "shown";
    const auto window = view.find(kWindowKey);
    if (window == view.end()) return choices;
    std::string names;
    for (int i = 0; i < kTrendWindows; ++i) {
        const auto w = static_cast<TrendWindow>(i);
        if (window->second == TrendWindowName(w)) {
            choices.window = w;
            return choices;
        }
        if (i > 0) names += i + 1 == kTrendWindows ? " or " : ", ";
        names += std::string("\"") + TrendWindowName(w) + "\"";
    }
    *problems += std::string(kWindowKey) + "=" + window->second + " is none of " + names + ".\n";
    return choices;
}

std::string ApplyKeptView()
{
    state.viewPath = ConfigFilePath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), "view.txt");
    if (state.viewPath.empty()) return "";
    Settings view;
    std::string error;
    if (!ReadSettings(state.viewPath, &view, &error))
        return "The view kept from the last run was not used:\n" + error + "\n\nThe charts are shown.";
    std::string problems;
    const ViewChoices choices = ReadViewChoices(view, &problems);
    ShowWindow(choices.window);
    state.shown = choices.shown;
    state.viewChanged = true;
    SetCtrlAttribute(main_panel, MAIN_CHARTS, ATTR_VISIBLE, choices.shown ? 1 : 0);
    SetMenuBarAttribute(GetPanelMenuBar(main_panel), MENU_CHARTS, ATTR_CHECKED, choices.shown ? 1 : 0);
    if (problems.empty()) return "";
    return "Some of the view kept in " + state.viewPath + " was not used:\n" + problems +
           "\nThose choices are as at a first start.";
}

void LoadViewSettings()
{
    const std::string told = ApplyKeptView();
    if (!told.empty()) MessagePopup(kChartsTitle, told.c_str());
}

void StopCharts()
{
    state.running = false;
    if (chart_page_panel > 0) DiscardPanel(chart_page_panel);
    chart_page_panel = 0;
}

void ShowCharts(bool shown)
{
    state.shown = shown;
    state.viewChanged = true;
    SetCtrlAttribute(main_panel, MAIN_CHARTS, ATTR_VISIBLE, shown ? 1 : 0);
    SetMenuBarAttribute(GetPanelMenuBar(main_panel), MENU_CHARTS, ATTR_CHECKED, shown ? 1 : 0);
    KeepView();
}

void ToggleCharts()
{
    ShowCharts(!state.shown);
}

int PrintChartPage()
{
    if (state.records.points().empty()) return 0;
    if (chart_page_panel <= 0) chart_page_panel = LoadPanel(0, kResourceFile, CHARTPAGE);
    if (chart_page_panel <= 0) {
        chart_page_panel = 0;
        return kUiBadResource;
    }
    const Quantity q = RecordQuantity();
    const LimitLines limits = LimitLinesOf(sort_limits);
    const std::string source = std::string("Record file: ") + (pathname[0] ? pathname : "(not saved)") +
                               "    Records: " + std::to_string(state.records.points().size()) +
                               "    Shown: " + (q == Quantity::None ? "none" : QuantityName(q)) +
                               "    Printed: " + DateStr();
    SetCtrlVal(chart_page_panel, CHARTPAGE_SOURCE, source.c_str());
    const std::vector<TrendPoint> &marks = RecordMarks(q);
    DrawTrendChart(chart_page_panel, CHARTPAGE_TREND, q, TrendWindow::All, Segments{marks}, marks, limits);
    DrawRecordCharts(chart_page_panel, CHARTPAGE_HISTOGRAM, CHARTPAGE_STATS, limits);
    return PrintPanel(chart_page_panel, "", 1, 0, 0);
}

void DrawChartChanges()
{
    if (!state.running || !state.shown) return;
    const LimitLines limits = LimitLinesOf(sort_limits);
    const bool limitsChanged = !(limits == state.drawnLimits);
    const Clock::time_point now = Clock::now();
    // Another window or other limits fit the axes afresh.
    if (state.viewChanged || limitsChanged) {
        state.trendAxis = ValueAxis{};
        state.histogramAxes = HistogramAxes{};
    }
    const bool scrolled = (state.trend.changed || state.marksChanged) && now - state.trendDrawn >= kScrollPeriod;
    if (scrolled || state.viewChanged || limitsChanged) {
        DrawLiveTrend(limits);
        state.marksChanged = false;
        state.trendDrawn = now;
    }
    if (state.viewChanged || limitsChanged ||
        (state.recordsChanged && now - state.histogramDrawn >= kHistogramPeriod)) {
        DrawRecordCharts(main_panel, MAIN_HISTOGRAM, MAIN_STATS, limits, &state.histogramAxes);
        state.recordsChanged = false;
        state.histogramDrawn = now;
    }
    state.viewChanged = false;
    state.drawnLimits = limits;
}

int TrendWindowCallBack(int panel, int control, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    int chosen = 0;
    GetCtrlVal(panel, control, &chosen);
    ShowWindow(static_cast<TrendWindow>(std::clamp(chosen, 0, kTrendWindows - 1)));
    KeepView();
    DrawChartChanges();
    return 0;
}

int ChartCallBack(int panel, int control, int event, void *, int, int)
{
    if (event != EVENT_COMMIT) return 0;
    char path[512] = "";
    const char *name = control == MAIN_HISTOGRAM ? "histogram.png" : "trend.png";
    if (FileSelectPopup("", name, "*.png *.svg", "Save Chart", kFileSelectSave, 0, 0, 1, 1, path) <= 0) return 0;
    if (SaveChart(panel, control, path) < 0) {
        const std::string text = std::string("The chart could not be saved as\n") + path +
                                 "\n\nCheck that the folder exists and can be written to.";
        MessagePopup("Chart Not Saved", text.c_str());
    }
    return 0;
}
