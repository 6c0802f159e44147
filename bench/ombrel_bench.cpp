// The benchmark of ombrel's real paths, each against a baseline measured in the same run,
// printed as one table (figure | goal | measured | baseline | ratio | verdict):
//
//   live display   the program in this process with COM 1 on a pseudo-terminal, 50 frames
//                  a second for 5 s, with an empty table and with 30000 rows: CPU of the
//                  event-loop thread per accepted frame (an X server's own CPU is not
//                  counted); baseline: plain labels set from a socket notifier. Also with
//                  publishing on and the broker down (nothing listens on its port), against
//                  the empty table with publishing off
//   load, save     30000 records through the Open command and WriteRecordFile; baselines: a
//                  bare QTableWidget fill, and one write() per line plus an fsync; also the
//                  longest turn of the event loop during a load, by which Cancel is answered
//   report         600 pages to PDF through PrintDataReport; baseline: the same pages
//                  drawn with QPainter on a QPrinter
//   start-up       the ombrel program started 7 times to its main window painted
//                  (OMBREL_EXIT_WHEN_SHOWN); baseline: ombrel_show_baseline
//   resident set   a child that runs the program with 30000 records loaded; baseline: a
//                  child showing a QTableWidget of the same cells
//   charts         the live display with the charts shown, against them hidden; 30000
//                  records loaded with the charts, against the program without them; the
//                  resident set with 30000 records, with and without the charts
//   sorting        the judgement of an accepted frame (the hook ShowReading calls, on the
//                  reading on the panel) with sorting on; baseline: the same hook with
//                  sorting off. The live display with sorting on, against it off. The
//                  30000 records of the table judged again under new limits.
//
// It only reports: the exit status is 1 only when a path failed to run (a load that lost
// records, frames that never reached the screen, a report without its pages, a program
// that never showed its window). Run it with scripts/bench.sh, which builds it and picks
// the display.
#include <QGuiApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/charts.h"
#include "app/ombrel.h"
#include "app/publishpanel.h"
#include "app/sortpanel.h"
#include "bench/bench.h"
#include "bench/live.h"
#include "bench/processes.h"
#include "bench/records.h"
#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "meter/display.h"
#include "meter/link.h"
#include "plots/histogram.h"
#include "plots/recordseries.h"
#include "runtime/internal.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/sim_pty.h"
#include "sorting/example.h"
#include "store/tablestore.h"

