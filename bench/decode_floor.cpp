// The live display's floor: the plain panel's program with no display at all. It opens the
// port named on its command line with QSerialPort in a QCoreApplication's event loop and
// decodes every frame with DecodeFrame, and shows nothing.
//
//   ombrel_decode_floor DEVICE
#include <QCoreApplication>

#include <cstdio>

#include "bench/plain_reader.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    PlainReader reader([](const Reading &) {});
    QString why;
    if (!reader.Open(QString::fromLocal8Bit(argv[1]), &why)) {
        std::fprintf(stderr, "ombrel_decode_floor: %s: %s\n", argv[1], why.toLocal8Bit().constData());
        return 1;
    }
    ReportFramesWhenTold();
    return QCoreApplication::exec();
}
