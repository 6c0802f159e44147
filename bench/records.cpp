/*
 * Times saving, loading and printing of the full record table, each against the same work done
 * with plain calls. FillRecordTable has to run first; SavePath then writes the file that LoadPath
 * and PrintPath can take as input. Each path checks what the program produced before it times the
 * baseline, and returns early with failure set when something does not match. Loading and printing
 * go on in slices from the event loop after their command returns, so RunUntil turns the loop
 * until they are done.
 */
#include "bench/records.h"

#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QPainter>
#include <QPrinter>
#include <QTableWidget>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "capture/core.h"
#include "capture/moment.h"
#include "catalogue/handles.h"
#include "catalogue/ids.h"
#include "live/engine.h"
#include "recordfile/progress.h"
#include "recordfile/recordfile.h"
#include "report/report.h"
#include "runtime/internal.h"
#include "runtime/testkit.h"
#include "runtime/userint.h"
#include "simulator/frame_encoder.h"
#include "window/view.h"

namespace {

constexpr int kColumns = 7;
constexpr int kTitleLines = 7;
constexpr double kPrintTimeoutSeconds = 120;
constexpr double kLoadTimeoutSeconds = 60;

// Gives -1 where stat fails, so a caller's test for <= 0 covers an absent file and an empty one.
long long FileBytes(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Pages of a PDF as pdfinfo counts them; -1 without pdfinfo or a readable file.
int PdfPages(const std::string &path)
{
    const std::string info = testkit::CommandOutput("pdfinfo '" + path + "' 2>/dev/null");
    const size_t at = info.find("Pages:");
    // Skips the six characters of "Pages:"; atoi then passes over the blanks, so "Pages:   12"
    // gives 12.
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

int TableRows()
{
    int rows = 0;
    GetNumTableRows(main_panel, MAIN_TABLE, &rows);
    return rows;
}

// Column and row both count from 1: Cell(1, rows) is the first column of the last row.
std::string Cell(int column, int row)
{
    char text[kLineMax + 1];
    GetTableCellVal(main_panel, MAIN_TABLE, MakePoint(column, row), text);
    return text;
}

// Lets the window system catch up with what a path changed on screen.
void Settle()
{
    QApplication::processEvents();
}

// Runs the event loop until done() holds, looking every few milliseconds; false when
// timeoutSeconds passed first. The longest time between two looks goes to *longestTurn.
bool RunUntil(const std::function<bool()> &done, double timeoutSeconds, double *longestTurn = nullptr)
{
    double last = WallSeconds();
    const double deadline = last + timeoutSeconds;
    QEventLoop loop;
    QTimer look;
    // While a slice of work holds the event loop this timer cannot fire, so the gap between two
    // looks shows how long the loop was held. Looks at 0.002 s and 0.052 s make a turn of 0.050 s.
    QObject::connect(&look, &QTimer::timeout, [&] {
        const double now = WallSeconds();
        if (longestTurn) *longestTurn = std::max(*longestTurn, now - last);
        last = now;
        if (done() || now > deadline) loop.quit();
    });
    look.start(2);
    // When done() holds already the loop is not entered and *longestTurn stays as it was.
    if (!done()) loop.exec();
    // Asked once more, so that work finished just as the deadline passed still counts as done.
    return done();
}

// The baseline report: heading, title and a table of 50 records by 8 columns a page, drawn
// with QPainter on a PDF printer set up as the program's (A4, 300 dpi).
bool DrawReport(const std::string &pdf, const std::vector<std::string> &title,
                const std::vector<std::vector<std::string>> &records)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    printer.setResolution(300);
    printer.setPageSize(QPageSize(QPageSize::A4));
    QPainter p;
    if (!p.begin(&printer)) return false;
    // Read after the resolution and page size are set, since the pixel size of the page follows
    // from both.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const int pages = ReportPages(static_cast<int>(records.size()));
    // A full page takes 7 title lines, 3 header lines, the column heads and 50 records, 61 of
    // these 70 lines.
    const double line = page.height() / 70;
    const double column = page.width() / 8;
    const char *heads[8] = {"No.", "Time", "Mode", "Freq.", "Value", "Q", "DF", "Theta"};
    for (int n = 1; n <= pages; ++n) {
        // The first page is there once the painter has begun; only later ones are asked for.
        if (n > 1) printer.newPage();
        double y = 0;
        for (const std::string &t : title) {
            p.drawText(QRectF(0, y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(t));
            y += line;
        }
        // The times are fixed text that fits the full table: the last of 30000 records 2 s apart
        // comes 29999 * 2 = 59998 s, or 16:39:58, after 10:00:00. Hours run on past 24.
        const QString header[3] = {
            QString("Start time: %1    End time: %2").arg("2024-05-02 10:00:00", "2024-05-02 26:39:58"),
            QString("Records mode: Interval    Records: %1    Interval: 2 sec").arg(records.size()),
            QString("Printed: 2024-05-02    Page %1 of %2").arg(n).arg(pages),
        };
        for (const QString &h : header) {
            p.drawText(QRectF(0, y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, h);
            y += line;
        }
        for (int c = 0; c < 8; ++c) p.drawText(QRectF(c * column, y, column, line), Qt::AlignCenter, heads[c]);
        p.drawLine(QPointF(0, y + line), QPointF(page.width(), y + line));
        y += line;
        for (int r = 0; r < kRecordsPerPage; ++r) {
            // Index over all pages: the first row of page 2 is (2 - 1) * 50 + 0 = 50, printed as
            // No. 51.
            const size_t k = static_cast<size_t>((n - 1) * kRecordsPerPage + r);
            if (k >= records.size()) break;
            p.drawText(QRectF(0, y, column, line), Qt::AlignCenter, QString::number(k + 1));
            for (int c = 0; c < kColumns && c < static_cast<int>(records[k].size()); ++c)
                p.drawText(QRectF((c + 1) * column, y, column, line), Qt::AlignCenter,
                           QString::fromStdString(records[k][static_cast<size_t>(c)]));
            p.drawLine(QPointF(0, y + line), QPointF(page.width(), y + line));
            y += line;
        }
    }
    return p.end();
}

}  // namespace

void FillRecordTable(int count)
{
    CaptureDo([count](CaptureCore &core) {
        core.NewRecord();
        const Moment at = MomentNow();
        core.FrameText(LinkText(kFullTableBody).c_str(), at);
        // Seconds of the day from 36000, which is 10:00:00. With 30000 records the last is 95998,
        // past midnight at 86400, yet the date stays that of the first.
        for (int i = 0; i < count; ++i) core.InsertRecord(36000 + 2 * i, at.date);
    });
    ShowCapture();
    Settle();
}

// The baseline writes back the lines of the file the program has just saved, so the program's runs
// have to succeed first. The table must hold exactly kFullTable records, or the line count check
// fails.
PathRun SavePath(const std::string &path, int repeats)
{
    PathRun run;
    char why[200] = "";
    for (int i = 0; i < repeats; ++i) {
        SaveResult result = SaveResult::Saved;
        // Each repeat writes over the same path. The result is looked at outside the timed part.
        run.program.push_back(Measure([&] { result = WriteRecordFile(path.c_str(), why, sizeof why); }));
        if (result != SaveResult::Saved) {
            run.failure = std::string("WriteRecordFile: ") + why;
            return run;
        }
    }
    run.programBytes = FileBytes(path);
    const std::vector<std::string> lines = ReadLines(path);
    if (lines.size() != FirstDataLine(lines) + kFullTable) {
        run.failure = "the saved file holds " + std::to_string(lines.size()) + " lines";
        return run;
    }

    std::vector<std::string> ended;
    // Line ends are joined on beforehand, so the baseline's time is that of the system calls
    // alone.
    for (const std::string &l : lines) ended.push_back(l + "\r\n");
    const std::string copy = path + ".baseline";
    for (int i = 0; i < repeats; ++i) {
        bool ok = true;
        run.baseline.push_back(Measure([&] {
            const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) {
                ok = false;
                return;
            }
            // ok is tested first, so after one failed or short write no further line is written.
            for (const std::string &l : ended)
                ok = ok && write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size());
            ok = ok && fsync(fd) == 0;
            // close stands before ok in the expression so that the descriptor is closed even when
            // a write or the fsync failed.
            ok = close(fd) == 0 && ok;
        }));
        if (!ok) {
            run.failure = "the baseline could not write " + copy;
            return run;
        }
    }
    run.baselineBytes = FileBytes(copy);
    return run;
}

PathRun LoadPath(testkit::Operator &op, const std::string &path, int repeats)
{
    PathRun run;
    const std::vector<std::string> lines = ReadLines(path);
    const size_t first = FirstDataLine(lines);
    const std::vector<std::string> last = lines.empty() ? std::vector<std::string>{} : SplitFields(lines.back());
    for (int i = 0; i < repeats; ++i) {
        bool loaded = false;
        // One entry for each repeat, as each load asks for a file once.
        op.files.push_back(path);
        // The command reads the header; the records follow a slice at a time from the event
        // loop, and are in the table once the progress popup has gone.
        run.program.push_back(Measure([&] {
            rt::Dispatch([] { OpenFile2Table(); });
            loaded = RunUntil([] { return !ProgressRunning(); }, kLoadTimeoutSeconds, &run.longestTurn);
            Settle();
        }));
        const int rows = TableRows();
        const unsigned counted = Shown().record_counter;
        // The capture's counter and the table are checked apart, since records could be counted
        // without reaching the table.
        if (!loaded || counted != static_cast<unsigned>(kFullTable) || rows != kFullTable) {
            run.failure = "the load lost records: " + std::to_string(counted) + " counted, " + std::to_string(rows) +
                          " rows of " + std::to_string(kFullTable);
            return run;
        }
        // The time and the last column of the last row are held against the file, which shows that
        // the load reached its end in order.
        if (last.empty() || Cell(1, rows) != last[0] || Cell(kColumns, rows) != last.back()) {
            run.failure = "the last row loaded differs from the file's last line";
            return run;
        }
    }

    // The bare table is given the main panel's size, so that both have a like area to paint; 800
    // by 600 stands in when there is no widget.
    QWidget *panel = rt::PanelWidget(main_panel);
    for (int i = 0; i < repeats; ++i) {
        // Each repeat gets a new table, shown and settled before the clock starts, so only reading
        // and filling are timed.
        auto table = std::make_unique<QTableWidget>(0, kColumns);
        table->setHorizontalHeaderLabels({"Time", "Mode", "Freq.", "Value", "Q", "DF", "Theta"});
        table->resize(panel ? panel->size() : QSize(800, 600));
        table->show();
        Settle();
        run.baseline.push_back(Measure([&] {
            // Read again inside the timed part, because the program's load includes reading the
            // file.
            const std::vector<std::string> text = ReadLines(path);
            const size_t start = FirstDataLine(text);
            table->setRowCount(static_cast<int>(text.size() - start));
            for (size_t r = start; r < text.size(); ++r) {
                const std::vector<std::string> fields = SplitFields(text[r]);
                for (size_t c = 0; c < fields.size() && c < static_cast<size_t>(kColumns); ++c)
                    table->setItem(static_cast<int>(r - start), static_cast<int>(c),
                                   new QTableWidgetItem(QString::fromLatin1(fields[c].c_str())));
            }
            table->scrollToBottom();
            Settle();
        }));
        if (table->rowCount() != kFullTable || lines.size() - first != static_cast<size_t>(kFullTable)) {
            run.failure = "the baseline table holds " + std::to_string(table->rowCount()) + " rows";
            return run;
        }
    }
    return run;
}

PathRun PrintPath(testkit::Operator &op, const std::string &dir, const std::string &recordFile)
{
    PathRun run;
    std::vector<std::string> title;
    for (int i = 1; i <= kTitleLines; ++i) title.push_back("Title line " + std::to_string(i) + " of the bench report");
    const std::string titleFile = dir + "/title.txt";
    {
        // The inner block closes the stream, so the titles are on disk before the report is
        // printed.
        std::ofstream out(titleFile, std::ios::binary);
        for (const std::string &t : title) out << t << "\r\n";
    }
    std::snprintf(title_pathname, sizeof title_pathname, "%s", titleFile.c_str());

    const std::string pdf = dir + "/report.pdf";
    // Kept so that the check below can tell that this report opened exactly one print dialog.
    const int dialogs = op.printDialogs;
    op.prints.push_back({true, pdf});
    // Page 1 prints in the command; the others follow a slice at a time from the event loop,
    // and the main panel is back once the last one is out.
    bool ended = false;
    run.program.push_back(Measure([&] {
        rt::Dispatch([] { PrintDataReport(); });
        // Both conditions are needed: the main panel back and the progress panel gone.
        ended = RunUntil([] { return testkit::PanelShown(main_panel) && !testkit::PanelShown(progress_panel); },
                         kPrintTimeoutSeconds);
        Settle();
    }));
    if (!ended) {
        run.failure = "the report did not end within " + std::to_string(static_cast<int>(kPrintTimeoutSeconds)) + " s";
        return run;
    }
    run.programBytes = FileBytes(pdf);
    run.programPages = PdfPages(pdf);
    // The records' pages and the charts page after them.
    const int pages = ReportPages(kFullTable) + 1;
    if (op.printDialogs != dialogs + 1 || run.programBytes <= 0) {
        run.failure = "the report was not printed to " + pdf;
        return run;
    }
    // A count of -1 means that pdfinfo gave none; the page check is then passed over.
    if (run.programPages >= 0 && run.programPages != pages) {
        run.failure = "the report has " + std::to_string(run.programPages) + " pages of " + std::to_string(pages);
        return run;
    }

    const std::vector<std::string> lines = ReadLines(recordFile);
    std::vector<std::vector<std::string>> records;
    // Split before the clock starts, so the baseline's time is drawing and writing only.
    for (size_t i = FirstDataLine(lines); i < lines.size(); ++i) records.push_back(SplitFields(lines[i]));
    const std::string plain = dir + "/baseline.pdf";
    bool drawn = false;
    run.baseline.push_back(Measure([&] { drawn = DrawReport(plain, title, records); }));
    run.baselineBytes = FileBytes(plain);
    run.baselinePages = PdfPages(plain);
    if (!drawn || run.baselineBytes <= 0) run.failure = "the baseline report could not be written";
    return run;
}
