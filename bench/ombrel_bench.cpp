// Benchmarks of the paths that must stay lean: one meter frame from the link to the panel,
// and the 30000-record paths (appending records, also to the journal, saving, loading,
// printing a report).
// Run: QT_QPA_PLATFORM=offscreen build/bin/ombrel_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/handles.h"
#include "app/ids.h"
#include "app/ombrel.h"
#include "files/journal.h"
#include "files/recordfile.h"
#include "files/report.h"
#include "meter/display.h"
#include "meter/frame.h"
#include "meter/reading.h"
#include "recording/capture.h"
#include "recording/run.h"
#include "recording/table.h"
#include "runtime/internal.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"

namespace {

constexpr unsigned kFullBuffer = 30000;
const std::string kDir = "/tmp/ombrel-bench-" + std::to_string(getpid());

void FillTable(unsigned records)
{
    NewRecord();
    DecodeFrame("\n20230470028330012:893 ");
    for (unsigned i = 0; i < records; ++i) {
        record_timer = static_cast<int>(36000 + 2 * i);
        InsertRecord();
        ++record_counter;
    }
}

// The receive step after the read: decode, show, offer to Auto capture.
void BM_FramePath(benchmark::State &state)
{
    ApplyRecordMode(1);
    const char *frames[] = {"\n20230470028330012:893 ", "\n20230471028330012:893 "};
    size_t i = 0;
    for (auto _ : state) {
        DecodeFrame(frames[i++ & 1]);
        ShowReading();
        AutoCapture();
    }
    ApplyRecordMode(0);
}
BENCHMARK(BM_FramePath);

// The same, delivered as the serial callback is: inside the dispatcher, where every
// value set is drawn at once.
void BM_FramePathAsCallback(benchmark::State &state)
{
    ApplyRecordMode(1);
    const char *frames[] = {"\n20230470028330012:893 ", "\n20230471028330012:893 "};
    size_t i = 0;
    for (auto _ : state) {
        rt::Dispatch([&] {
            DecodeFrame(frames[i++ & 1]);
            ShowReading();
            AutoCapture();
        });
    }
    ApplyRecordMode(0);
}
BENCHMARK(BM_FramePathAsCallback);

// Appending one record to a table of state.range(0) records: the cost must not grow
// with the table.
void BM_InsertRecord(benchmark::State &state)
{
    FillTable(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        InsertRecord();
        state.PauseTiming();
        int rows = 0;
        GetNumTableRows(main_panel, MAIN_TABLE, &rows);
        if (rows >= state.range(0) + 1000) DeleteTableRows(main_panel, MAIN_TABLE, rows - 999, 1000);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InsertRecord)->Arg(100)->Arg(static_cast<int>(kFullBuffer) - 1000);

// The same with the journal kept: the row also appended to the journal and flushed. The
// sync to the disk waits for the journal timer, once a second, so it is not counted.
void BM_InsertRecordWithJournal(benchmark::State &state)
{
    testkit::Operator op;  // a popup would wait for no one
    FillTable(static_cast<unsigned>(state.range(0)));
    OpenJournal(kDir + "/state");
    for (auto _ : state) {
        InsertRecord();
        JournalRecord();
        state.PauseTiming();
        int rows = 0;
        GetNumTableRows(main_panel, MAIN_TABLE, &rows);
        if (rows >= state.range(0) + 1000) {
            DeleteTableRows(main_panel, MAIN_TABLE, rows - 999, 1000);
            JournalTimerCallBack(main_panel, MAIN_JOURNAL_TIMER, EVENT_TIMER_TICK, nullptr, 0, 0);
        }
        state.ResumeTiming();
    }
    NewRecord();
    CloseJournal();  // nothing left to offer to the next run
    if (!op.messages.empty() || !op.questions.empty()) state.SkipWithError("the journal asked or reported");
}
BENCHMARK(BM_InsertRecordWithJournal)->Arg(100)->Arg(static_cast<int>(kFullBuffer) - 1000);

void BM_Save30000(benchmark::State &state)
{
    FillTable(kFullBuffer);
    const std::string path = kDir + "/full.csv";
    char why[200];
    for (auto _ : state) WriteRecordFile(path.c_str(), why, sizeof why);
}
BENCHMARK(BM_Save30000)->Unit(benchmark::kMillisecond);

void BM_Load30000(benchmark::State &state)
{
    FillTable(kFullBuffer);
    const std::string path = kDir + "/full.csv";
    char why[200];
    WriteRecordFile(path.c_str(), why, sizeof why);
    testkit::Operator op;
    for (auto _ : state) LoadRecordFile(path.c_str());
    if (record_counter != kFullBuffer) state.SkipWithError("the load lost records");
}
BENCHMARK(BM_Load30000)->Unit(benchmark::kMillisecond);

// A 600-page report printed to PDF; pdf_MB is the size of the file it wrote.
void BM_Print30000(benchmark::State &state)
{
    FillTable(kFullBuffer);
    const std::string title = kDir + "/title.txt";
    if (FILE *f = std::fopen(title.c_str(), "w")) {
        std::fputs("Bench 4 capacitor lot 17\r\nOperator Ada\r\nfiles of the second shift\r\n", f);
        std::fclose(f);
    }
    std::snprintf(title_pathname, sizeof title_pathname, "%s", title.c_str());
    std::snprintf(pathname, sizeof pathname, "%s", "/data/records/lot17-files.csv");
    const std::string pdf = kDir + "/report.pdf";
    testkit::Operator op;
    for (auto _ : state) {
        op.prints.push_back({true, pdf});
        PrintDataReport();
        testkit::PumpUntil([] { return testkit::PanelShown(main_panel); }, 120000);
    }
    struct stat st {};
    if (stat(pdf.c_str(), &st) != 0) state.SkipWithError("no report was written");
    state.counters["pdf_MB"] = static_cast<double>(st.st_size) / 1e6;
    if (!op.messages.empty()) state.SkipWithError(op.messages.front().text.c_str());
}
BENCHMARK(BM_Print30000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Cancel pressed while a 600-page report prints: cancel_ms is how long the report took to
// end after the press, pages how many it had printed by then.
void BM_PrintCancel(benchmark::State &state)
{
    FillTable(kFullBuffer);
    std::snprintf(title_pathname, sizeof title_pathname, "%s", "/nonexistent/title.txt");
    testkit::Operator op;
    double worst = 0;
    for (auto _ : state) {
        op.prints.push_back({true, kDir + "/cancelled.pdf"});
        QElapsedTimer clock;
        clock.start();
        qint64 pressed = -1;
        QTimer::singleShot(300, [&] {
            pressed = clock.elapsed();
            testkit::Commit(progress_panel, PROGRESS_CANCEL);
        });
        PrintDataReport();
        testkit::PumpUntil([] { return testkit::PanelShown(main_panel); }, 120000);
        if (pressed < 0) state.SkipWithError("the report ended before Cancel");
        worst = std::max(worst, static_cast<double>(clock.elapsed() - pressed));
    }
    char page[16];
    GetCtrlVal(report_panel, REPORT_PAGE, page);
    state.counters["cancel_ms"] = worst;
    state.counters["pages"] = std::atof(page);
}
BENCHMARK(BM_PrintCancel)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    std::system(("mkdir -p " + kDir).c_str());
    if (!StartUp(argv)) return 1;
    testkit::Commit(setup_panel, SETUP_CANCEL);
    benchmark::RunSpecifiedBenchmarks();
    ShutDown();
    CloseRunTime();
    std::system(("rm -rf " + kDir).c_str());
    return 0;
}
