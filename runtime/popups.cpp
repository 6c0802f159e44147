// Modal popups, the file dialog, the help window and panel printing.
//
// Each modal popup first asks the test kit's responders, which only tests install; without
// them the operator sees the real dialog.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextBlock>
#include <QTextBrowser>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/internal.h"
#include "runtime/storemodel.h"
#include "runtime/userint.h"

namespace rt {
Responders *responders = nullptr;
}

namespace {

// The window a modal popup belongs to: the top visible window of the program.
QWidget *PopupParent()
{
    if (QWidget *w = QApplication::activeModalWidget()) return w;
    if (QWidget *w = QApplication::activeWindow()) return w;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow()) return w;
    return nullptr;
}

}  // namespace

int MessagePopup(const char *title, const char *text)
{
    if (rt::responders && rt::responders->message) {
        rt::responders->message(title, text);
        return 0;
    }
    QMessageBox box(QMessageBox::Information, QString::fromLatin1(title), QString::fromLatin1(text), QMessageBox::Ok,
                    PopupParent());
    box.exec();
    return 0;
}

int ConfirmPopup(const char *title, const char *text)
{
    if (rt::responders && rt::responders->confirm) return rt::responders->confirm(title, text) ? 1 : 0;
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(title), QString::fromLatin1(text),
                    QMessageBox::Yes | QMessageBox::No, PopupParent());
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes ? 1 : 0;
}

int FileSelectPathPopup(const char *directory, const char *defaultName, const char *filter, const char *title,
                        int buttonLabel, int, int, int, int allowMakeDirectory, char *path, size_t size)
{
    const bool save = buttonLabel == kFileSelectSave;
    std::string chosen;
    int result = 0;
    if (rt::responders && rt::responders->file) {
        result = rt::responders->file({directory, defaultName, filter, title, buttonLabel}, &chosen);
        if (result <= 0) return result;
    } else {
        QFileDialog dialog(PopupParent(), QString::fromLatin1(title), QString::fromLocal8Bit(directory));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::ReadOnly, allowMakeDirectory == 0);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setNameFilters({QString::fromLatin1(filter), "All files (*)"});
        dialog.selectFile(QString::fromLocal8Bit(defaultName));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return 0;
        chosen = dialog.selectedFiles().first().toLocal8Bit().toStdString();
    }
    if (chosen.size() >= size) {
        MessagePopup("File Select Error", ("The path\n" + chosen + "\nis longer than " + std::to_string(size - 1) +
                                           " characters. Choose a shorter path.")
                                              .c_str());
        return kUiTooSmall;
    }
    std::memcpy(path, chosen.c_str(), chosen.size() + 1);
    return QFileInfo::exists(QString::fromLocal8Bit(path)) ? kFileExistingSelected : kFileNewSelected;
}

int SystemHelp(const char *path, int, int, int)
{
    static QTextBrowser *viewer = nullptr;
    if (!viewer) {
        viewer = new QTextBrowser;
        viewer->setObjectName("HelpViewer");
        viewer->setOpenExternalLinks(false);
        viewer->resize(720, 640);
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
            delete viewer;
            viewer = nullptr;
        });
    }
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(file.readAll());
        if (text.trimmed().startsWith('<'))
            viewer->setHtml(text);
        else
            viewer->setMarkdown(text);
    } else {
        viewer->setPlainText(
            QString("The help file %1 could not be opened: %2.").arg(QString::fromLocal8Bit(path), file.errorString()));
    }
    // The window takes the help's own title: its first line, without a heading's marks.
    viewer->setWindowTitle(viewer->document()->firstBlock().text().trimmed());
    viewer->moveCursor(QTextCursor::Start);
    viewer->show();
    viewer->raise();
    return 0;
}

