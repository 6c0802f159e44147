// The yes/no question: the real dialog with its two buttons and what each answer returns.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <string>

#include "runtime/userint.h"

namespace {

// The question box on screen, if any.
QMessageBox *QuestionShown()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) return box;
    return nullptr;
}

}  // namespace

TEST(ConfirmPopup, TheDialogAsksWithYesAndNoAndReturnsTheAnswer)
{
    struct Case {
        const char *what;
        std::function<void(QMessageBox *)> act;
        int result;
    } cases[] = {
        {"Yes pressed", [](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); }, 1},
        {"No pressed", [](QMessageBox *box) { box->button(QMessageBox::No)->click(); }, 0},
        {"window closed", [](QMessageBox *box) { box->close(); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string title, text;
        bool yes_and_no = false;
        // Looks for the box while it waits for the operator; gives up after two seconds.
        int tries = 0;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            QMessageBox *box = QuestionShown();
            if (!box) {
                if (++tries > 200) look.stop();
                return;
            }
            look.stop();
            title = box->windowTitle().toStdString();
            text = box->text().toStdString();
            yes_and_no = box->button(QMessageBox::Yes) && box->button(QMessageBox::No) && box->buttons().size() == 2;
            c.act(box);
        });
        look.start(10);
        EXPECT_EQ(ConfirmPopup("Recover Recording", "Recover it?"), c.result);
        EXPECT_EQ(title, "Recover Recording");
        EXPECT_EQ(text, "Recover it?");
        EXPECT_TRUE(yes_and_no);
    }
}
