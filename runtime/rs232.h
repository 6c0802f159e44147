// Serial-port operations of the run-time layer.
//
// Ports are named by number: port n opens the device named by the environment variable
// OMBREL_COM<n> when it is set (a USB adapter, a pseudo-terminal), otherwise /dev/ttyS<n-1>.
// Every operation reports failure as a negative status. The receive callback is delivered
// by the Qt event loop on the program's one thread, through the layer's one dispatcher,
// once for every event character that still waits in the input queue. A port whose device
// vanished reopens by itself when the device comes back under the same name.
#pragma once

#include <string>

// Event mask bit: the event character (set by InstallComCallback) has arrived.
constexpr int kComEventCharacter = 2;

// Status codes; every failure is negative.
constexpr int kComNoError = 0;
constexpr int kComNoSuchDevice = -2;      // the device does not exist
constexpr int kComPermissionDenied = -3;  // not allowed to open the device
constexpr int kComBusy = -4;              // the device is open in another program
constexpr int kComNotSerial = -5;         // the device is no serial port
constexpr int kComBadConfig = -6;         // the port refused a setting
constexpr int kComNotOpen = -7;           // the port is not open
constexpr int kComDeviceGone = -8;        // the device vanished while open
constexpr int kComTimeout = -99;          // a read did not finish in time
constexpr int kComBadPort = -10;          // port number outside 1..kComMaxPort
constexpr int kComOpenFailed = -11;       // any other failure to open

constexpr int kComMaxPort = 16;

using ComCallbackPtr = void (*)(int port, int eventMask, void *callbackData);

// Opens port with the given line settings and queue sizes. deviceName "" uses the
// port's mapped device. Returns 0, or a negative status.
int OpenComConfig(int port, const char *deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int outputQueueSize);
int CloseCom(int port);
int FlushInQ(int port);
int FlushOutQ(int port);

// eventMask kComEventCharacter: callback(port, kComEventCharacter, data) once for every
// eventCharacter that arrives and is still in the input queue when its turn comes (a read
// that took it already raises none). eventMask 0 with a null callback removes it.
int InstallComCallback(int port, int eventMask, int notifyCount, int eventCharacter, ComCallbackPtr callback,
                       void *callbackData);

// Later reads on port wait at most seconds.
int SetComTime(int port, double seconds);

// Moves bytes from the input queue into buffer until maxCount are stored or
// terminationByte arrives (removed from the queue, not stored). Adds no terminating zero.
// Returns the count stored; a time-out or a failure leaves a negative status for
// ReturnRS232Err.
int ComRdTerm(int port, char *buffer, int maxCount, int terminationByte);

// Status of the last serial operation.
int ReturnRS232Err();

// A clear text for a negative status: the device concerned and why.
const char *GetRS232ErrorString(int status);

// True when port must be opened anew to reach its device: it is not open, its device
// vanished, or its name now leads to another device than the one open (an adapter plugged
// back before the loss of the old one was noticed).
bool ComNeedsReopen(int port);

// The device that port n maps to, e.g. "/dev/ttyS0" or the value of OMBREL_COM1.
std::string ComDeviceName(int port);