// One print job: opened by the print dialog of its first page, ended when control
// returns to the event loop.
namespace {

struct PrintJob {
    QPrinter printer{QPrinter::HighResolution};
    QPainter painter;
    int pages = 0;
};

std::unique_ptr<PrintJob> job;
bool fitToPage = true;
std::string printError;  // why the last PrintPanel failed

void DrawPage(QWidget *panel, PrintJob *j)
{
    rt::PublishStores();   // the page shows the cells the callback has just set
    rt::MapChartSeries();  // and the points of its charts on their new axes
    const QRectF page = j->printer.pageLayout().paintRectPixels(j->printer.resolution());
    rt::DrawPanel(panel, &j->painter, page, fitToPage);
}

// Starts printing on the printer or into the file the dialog chose; on failure printError
// says why.
bool BeginJob(PrintJob *j)
{
    const QString file = j->printer.outputFileName();
    const bool toFile = j->printer.outputFormat() == QPrinter::PdfFormat;
    if (toFile && file.isEmpty()) {
        printError = "No printer and no file to print to was chosen.";
        return false;
    }
    if (toFile) {
        // QPainter::begin only says no; opening the file first gives the system's reason.
        QFile probe(file);
        if (!probe.open(QIODevice::WriteOnly)) {
            printError = QString("The file %1 cannot be written: %2.").arg(file, probe.errorString()).toStdString();
            return false;
        }
    }
    if (j->painter.begin(&j->printer)) return true;
    if (toFile)
        printError = QString("The file %1 cannot be written.").arg(file).toStdString();
    else
        printError = QString("The printer \"%1\" cannot be opened.").arg(j->printer.printerName()).toStdString();
    return false;
}

// Ends the job a failed page leaves behind, keeping the pages it has, and says why.
int PrintFailed(const std::string &why)
{
    printError = why;
    rt::FinishPrintJob();
    return kUiFailed;
}

}  // namespace

namespace rt {

void FinishPrintJob()
{
    if (job && job->painter.isActive()) job->painter.end();
    job.reset();
}

}  // namespace rt

int SetPrintAttributeEx(int attribute, int value)
{
    if (attribute != ATTR_PRINT_FIT_PAGE) return kUiFailed;
    fitToPage = value != 0;
    return 0;
}

int ConfigurePrinter(const char *, int, int, int, int fit)
{
    fitToPage = fit != 0;
    return 0;
}

const char *GetPrintErrorString()
{
    return printError.c_str();
}

int EndPrintJob()
{
    rt::FinishPrintJob();
    return 0;
}

int PrintPanel(int panel, const char *, int, int, int showDialog)
{
    printError.clear();
    QWidget *w = rt::PanelWidget(panel);
    if (!w) {
        printError = "There is no panel " + std::to_string(panel) + " to print.";
        return kUiBadHandle;
    }
    if (showDialog) {
        rt::FinishPrintJob();
        auto next = std::make_unique<PrintJob>();
        // Text stays vector at any resolution; 300 dpi places lines evenly and prints twice as
        // fast as the printer's 1200.
        next->printer.setResolution(300);
        next->printer.setPageSize(QPageSize(QPageSize::A4));
        next->printer.setPageOrientation(QPageLayout::Portrait);
        // The print queue names the job by the printed panel's title.
        next->printer.setDocName(w->windowTitle());
        if (rt::responders && rt::responders->print) {
            const rt::PrintAnswer answer = rt::responders->print();
            if (!answer.accept) return kPrintCancelled;
            next->printer.setOutputFormat(QPrinter::PdfFormat);
            next->printer.setOutputFileName(QString::fromLocal8Bit(answer.pdfPath.c_str()));
        } else {
            QPrintDialog dialog(&next->printer, PopupParent());
            dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
            if (dialog.exec() != QDialog::Accepted) return kPrintCancelled;
        }
        if (!BeginJob(next.get())) return kUiFailed;
        job = std::move(next);
    } else if (!job) {
        // Only the print dialog opens a job: a page never goes to a printer nobody chose.
        return PrintFailed("No print job is open: the first page of a job comes with the print dialog.");
    } else if (!job->printer.newPage()) {
        return PrintFailed(QString("The printer did not take page %1.").arg(job->pages + 1).toStdString());
    }
    DrawPage(w, job.get());
    ++job->pages;
    return 0;
}
