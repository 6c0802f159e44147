/*
 * Measures start-up time and resident memory in child processes. StartupPath times two programs up
 * to the marker they write; ResidentPath runs ombrel_bench again with --resident, and
 * ResidentChild does the loading there and prints one line for the parent to parse. The row count
 * travels with the two sizes, so that a child which did not hold the full table counts as a
 * failure and not as a small figure.
 */
#include "bench/processes.h"

#include <QApplication>
#include <QTableWidget>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "bench/bench.h"
#include "bench/records.h"
#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "recordfile/recordfile.h"
#include "runtime/internal.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "window/charts.h"
#include "window/ombrel.h"
#include "window/sortpanel.h"
#include "window/view.h"

namespace {

// Both programs write a line ending in this once their window is painted.
constexpr char kShownMarker[] = ": shown";
constexpr double kStartTimeout = 30;
// Event loop time given before a resident size is taken, so that work still queued by the last
// step is counted.
constexpr int kSettleMs = 300;

std::string Describe(const ChildRun &run)
{
    std::string text = !run.started ? "could not start" : "exit status " + std::to_string(run.status);
    if (!run.output.empty()) text += "; it wrote: " + run.output.substr(0, 300);
    return text;
}

// Starts one program and returns its seconds to the window shown, or a failure.
bool TimeStart(const std::string &program, const std::string &bin, std::vector<double> *times, std::string *failure)
{
    const ChildRun run =
        RunChild({bin + "/" + program}, bin, {"OMBREL_EXIT_WHEN_SHOWN=1"}, kShownMarker, kStartTimeout);
    // The marker alone is not enough: a program that painted its window but then ended with
    // another status fails too.
    if (!run.markerSeen || run.status != 0) {
        *failure = program + " never showed its window: " + Describe(run);
        return false;
    }
    if (times) times->push_back(run.toMarker);
    return true;
}

}  // namespace

StartupRun StartupPath(const std::string &bin, int runs)
{
    StartupRun result;
    // The warm-up passes no list, so its times are dropped, but a program that cannot show its
    // window ends the path here, before any timed start.
    if (!TimeStart("ombrel", bin, nullptr, &result.failure) ||
        !TimeStart("ombrel_show_baseline", bin, nullptr, &result.failure))
        return result;
    // Taking turns lets a drift in the machine's load fall on both lists. After a failure they may
    // differ in length by one.
    for (int i = 0; i < runs; ++i) {
        if (!TimeStart("ombrel", bin, &result.program, &result.failure) ||
            !TimeStart("ombrel_show_baseline", bin, &result.baseline, &result.failure))
            return result;
    }
    return result;
}

ResidentRun ResidentPath(const std::string &bin, const std::string &recordFile)
{
    ResidentRun result;
    // Where each child's two sizes go, in the order of the names in which.
    long *kb[3][2] = {{&result.programEmptyKb, &result.programFullKb},
                      {&result.baselineEmptyKb, &result.baselineFullKb},
                      {&result.chartlessEmptyKb, &result.chartlessFullKb}};
    const char *which[3] = {"program", "baseline", "chartless"};
    for (int i = 0; i < 3; ++i) {
        const ChildRun run =
            RunChild({bin + "/ombrel_bench", "--resident", which[i], recordFile}, bin, {}, "", kStartTimeout);
        const size_t at = run.output.find("resident ");
        int rows = 0;
        if (at != std::string::npos) {
            std::istringstream in(run.output.substr(at + 9));
            in >> *kb[i][0] >> *kb[i][1] >> rows;
        }
        // Without a "resident" line the sizes stay -1 and rows 0, so this catches a child that
        // printed nothing of use as well as one that failed.
        if (run.status != 0 || *kb[i][1] <= 0 || rows != kFullTable) {
            result.failure = std::string("the ") + which[i] + " child did not hold " + std::to_string(kFullTable) +
                             " rows: " + Describe(run);
            return result;
        }
    }
    return result;
}

void WithoutCharts()
{
    StopCharts();
    SetCtrlAttribute(main_panel, MAIN_CHARTS, ATTR_VISIBLE, 0);
}

int ResidentChild(const std::string &which, const std::string &recordFile, char **argv)
{
    // Must come before the QApplication exists, as Qt picks its platform then. The last 0 leaves a
    // platform already set in the environment alone.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (which == "program" || which == "chartless") {
        if (!StartUp(argv)) return 1;
        if (which == "chartless") WithoutCharts();
        testkit::Operator op;
        testkit::Commit(setup_panel, SETUP_CANCEL);
        testkit::Pump(kSettleMs);
        const long empty = ResidentKb();
        rt::Dispatch([&] {
            LoadRecordFile(recordFile.c_str());
            ShowCapture();
        });
        testkit::Pump(kSettleMs);
        const long full = ResidentKb();
        int rows = 0;
        GetNumTableRows(main_panel, MAIN_TABLE, &rows);
        // Where the capture's counter and the table disagree, -1 goes out as the row count, which
        // the parent refuses.
        std::printf("resident %ld %ld %d\n", empty, full,
                    Shown().record_counter == static_cast<unsigned>(rows) ? rows : -1);
        ShutDown();
        CloseRunTime();
        return 0;
    }
    if (which != "baseline") return 2;
    // QApplication keeps a reference to argc; 1 hides the benchmark's own arguments from Qt.
    int argc = 1;
    QApplication app(argc, argv);
    QTableWidget table(0, 7);
    table.setHorizontalHeaderLabels({"Time", "Mode", "Freq.", "Value", "Q", "DF", "Theta"});
    table.resize(800, 600);
    table.show();
    testkit::Pump(kSettleMs);
    const long empty = ResidentKb();
    const std::vector<std::string> lines = ReadLines(recordFile);
    const size_t start = FirstDataLine(lines);
    table.setRowCount(static_cast<int>(lines.size() - start));
    for (size_t r = start; r < lines.size(); ++r) {
        const std::vector<std::string> fields = SplitFields(lines[r]);
        for (size_t c = 0; c < fields.size() && c < 7; ++c)
            table.setItem(static_cast<int>(r - start), static_cast<int>(c),
                          new QTableWidgetItem(QString::fromLatin1(fields[c].c_str())));
    }
    table.scrollToBottom();
    testkit::Pump(kSettleMs);
    std::printf("resident %ld %ld %d\n", empty, ResidentKb(), table.rowCount());
    return 0;
}
