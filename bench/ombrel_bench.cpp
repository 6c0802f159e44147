// The benchmark of ombrel's real paths, each against a baseline measured in the same run,
// printed as one table (figure | goal | measured | baseline | ratio | verdict):
//
//   live display   the real ombrel program as a child process (ombrel --port 1 --mode
//                  auto, charts shown), its COM 1 a pseudo-terminal on which this process
//                  writes 50 frames a second, the value settling for a second (one record
//                  a second) and moving by a count a frame; after a 2 s warm-up, the CPU
//                  of the child's whole process (every thread, from its CPU-time clock)
//                  over 250 frames, divided by them. Every frame was taken when every byte
//                  written was read and ombrel's journal holds a record for every second,
//                  the last from the last frames sent. Baselines, in the same harness: the
//                  plain panel (a Qt program with QSerialPort that decodes every frame with
//                  DecodeFrame and sets six labels) and the decode floor (the same program
//                  with no display, in a QCoreApplication), each checked by the frames it
//                  says it decoded. All of them run at the same time in each of seven
//                  rounds, each on its own pseudo-terminal, the frames written to all at
//                  the same ticks; a figure is the median of the rounds' ratios. Goals: at
//                  most 0.25 x the plain panel and 2 x the decode floor. Also ombrel
//                  publishing to a broker that is down (nothing listens on its port),
//                  against publishing off. The X server's CPU is noted, not counted
//   load, save     30000 records through the Open command and WriteRecordFile; baselines: a
//                  bare QTableWidget fill, and one write() per line plus an fsync; also the
//                  longest turn of the event loop during a load, by which Cancel is answered
//   report         600 pages to PDF through PrintDataReport; baseline: the same pages
//                  drawn with QPainter on a QPrinter
//   start-up       the ombrel program started 7 times to its main window painted
//                  (OMBREL_EXIT_WHEN_SHOWN); baseline: ombrel_show_baseline
//   resident set   a child that runs the program with 30000 records loaded; baseline: a
//                  child showing a QTableWidget of the same cells
//   sorting        the judgement the capture makes of every frame: a capture core's
//                  FrameText with limits in force, less the same without limits (the
//                  baseline). The 30000 records of the table judged again under new limits.
//   charts         the live display in the same harness with the charts shown (the
//                  default), against the charts hidden (charts=hidden in view.txt); 30000
//                  records loaded with the charts, against the program without them; the
//                  resident set with 30000 records, with and without the charts
//
// The live figures run first, while this process runs no window of its own; the others run
// the program in this process with the test kit answering its popups. It only reports: the
// exit status is 1 only when a path failed to run (a program that lost frames, a load that
// lost records, a report without its pages, a program that never showed its window). Run
// it with scripts/bench.sh, which builds it and picks the display.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "bench/live.h"
#include "bench/processes.h"
#include "bench/records.h"
#include "capture/core.h"
#include "capture/moment.h"
#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "plots/histogram.h"
#include "plots/recordseries.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"
#include "sorting/example.h"
#include "store/tablestore.h"
#include "window/charts.h"
#include "window/ombrel.h"
#include "window/sortpanel.h"

