// Makes the pictures in docs/: the main panel showing live readings and a few records,
// and page 1 of a printed report (as a PDF, for pdftoppm); then the same with sorting on: the
// main panel judging a lot of capacitors, and a report whose last page is the sorting
// summary (sorting-report.pdf); last the main panel after a few minutes of a drifting
// capacitor with records taken now and then (main-panel-charts.png), and the report of them
// whose second page holds the charts (charts-report.pdf). Run it under a display, e.g.
//   QT_QPA_PLATFORM=xcb DISPLAY=:77 build/bin/ombrel-screenshots docs/
// It drives the real program with the simulated meter on a pseudo-terminal. The capture
// engine reads the frames on its own thread and the window shows them on its view timer,
// so each step waits until the engine has taken a frame, and each picture until the window
// and its charts show what the engine holds.
#include <QPixmap>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "live/link.h"
#include "recordfile/recordfile.h"
#include "report/report.h"
#include "runtime/chart.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"
#include "simulator/sim_pty.h"
#include "sorting/example.h"
#include "values/values.h"
#include "window/ombrel.h"
#include "window/sortpanel.h"

namespace {

// How long the program may take to take a frame, or to show what it took.
constexpr int kShowMs = 5000;
// The drifting capacitor's frames come this often: the trend's time axis shows it.
constexpr int kDriftPeriodMs = 20;
// The trend's line, as the charts number their groups.
constexpr int kTrendLine = 0;

MeterPty pty;

// Writes one frame of r on the meter's line and runs the program until the capture has
// taken it; false when it did not.
bool Send(const MeterReading &r)
{
    const unsigned long before = Capture().State().frames;
    if (SendBytes(pty.master, WireFrame(EncodeFrame(r)), 200) != SendResult::kSent) return false;
    return testkit::PumpUntil([before] { return Capture().State().frames > before; }, kShowMs);
}

std::string Text(int control)
{
    char text[512] = "";
    GetCtrlVal(main_panel, control, text);
    return text;
}

// Whether the window shows what the capture holds: its latest reading and every record.
bool WindowInStep()
{
    const CaptureState state = Capture().State();
    int rows = -1;
    GetNumTableRows(main_panel, MAIN_TABLE, &rows);
    return Shown().frames == state.frames && Text(MAIN_VALUE) == state.reading.value_text &&
           rows == static_cast<int>(state.record_counter);
}

// Whether the trend's line ends at the latest reading, compared in SI units.
bool TrendEndsAtLatest()
{
    int lines = 0;
    if (GetChartSeriesCount(main_panel, MAIN_TREND, kTrendLine, &lines) < 0 || lines < 1) return false;
    std::vector<double> x(4096), y(4096);
    const int n = GetChartPoints(main_panel, MAIN_TREND, kTrendLine, lines - 1, x.data(), y.data(), 4096);
    if (n < 1 || n > 4096) return false;
    char title[64] = "";
    double low = 0, high = 0;
    GetChartAxis(main_panel, MAIN_TREND, 1, title, sizeof title, &low, &high);
    // The axis names its unit in brackets: "Capacitance (nF)".
    const std::string axis = title;
    const size_t open = axis.find('(');
    const size_t close = axis.find(')', open);
    if (open == std::string::npos || close == std::string::npos) return false;
    const ValueNumber scale = ReadValueText("1 " + axis.substr(open + 1, close - open - 1));
    const ValueNumber latest = Capture().State().reading.si;
    if (!scale.present || !latest.present) return false;
    return std::fabs(y[static_cast<size_t>(n - 1)] * scale.si - latest.si) <= 1e-6 * std::fabs(latest.si);
}

// Runs the program until the window shows what the capture holds and its charts have
// drawn it: the latest reading at the end of the trend, and the statistics of records.
bool CaughtUp(unsigned records)
{
    char count[32];
    std::snprintf(count, sizeof count, "n  %u\n", records);
    return testkit::PumpUntil(
        [&] { return WindowInStep() && TrendEndsAtLatest() && Text(MAIN_STATS).rfind(count, 0) == 0; }, kShowMs);
}

// Takes the latest reading as a record, as the Manual command does.
void TakeRecord()
{
    testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
}

void Grab(const std::string &path)
{
    rt::PanelWidget(main_panel)->grab().save(QString::fromStdString(path));
}

void PrintReport(testkit::Operator *op, const std::string &path)
{
    op->prints.push_back({true, path});
    PrintDataReport();
    testkit::FinishPrintJob();
}

int Fail(const char *what)
{
    std::fprintf(stderr, "ombrel-screenshots: %s\n", what);
    ShutDown();
    CloseMeterPty(&pty);
    return 1;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ombrel-screenshots OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    std::string error;
    if (!OpenMeterPty(&pty, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    setenv("OMBREL_COM1", pty.slave_path.c_str(), 1);
    if (!StartUp(argv)) return 1;
    testkit::Operator op;

    testkit::Commit(setup_panel, SETUP_MANUAL_MODE);
    testkit::Commit(setup_panel, SETUP_OK);
    if (!ComLinkOpen()) return Fail("COM 1 did not open");
    const double values[] = {470e-9, 471e-9, 100e-6, 10e-3, 2.2e-9};
    for (double v : values) {
        if (!Send(MakeReading(2, 2, v, 83.3))) return Fail("a capacitor's frame was not taken");
        TakeRecord();
    }
    if (!Send(MakeReading(0, 2, 12.3e-3, 41.5))) return Fail("the inductor's frame was not taken");
    TakeRecord();
    if (!Send(MakeReading(2, 2, 470e-9, 83.3))) return Fail("the last frame was not taken");
    // The statistics are those of the latest record's quantity: the one inductor.
    if (!CaughtUp(1)) return Fail("the main panel did not show the readings");
    Grab(out + "/main-panel.png");

    std::snprintf(pathname, sizeof pathname, "%s", "/home/lab/recordings/capacitors.csv");
    // The report's title comes from a title file, as an operator's would; a scratch folder
    // of this run's own holds it and goes with the run.
    const testkit::TempDir scratch;
    const std::string title_file = scratch / "title.txt";
    FILE *title = std::fopen(title_file.c_str(), "wb");
    if (!title) return Fail("the title file could not be written");
    std::fputs("Incoming inspection: capacitor lot 4711\r\nBench 3, meter S/N 0815\r\n\r\nOperator: J. Smith\r\n",
               title);
    std::fclose(title);
    std::snprintf(title_pathname, sizeof title_pathname, "%s", title_file.c_str());
    PrintReport(&op, out + "/report.pdf");

    ApplyLimits(ExampleCapacitorLimits());
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    const struct {
        double value, q;
    } lot[] = {{470.2e-9, 83}, {472.9e-9, 80}, {466.1e-9, 85}, {481.5e-9, 79}, {455.3e-9, 82},
               {469.8e-9, 12}, {502.0e-9, 75}, {473.1e-9, 84}, {468.4e-9, 81}};
    for (const auto &part : lot) {
        if (!Send(MakeReading(2, 2, part.value, part.q))) return Fail("a part's frame was not taken");
        TakeRecord();
    }
    if (!Send(MakeReading(2, 2, 473.4e-9, 83.3))) return Fail("the last frame was not taken");
    if (!CaughtUp(static_cast<unsigned>(std::size(lot)))) return Fail("the main panel did not show the sorting");
    Grab(out + "/main-panel-sorting.png");
    PrintReport(&op, out + "/sorting-report.pdf");

    // A capacitor that drifts slowly with a little noise, a record every 30 readings.
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    constexpr int kReadings = 450;
    constexpr int kEvery = 30;
    for (int i = 0; i < kReadings; ++i) {
        const double drift = 0.006 * std::sin(i / 70.0) + 0.0015 * std::sin(i * 2.3);
        if (!Send(MakeReading(2, 2, 470e-9 * (1 + drift), 83.3))) return Fail("a drifting frame was not taken");
        if (i % kEvery == kEvery - 1) TakeRecord();
        testkit::Pump(kDriftPeriodMs);
    }
    if (!CaughtUp(kReadings / kEvery)) return Fail("the charts did not show the drift");
    Grab(out + "/main-panel-charts.png");
    PrintReport(&op, out + "/charts-report.pdf");
    ShutDown();
    CloseMeterPty(&pty);
    return 0;
}
