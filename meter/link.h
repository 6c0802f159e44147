// The meter link: the serial port the meter streams its frames on, the receive step that
// reads, decodes and shows each frame, and the watchdog that marks a silent meter.
#pragma once

extern int comport;                  // open port 1..4; 0 before any port was opened
extern const char com_string[5][6];  // port names by number: " ", "COM 1" .. "COM 4"
extern int rs232_timeout;            // watchdog: 0 frame seen, 1 one silent tick, 2 time-out shown

// Closes the port in use (if any) and opens the link on port, which shows in MAIN_PORT.
// A port that does not open is reported in a COM Port Error popup and shown as not open;
// returns the status of the open.
int OpenComLink(int port);

// Test-opens port and closes it again, showing the result in the setup popup's port test
// and the reason for a failure in a COM Port Error popup. Returns the status of the open.
int TestComPort(int port);

// The state of the link as MAIN_PORT shows it, in colour and in words, with the colour of
// the live value that goes with it.
enum LinkState { kLinkOpen, kLinkReceiving, kLinkSilent, kLinkNotOpen };
void ShowLinkState(LinkState state);

// The link sits below the recording: it tells the recording of a new reading and of a
// silent meter only through these, which the program points at the recording's steps at
// start-up (null: nothing happens). Calling up directly would tie the meter's library to the
// recording's, and the recording's already calls down into the link.
extern void (*reading_accepted_hook)();  // a frame decoded and shown
extern void (*link_timeout_hook)();      // the meter went silent during an Interval run

// Removes the receive callback from the open port and closes it; nothing when none is open.
void CloseComLink();

// Receive callback of the open port: runs once for every line feed that arrives.
void ComCallBack(int port, int eventMask, void *callbackData);
// Tick of the link timer: the watchdog.
int Timer2CallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
// Commit of the setup popup's port selector: test-opens the chosen port.
int ComPortCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
