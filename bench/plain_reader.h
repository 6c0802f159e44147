// What the live display's two baselines share: the meter's port opened with QSerialPort
// as a plain Qt program opens it, every frame cut from what arrives on readyRead and decoded
// with DecodeFrame, and the number of frames decoded, which the program writes on standard
// output as "frames N" when it is told to end (SIGTERM).
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>

#include "reading/reading.h"

class PlainReader : public QObject {
public:
    // each runs once for every frame decoded, with its reading.
    explicit PlainReader(std::function<void(const Reading &)> each);

    // Opens the device at path at 9600 baud, 6 data bits (8 where the device refuses 6, as a
    // pseudo-terminal may), no parity, 1 stop bit; false with the reason in *why.
    bool Open(const QString &path, QString *why);

private:
    void Read();

    std::function<void(const Reading &)> each_;
    QSerialPort port_;
    QByteArray pending_;
    Reading reading_;
};

// Makes SIGTERM write "frames N" (the frames decoded so far) on standard output and end
// the process.
void ReportFramesWhenTold();