namespace {

constexpr int kLiveFrames = 5 * kFramesPerSecond;
constexpr int kSaveRepeats = 5;
constexpr int kLoadRepeats = 3;
constexpr int kStartRuns = 7;

constexpr double kFrameCpuGoal = 50e-6;
constexpr double kSaveCpuGoal = 10e-3;
constexpr double kReportWallGoal = 3.0;
constexpr double kReportBytesGoal = 4e6;
constexpr double kStartFactorGoal = 1.15;
constexpr double kResidentGoal = 60e6;
constexpr double kCancelAnswerGoal = 0.2;
constexpr double kJudgeGoal = 5e-6;
constexpr double kRejudgeGoal = 0.1;
constexpr double kChartFrameGoal = 20e-6;
constexpr double kChartLoadFactor = 1.2;
constexpr double kChartMemoryGoal = 20e6;
constexpr int kRedraws = 20;
constexpr int kJudgeCalls = 200000;

// Rows of the table by figure, printed in this order whatever order they were measured in.
enum Group { kLive, kLoad, kSave, kReport, kStart, kResident, kSorting, kCharts, kGroups };
std::vector<Figure> figures[kGroups];

const auto kSeconds = [](double s) { return Seconds(s); };
const auto kBytes = [](double b) { return Megabytes(b); };

double PerFrame(const LiveRun &run)
{
    return run.accepted > 0 ? run.mainCpu / run.accepted : 0;
}

std::string LiveNote(const char *what, const LiveRun &run)
{
    char text[300];
    std::snprintf(text, sizeof text,
                  "%s: %d of %d frames accepted in %.2f s; CPU a frame: %.1f µs event-loop thread, "
                  "%.1f µs other threads, %.1f µs the writer",
                  what, run.accepted, run.sent, run.wall, PerFrame(run) * 1e6,
                  run.accepted ? run.otherCpu / run.accepted * 1e6 : 0.0,
                  run.accepted ? run.writerCpu / run.accepted * 1e6 : 0.0);
    return text;
}

bool LiveFailed(const LiveRun &run)
{
    return run.sent == 0 || run.accepted < run.sent;
}

void LiveFigure(const char *name, const LiveRun &run, const LiveRun &bare)
{
    const std::string goal = "≤ 50 µs";
    if (LiveFailed(run)) {
        figures[kLive].push_back(Failed(name, goal,
                                        "only " + std::to_string(run.accepted) + " of " + std::to_string(run.sent) +
                                            " frames reached the display"));
        return;
    }
    const double baseline = LiveFailed(bare) ? 0 : PerFrame(bare);
    figures[kLive].push_back(AtMost(name, goal, PerFrame(run), kFrameCpuGoal, baseline, kSeconds));
}

std::vector<double> Cpu(const std::vector<Cost> &costs)
{
    std::vector<double> v;
    for (const Cost &c : costs) v.push_back(c.cpu);
    return v;
}

std::vector<double> Wall(const std::vector<Cost> &costs)
{
    std::vector<double> v;
    for (const Cost &c : costs) v.push_back(c.wall);
    return v;
}

std::string CostNote(const char *what, const std::vector<Cost> &costs)
{
    std::string text = what;
    text += ": CPU";
    for (const Cost &c : costs) text += " " + Seconds(c.cpu);
    text += "; wall";
    for (const Cost &c : costs) text += " " + Seconds(c.wall);
    return text;
}

double Bytes(long kb)
{
    return static_cast<double>(kb) * 1e3;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void SaveAndLoadFigures(testkit::Operator &op, const std::string &recordFile)
{
    const PathRun save = SavePath(recordFile, kSaveRepeats);
    if (!save.failure.empty()) {
        figures[kSave].push_back(Failed("save 30000 rows, CPU", "≤ 10 ms", save.failure));
    } else {
        Note(CostNote("save, WriteRecordFile", save.program));
        Note(CostNote("save baseline, write() per line + fsync", save.baseline));
        figures[kSave].push_back(AtMost("save 30000 rows, CPU", "≤ 10 ms", Median(Cpu(save.program)), kSaveCpuGoal,
                                        Median(Cpu(save.baseline)), kSeconds));
    }

    const PathRun load = LoadPath(op, recordFile, kLoadRepeats);
    if (!load.failure.empty()) {
        figures[kLoad].push_back(Failed("load 30000 rows", "< baseline", load.failure));
        return;
    }
    Note(CostNote("load, Open command", load.program));
    Note(CostNote("load baseline, QTableWidget fill", load.baseline));
    std::vector<Figure> &rows = figures[kLoad];
    rows.push_back(RatioAtMost("load 30000 rows, CPU", "< baseline", Median(Cpu(load.program)),
                               Median(Cpu(load.baseline)), 1.0, kSeconds));
    rows.push_back(RatioAtMost("load 30000 rows, wall", "< baseline", Median(Wall(load.program)),
                               Median(Wall(load.baseline)), 1.0, kSeconds));
    // Cancel is answered at the next turn of the event loop; the baseline fill holds it for
    // the whole fill.
    rows.push_back(AtMost("load 30000 rows, longest loop turn", "≤ 200 ms", load.longestTurn, kCancelAnswerGoal,
                          Median(Wall(load.baseline)), kSeconds));
}

void ReportFigures(testkit::Operator &op, const std::string &dir, const std::string &recordFile)
{
    const PathRun report = PrintPath(op, dir, recordFile);
    if (!report.failure.empty()) {
        figures[kReport].push_back(Failed("report 600 pages to PDF", "≤ 3 s, ≤ 4 MB", report.failure));
        return;
    }
    const auto pages = [](int n) { return n < 0 ? std::string("not counted (no pdfinfo)") : std::to_string(n); };
    Note(CostNote("report, PrintDataReport", report.program) + "; " + pages(report.programPages) + " pages");
    Note(CostNote("report baseline, QPainter on QPrinter", report.baseline) + "; " + pages(report.baselinePages) +
         " pages");
    std::vector<Figure> &rows = figures[kReport];
    rows.push_back(AtMost("report 600 pages, wall", "≤ 3 s", report.program[0].wall, kReportWallGoal,
                          report.baseline[0].wall, kSeconds));
    rows.push_back(AtMost("report 600 pages, PDF size", "≤ 4 MB", static_cast<double>(report.programBytes),
                          kReportBytesGoal, static_cast<double>(report.baselineBytes), kBytes));
}

void ChildFigures(const std::string &bin, const std::string &recordFile)
{
    const StartupRun start = StartupPath(bin, kStartRuns);
    if (!start.failure.empty()) {
        figures[kStart].push_back(Failed("start-up to window shown", "≤ 1.15x baseline", start.failure));
    } else {
        std::string text = "start-up, ombrel:";
        for (double s : start.program) text += " " + Seconds(s);
        text += "; baseline:";
        for (double s : start.baseline) text += " " + Seconds(s);
        Note(text);
        std::vector<Figure> &rows = figures[kStart];
        rows.push_back(RatioAtMost("start-up to window shown, median", "≤ 1.15x baseline", Median(start.program),
                                   Median(start.baseline), kStartFactorGoal, kSeconds));
        rows.push_back(RatioAtMost("start-up to window shown, min", "≤ 1.15x baseline", Minimum(start.program),
                                   Minimum(start.baseline), kStartFactorGoal, kSeconds));
    }

    const ResidentRun resident = ResidentPath(bin, recordFile);
    if (!resident.failure.empty()) {
        figures[kResident].push_back(Failed("resident set, 30000 rows", "≤ 60 MB", resident.failure));
        return;
    }
    Note("resident set, program: " + Megabytes(Bytes(resident.programEmptyKb)) + " with an empty table, " +
         Megabytes(Bytes(resident.programFullKb)) +
         " with 30000 rows (the process also holds the bench code "
         "and the test kit, which answers the version popup)");
    Note("resident set, QTableWidget baseline: " + Megabytes(Bytes(resident.baselineEmptyKb)) + " empty, " +
         Megabytes(Bytes(resident.baselineFullKb)) + " with the same cells");
    figures[kResident].push_back(AtMost("resident set, 30000 rows", "≤ 60 MB", Bytes(resident.programFullKb),
                                        kResidentGoal, Bytes(resident.baselineFullKb), kBytes));
    Note("resident set without the charts: " + Megabytes(Bytes(resident.chartlessEmptyKb)) + " empty, " +
         Megabytes(Bytes(resident.chartlessFullKb)) + " with 30000 rows");
    figures[kCharts].push_back(AtMost("charts: resident set added, 30000 rows", "≤ 20 MB",
                                      Bytes(resident.programFullKb - resident.chartlessFullKb), kChartMemoryGoal,
                                      Bytes(resident.chartlessFullKb), kBytes));
}

// CPU of one call of the hook an accepted frame runs, over many calls on the reading shown.
double HookCpu()
{
    const Cost cost = Measure([] {
        for (int i = 0; i < kJudgeCalls; ++i) value_shown_hook(true);
    });
    return cost.cpu / kJudgeCalls;
}

void SortingFigures(const MeterPty &pty, const LiveRun &sortingOff)
{
    ApplyLimits(Limits{});
    const double off = HookCpu();
    const Cost rejudge = Measure([] { ApplyLimits(ExampleCapacitorLimits()); });
    const double on = HookCpu();
    Note("judgement of a frame: " + Seconds(on) + " with sorting on, " + Seconds(off) + " off (" +
         std::to_string(kJudgeCalls) + " calls each); the live result shows " + std::to_string(SortTally().judged()) +
         " judged records");
    figures[kSorting].push_back(AtMost("sorting judgement a frame, CPU", "≤ 5 µs", on, kJudgeGoal, off, kSeconds));
    figures[kSorting].push_back(
        AtMost("sorting: judge 30000 records again, CPU", "≤ 100 ms", rejudge.cpu, kRejudgeGoal, 0, kSeconds));

    std::printf("live display, 30000 rows, sorting on (%d s) ...\n", kLiveFrames / kFramesPerSecond);
    std::fflush(stdout);
    const LiveRun on_run = ProgramLive(pty, kLiveFrames);
    Note(LiveNote("program, 30000 rows, sorting on", on_run));
    if (LiveFailed(on_run) || LiveFailed(sortingOff)) {
        figures[kSorting].push_back(
            Failed("live display CPU/frame, sorting on", "≤ 50 µs", "frames did not all reach the display"));
    } else {
        figures[kSorting].push_back(AtMost("live display CPU/frame, sorting on", "≤ 50 µs", PerFrame(on_run),
                                           kFrameCpuGoal, PerFrame(sortingOff), kSeconds));
    }
    ApplyLimits(Limits{});
}

// The charts' share of the live display (shown against hidden, 30000 rows in the table,
// the trend redrawn at most ten times a second), of a load, and of one full redraw.
void ChartFigures(testkit::Operator &op, const MeterPty &pty, const std::string &recordFile)
{
    std::printf("live display, 30000 rows, charts shown, then hidden (%d s each) ...\n",
                kLiveFrames / kFramesPerSecond);
    std::fflush(stdout);
    ShowCharts(true);
    const LiveRun shown = ProgramLive(pty, kLiveFrames);
    Note(LiveNote("program, 30000 rows, charts shown", shown));
    ShowCharts(false);
    const LiveRun hidden = ProgramLive(pty, kLiveFrames);
    ShowCharts(true);
    Note(LiveNote("program, 30000 rows, charts hidden", hidden));
    if (!LiveFailed(hidden) && !LiveFailed(shown))
        Note(
            "charts: shown against hidden over the whole live display: " + Seconds(PerFrame(shown) - PerFrame(hidden)) +
            " a frame (the difference of two runs; on a loaded machine it varies more than the charts cost)");

    // Per event, in one run: an accepted frame's append to the trend (the hook with the
    // charts against the hook without them), and what the trend's scroll costs once a
    // second, bounded by a full redraw (trend and histogram of 30000 records) and the paint
    // of both charts.
    const Cost redraw = Measure([] {
        for (int i = 0; i < kRedraws; ++i) {
            ShowCharts(true);
            ChartTimerCallBack(main_panel, MAIN_CHART_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        }
    });
    QWidget *trend = rt::ControlWidget(main_panel, MAIN_TREND);
    QWidget *histogram = rt::ControlWidget(main_panel, MAIN_HISTOGRAM);
    const Cost paint = Measure([&] {
        for (int i = 0; i < kRedraws; ++i) {
            trend->repaint();
            histogram->repaint();
        }
    });
    const double withCharts = HookCpu();
    StopCharts();
    const double withoutCharts = HookCpu();
    StartCharts();
    const double append = withCharts - withoutCharts;
    const double perSecond = (redraw.cpu + paint.cpu) / kRedraws;
    Note("charts: a frame's append to the trend " + Seconds(append) + "; one full redraw's chart calls (30000 " +
         "records) " + Seconds(redraw.cpu / kRedraws) + ", painting both charts " + Seconds(paint.cpu / kRedraws));
    figures[kCharts].push_back(AtMost("charts: CPU/frame added (append + 1 redraw/s)", "≤ 20 µs",
                                      append + perSecond / kFramesPerSecond, kChartFrameGoal, 0, kSeconds));

    std::printf("30000 records: load without and with the charts ...\n");
    std::fflush(stdout);
    WithoutCharts();
    const PathRun without = LoadPath(op, recordFile, kLoadRepeats);
    StartCharts();
    const PathRun with = LoadPath(op, recordFile, kLoadRepeats);
    if (!without.failure.empty() || !with.failure.empty()) {
        figures[kCharts].push_back(
            Failed("charts: load 30000 rows, CPU", "≤ 1.2x without", without.failure + with.failure));
        return;
    }
    Note(CostNote("load without the charts", without.program));
    Note(CostNote("load with the charts", with.program));
    // Where a load's extra time goes: the chart data read from the table's texts, and the
    // histogram of the values.
    if (const TableStore *table = GetTableStore(main_panel, MAIN_TABLE)) {
        RecordSeries series;
        const Cost read = Measure([&] {
            for (int r = 0; r < table->rows(); ++r) series.Add(r, table->cell(r, 3));
        });
        Histogram h;
        const Cost bins = Measure([&] { h = MakeHistogram(series.ValuesOf(series.Latest())); });
        Note("charts: reading " + std::to_string(table->rows()) + " value texts into the chart data " +
             Seconds(read.cpu) + "; their histogram (" + std::to_string(h.counts.size()) + " bins) " +
             Seconds(bins.cpu));
    }
    figures[kCharts].push_back(RatioAtMost("charts: load 30000 rows, CPU", "≤ 1.2x without", Median(Cpu(with.program)),
                                           Median(Cpu(without.program)), kChartLoadFactor, kSeconds));
    figures[kCharts].push_back(RatioAtMost("charts: load 30000 rows, wall", "≤ 1.2x without",
                                           Median(Wall(with.program)), Median(Wall(without.program)), kChartLoadFactor,
                                           kSeconds));
}

// The live display with publishing on, set in the Publishing popup as the operator does,
// to a broker that refuses every connection; publishing is off again after.
LiveRun BrokerDownLive(const MeterPty &pty)
{
    testkit::ChooseMenuItem(menu_bar, MENU_PUBLISH);
    SetCtrlVal(publish_panel, PUBLISH_ON, 1);
    SetCtrlVal(publish_panel, PUBLISH_HOST, "127.0.0.1");
    SetCtrlVal(publish_panel, PUBLISH_PORT, "1");  // nothing listens on port 1
    SetCtrlVal(publish_panel, PUBLISH_PREFIX, "bench");
    testkit::Commit(publish_panel, PUBLISH_OK);
    testkit::PumpUntil([] { return PublisherStatus().state == PublishState::kDown; }, 5000);
    const LiveRun run = ProgramLive(pty, kLiveFrames);
    const PublishStatus status = PublisherStatus();
    Note(LiveNote("program, empty table, publishing on", run) + "; the publisher: " + PublishStateText(status));
    testkit::ChooseMenuItem(menu_bar, MENU_PUBLISH);
    SetCtrlVal(publish_panel, PUBLISH_ON, 0);
    testkit::Commit(publish_panel, PUBLISH_OK);
    return run;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--resident") == 0) return ResidentChild(argv[2], argv[3], argv);
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s   (no arguments; see scripts/bench.sh)\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("OMBREL_EXIT_WHEN_SHOWN");
    testkit::TempDir dir;
    const std::string folder = dir.path();
    const std::string recordFile = dir / "full.csv";
    // The programs started here keep their journal in the scratch folder, never the user's.
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    MeterPty pty;
    std::string error;
    if (!OpenMeterPty(&pty, &error)) {
        std::fprintf(stderr, "ombrel_bench: %s\n", error.c_str());
        return 1;
    }
    setenv("OMBREL_COM1", pty.slave_path.c_str(), 1);
    if (!StartUp(argv)) {
        std::fprintf(stderr, "ombrel_bench: the program did not start\n");
        return 1;
    }
    const std::string bin = ProgramDirectory();
    std::printf("ombrel benchmark: Qt platform %s, load average %s\n",
                QGuiApplication::platformName().toUtf8().constData(), LoadAverage().c_str());
    {
        testkit::Operator op;
        // COM 1 chosen in the setup popup and confirmed, as the operator does.
        testkit::Choose(setup_panel, SETUP_COM_PORT, 1);
        testkit::Commit(setup_panel, SETUP_OK);
        if (comport != 1) {
            std::fprintf(stderr, "ombrel_bench: COM 1 (%s) did not open\n", pty.slave_path.c_str());
            return 1;
        }

        std::printf("live display, empty table (%d s) ...\n", kLiveFrames / kFramesPerSecond);
        std::fflush(stdout);
        const LiveRun empty = ProgramLive(pty, kLiveFrames);
        Note(LiveNote("program, empty table", empty));

        std::printf("live display, empty table, publishing to a broker that is down (%d s) ...\n",
                    kLiveFrames / kFramesPerSecond);
        std::fflush(stdout);
        const LiveRun down = BrokerDownLive(pty);

        std::printf("30000 records: fill, save, load ...\n");
        std::fflush(stdout);
        const Cost fill = Measure([] { FillRecordTable(kFullTable); });
        Note("filled by InsertRecord in " + Seconds(fill.wall));
        SaveAndLoadFigures(op, recordFile);

        std::printf("live display, 30000 rows (%d s) ...\n", kLiveFrames / kFramesPerSecond);
        std::fflush(stdout);
        const LiveRun full = ProgramLive(pty, kLiveFrames);
        Note(LiveNote("program, 30000 rows", full));
        SortingFigures(pty, full);
        ChartFigures(op, pty, recordFile);

        std::printf("report ...\n");
        std::fflush(stdout);
        ReportFigures(op, folder, recordFile);

        std::printf("live display baseline (%d s) ...\n", kLiveFrames / kFramesPerSecond);
        std::fflush(stdout);
        HidePanel(main_panel);
        const LiveRun bare = BareLabelsLive(kLiveFrames);
        Note(LiveNote("bare labels", bare));
        LiveFigure("live display CPU/frame, empty table", empty, bare);
        LiveFigure("live display CPU/frame, 30000 rows", full, bare);
        if (LiveFailed(down) || LiveFailed(empty))
            figures[kLive].push_back(
                Failed("live display CPU/frame, broker down", "≤ 50 µs", "frames did not all reach the display"));
        else
            figures[kLive].push_back(AtMost("live display CPU/frame, broker down", "≤ 50 µs", PerFrame(down),
                                            kFrameCpuGoal, PerFrame(empty), kSeconds));
        if (LiveFailed(bare)) Note("the bare-label baseline failed: no baseline for the live display");
    }
    ShutDown();
    CloseRunTime();
    CloseMeterPty(&pty);

    std::printf("start-up (%d runs each) and resident set ...\n", kStartRuns);
    std::fflush(stdout);
    ChildFigures(bin, recordFile);

    std::vector<Figure> table;
    for (const std::vector<Figure> &group : figures) table.insert(table.end(), group.begin(), group.end());
    std::printf("\n");
    PrintTable(table);
    for (const Figure &f : table)
        if (!f.failure.empty()) return 1;
    return 0;
}