namespace {

constexpr int kSaveRepeats = 5;
constexpr int kLoadRepeats = 3;
constexpr int kStartRuns = 7;
constexpr int kLiveRounds = 7;

constexpr double kPlainPanelFactor = 0.25;
constexpr double kDecodeFloorFactor = 2.0;
constexpr double kBrokerDownFactor = 1.1;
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
constexpr int kJudgeFrames = 200000;

// Rows of the table by figure, printed in this order whatever order they were measured in.
enum Group { kLive, kLoad, kSave, kReport, kStart, kResident, kSorting, kCharts, kGroups };
std::vector<Figure> figures[kGroups];

const auto kSeconds = [](double s) { return Seconds(s); };
const auto kBytes = [](double b) { return Megabytes(b); };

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

// One program's live runs, a run a round: the CPU a frame of each round and their median,
// or why a run failed.
struct LiveResult {
    std::string failure;
    std::vector<double> perRound;
    double perFrame = 0;
};

LiveResult Summarize(const std::string &name, const std::vector<LiveRun> &runs)
{
    LiveResult result;
    for (const LiveRun &run : runs) {
        if (result.failure.empty() && !run.failure.empty()) result.failure = name + ": " + run.failure;
        result.perRound.push_back(run.PerFrame());
    }
    result.perFrame = Median(result.perRound);
    std::string text = name + ": CPU a frame";
    for (double c : result.perRound) text += " " + Seconds(c);
    text += ", median " + Seconds(result.perFrame);
    Note(text);
    return result;
}

// A row comparing the CPU a frame of two programs that ran together: the median of the
// rounds' ratios <= factor. Each round's ratio is taken under one state of the machine.
void LiveRatio(Group group, const std::string &name, const std::string &goal, const LiveResult &run,
               const LiveResult &baseline, double factor)
{
    if (!run.failure.empty() || !baseline.failure.empty()) {
        figures[group].push_back(Failed(name, goal, run.failure.empty() ? baseline.failure : run.failure));
        return;
    }
    std::vector<double> ratios;
    std::string text = name + ", round by round:";
    for (size_t r = 0; r < run.perRound.size() && r < baseline.perRound.size(); ++r) {
        const double ratio = baseline.perRound[r] > 0 ? run.perRound[r] / baseline.perRound[r] : 0;
        ratios.push_back(ratio);
        text += Format(" %.2fx", ratio);
    }
    const double ratio = Median(ratios);
    Note(text + ", median " + Format("%.2fx", ratio));
    figures[group].push_back({name,
                              goal,
                              Seconds(run.perFrame),
                              Seconds(baseline.perFrame),
                              Format("%.2fx", ratio),
                              ratio <= factor ? "meets" : "misses",
                              {}});
}

// Every program of the live display in the same harness, all of them together in each
// round, so that the machine's state of the moment falls on all of them alike.
void LiveFigures(const std::string &bin, const testkit::TempDir &dir)
{
    enum { kOmbrel, kPanel, kFloor, kBrokerDown, kChartsHidden, kSetups };
    const std::vector<LiveSetup> setups = {
        {"ombrel", LiveProgram::kOmbrel, {}},
        {"plain panel", LiveProgram::kPlainPanel, {}},
        {"decode floor", LiveProgram::kDecodeFloor, {}},
        // Nothing listens on port 1 of this machine.
        {"ombrel, publishing, broker down",
         LiveProgram::kOmbrel,
         {{"publishing.txt", "on=1\nhost=127.0.0.1\nport=1\nprefix=bench\nbench=bench\n"}}},
        {"ombrel, charts hidden", LiveProgram::kOmbrel, {{"view.txt", "charts=hidden\n"}}},
    };
    std::vector<LiveRun> runs[kSetups];
    for (int round = 1; round <= kLiveRounds; ++round) {
        std::printf("live display, round %d of %d ...\n", round, kLiveRounds);
        std::fflush(stdout);
        const std::vector<LiveRun> together = RunLive(setups, bin, dir / ("live-" + std::to_string(round)));
        for (int k = 0; k < kSetups; ++k) {
            const LiveRun &run = together[static_cast<size_t>(k)];
            Note(run.failure.empty() ? LiveNote(setups[k].name, run) : setups[k].name + " failed: " + run.failure);
            runs[k].push_back(run);
        }
        const LiveRun &any = together.front();
        if (any.xserver >= 0 && any.frames > 0)
            Note("the X server meanwhile, for all of them: " + Seconds(any.xserver / any.frames) + " a frame");
    }
    LiveResult result[kSetups];
    for (int k = 0; k < kSetups; ++k) result[k] = Summarize(setups[k].name, runs[k]);

    LiveRatio(kLive, "live display CPU/frame vs plain panel", "≤ 0.25x plain panel", result[kOmbrel], result[kPanel],
              kPlainPanelFactor);
    LiveRatio(kLive, "live display CPU/frame vs decode floor", "≤ 2x decode floor", result[kOmbrel], result[kFloor],
              kDecodeFloorFactor);
    LiveRatio(kLive, "live display CPU/frame, broker down", "≤ 1.1x publishing off", result[kBrokerDown],
              result[kOmbrel], kBrokerDownFactor);
    const LiveResult &shown = result[kOmbrel], &hidden = result[kChartsHidden];
    const std::string chartGoal = "≤ 20 µs";
    if (!shown.failure.empty() || !hidden.failure.empty()) {
        figures[kCharts].push_back(
            Failed("charts: live CPU/frame added", chartGoal, shown.failure.empty() ? hidden.failure : shown.failure));
    } else {
        // The median of the rounds' differences, each between two programs that ran together.
        std::vector<double> added;
        std::string text = "charts: live CPU/frame added, round by round:";
        for (size_t r = 0; r < shown.perRound.size() && r < hidden.perRound.size(); ++r) {
            added.push_back(shown.perRound[r] - hidden.perRound[r]);
            text += " " + Seconds(added.back());
        }
        Note(text);
        figures[kCharts].push_back(AtMost("charts: live CPU/frame added", chartGoal, Median(added), kChartFrameGoal,
                                          hidden.perFrame, kSeconds));
    }
}

// CPU of one frame through a capture core with no outlet, under limits.
double CoreFrameCpu(const Limits &limits)
{
    CaptureCore core;
    core.SetLimits(limits);
    const std::string text = LinkText(kFullTableBody);
    const Moment at = MomentNow();
    const Cost cost = Measure([&] {
        for (int i = 0; i < kJudgeFrames; ++i) core.FrameText(text.c_str(), at);
    });
    return cost.cpu / kJudgeFrames;
}

void SortingFigures()
{
    const double off = CoreFrameCpu(Limits{});
    const double on = CoreFrameCpu(ExampleCapacitorLimits());
    Note("a frame through the capture core: " + Seconds(on) + " with sorting on, " + Seconds(off) + " off (" +
         std::to_string(kJudgeFrames) + " frames each)");
    figures[kSorting].push_back(
        AtMost("sorting: judgement a frame, CPU", "≤ 5 µs", on - off, kJudgeGoal, off, kSeconds));

    ApplyLimits(Limits{});
    const Cost rejudge = Measure([] { ApplyLimits(ExampleCapacitorLimits()); });
    Note("the table judged again: " + std::to_string(SortTally().judged()) + " records judged");
    figures[kSorting].push_back(
        AtMost("sorting: judge 30000 records again, CPU", "≤ 100 ms", rejudge.cpu, kRejudgeGoal, 0, kSeconds));
    ApplyLimits(Limits{});
}

// The charts' share of a load of 30000 records.
void ChartFigures(testkit::Operator &op, const std::string &recordFile)
{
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
    // The programs started here keep their journal and settings in the scratch folder, never
    // the user's.
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const std::string bin = ProgramDirectory();
    std::printf("ombrel benchmark: Qt platform %s, load average %s\n", std::getenv("QT_QPA_PLATFORM"),
                LoadAverage().c_str());
    std::fflush(stdout);

    LiveFigures(bin, dir);

    if (!StartUp(argv)) {
        std::fprintf(stderr, "ombrel_bench: the program did not start\n");
        return 1;
    }
    {
        testkit::Operator op;
        testkit::Commit(setup_panel, SETUP_CANCEL);

        std::printf("30000 records: fill, save, load ...\n");
        std::fflush(stdout);
        const Cost fill = Measure([] { FillRecordTable(kFullTable); });
        Note("filled through the capture in " + Seconds(fill.wall));
        SaveAndLoadFigures(op, recordFile);

        std::printf("sorting ...\n");
        std::fflush(stdout);
        SortingFigures();
        ChartFigures(op, recordFile);

        std::printf("report ...\n");
        std::fflush(stdout);
        ReportFigures(op, folder, recordFile);
    }
    ShutDown();
    CloseRunTime();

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
