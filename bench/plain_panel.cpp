// The live display's baseline: a plain Qt panel that shows every frame. It opens the port
// named on its command line with QSerialPort and, on every frame, decodes it with
// DecodeFrame and sets six labels (value, Q, DF, theta, mode, frequency) with setText.
//
//   ombrel_plain_panel DEVICE
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QWidget>

#include <cstdio>

#include "bench/plain_reader.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    QWidget window;
    auto *grid = new QGridLayout(&window);
    constexpr int kFields = 6;
    const char *names[kFields] = {"Value", "Q", "DF", "Theta", "Mode", "Freq."};
    QLabel *labels[kFields] = {};
    for (int i = 0; i < kFields; ++i) {
        grid->addWidget(new QLabel(names[i]), i, 0);
        labels[i] = new QLabel("-");
        grid->addWidget(labels[i], i, 1);
    }
    QFont big = labels[0]->font();
    big.setPointSize(big.pointSize() * 2);
    labels[0]->setFont(big);
    window.setWindowTitle("Plain panel");
    window.resize(400, 240);

    PlainReader reader([&labels](const Reading &r) {
        labels[0]->setText(QString::fromLatin1(r.value_text));
        labels[1]->setText(QString::fromLatin1(r.q_text));
        labels[2]->setText(QString::fromLatin1(r.df_text));
        labels[3]->setText(QString::fromLatin1(r.theta_text));
        labels[4]->setText(QString::fromLatin1(mode_string[r.mode]));
        labels[5]->setText(QString::fromLatin1(freq_string[r.freq]));
    });
    QString why;
    if (!reader.Open(QString::fromLocal8Bit(argv[1]), &why)) {
        std::fprintf(stderr, "ombrel_plain_panel: %s: %s\n", argv[1], why.toLocal8Bit().constData());
        return 1;
    }
    ReportFramesWhenTold();
    window.show();
    return QApplication::exec();
}
