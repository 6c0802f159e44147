// Makes the pictures in docs/: the main panel showing live readings and a few records,
// and page 1 of a printed report (as a PDF, for pdftoppm); then the same with sorting on: the
// main panel judging a lot of capacitors, and a report whose last page is the sorting
// summary (sorting-report.pdf); last the main panel after a few minutes of a drifting
// capacitor with records taken now and then (main-panel-charts.png), and the report of them
// whose second page holds the charts (charts-report.pdf). Run it under a display, e.g.
//   QT_QPA_PLATFORM=xcb DISPLAY=:77 build/bin/ombrel-screenshots docs/
// It drives the real program with the simulated meter on a pseudo-terminal.
#include <QPixmap>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/ombrel.h"
#include "app/sortpanel.h"
#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "files/recordfile.h"
#include "files/report.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"
#include "simulator/sim_pty.h"
#include "sorting/example.h"

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: ombrel-screenshots OUTPUT_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    MeterPty pty;
    std::string error;
    if (!OpenMeterPty(&pty, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    setenv("OMBREL_COM1", pty.slave_path.c_str(), 1);
    if (!StartUp(argv)) return 1;
    testkit::Operator op;

    auto send = [&](const MeterReading &r) {
        SendBytes(pty.master, WireFrame(EncodeFrame(r)), 200);
        testkit::Pump(120);
    };
    testkit::Commit(setup_panel, SETUP_MANUAL_MODE);
    testkit::Commit(setup_panel, SETUP_OK);
    const double values[] = {470e-9, 471e-9, 100e-6, 10e-3, 2.2e-9};
    for (double v : values) {
        send(MakeReading(2, 2, v, 83.3));
        testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
        testkit::Pump(300);
    }
    send(MakeReading(0, 2, 12.3e-3, 41.5));
    testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
    send(MakeReading(2, 2, 470e-9, 83.3));
    testkit::Pump(500);
    rt::PanelWidget(main_panel)->grab().save(QString::fromStdString(out + "/main-panel.png"));

    std::snprintf(pathname, sizeof pathname, "%s", "/home/lab/recordings/capacitors.csv");
    FILE *title = std::fopen("/tmp/ombrel-title.txt", "wb");
    std::fputs("Incoming inspection: capacitor lot 4711\r\nBench 3, meter S/N 0815\r\n\r\nOperator: J. Smith\r\n",
               title);
    std::fclose(title);
    std::snprintf(title_pathname, sizeof title_pathname, "%s", "/tmp/ombrel-title.txt");
    op.prints.push_back({true, out + "/report.pdf"});
    PrintDataReport();
    testkit::FinishPrintJob();

    ApplyLimits(ExampleCapacitorLimits());
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    const struct {
        double value, q;
    } lot[] = {{470.2e-9, 83}, {472.9e-9, 80}, {466.1e-9, 85}, {481.5e-9, 79}, {455.3e-9, 82},
               {469.8e-9, 12}, {502.0e-9, 75}, {473.1e-9, 84}, {468.4e-9, 81}};
    for (const auto &part : lot) {
        send(MakeReading(2, 2, part.value, part.q));
        testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
        testkit::Pump(200);
    }
    send(MakeReading(2, 2, 473.4e-9, 83.3));
    testkit::Pump(500);
    rt::PanelWidget(main_panel)->grab().save(QString::fromStdString(out + "/main-panel-sorting.png"));
    op.prints.push_back({true, out + "/sorting-report.pdf"});
    PrintDataReport();
    testkit::FinishPrintJob();

    // A capacitor that drifts slowly with a little noise, a record every 30 readings.
    testkit::ChooseMenuItem(menu_bar, MENU_NEW);
    for (int i = 0; i < 450; ++i) {
        const double drift = 0.006 * std::sin(i / 70.0) + 0.0015 * std::sin(i * 2.3);
        SendBytes(pty.master, WireFrame(EncodeFrame(MakeReading(2, 2, 470e-9 * (1 + drift), 83.3))), 200);
        testkit::Pump(20);
        if (i % 30 == 29) testkit::ChooseMenuItem(menu_bar, MENU_MANUAL);
    }
    testkit::Pump(600);
    rt::PanelWidget(main_panel)->grab().save(QString::fromStdString(out + "/main-panel-charts.png"));
    op.prints.push_back({true, out + "/charts-report.pdf"});
    PrintDataReport();
    testkit::FinishPrintJob();
    ShutDown();
    CloseMeterPty(&pty);
    return 0;
}
