// The meter link in the window: the port the setup popup chose, opened by the capture
// engine, which reads it on its own thread; the port test of the setup popup; and how the
// state of the link shows in the port field.
#pragma once

#include "capture/state.h"

extern int comport;                  // open port 1..4; 0 before any port was opened
extern const char com_string[5][6];  // port names by number: " ", "COM 1" .. "COM 4"

// Closes the port in use (if any) and opens the link on port, which shows in MAIN_PORT.
// A port that does not open is reported in a COM Port Error popup and shown as not open;
// returns 0, or -1 when it did not open.
int OpenComLink(int port);

// Whether the link on comport is open (a device that vanished since counts as open: the
// engine looks for it again by itself).
bool ComLinkOpen();

// Test-opens port and closes it again, showing the result in the setup popup's port test
// and the reason for a failure in a COM Port Error popup. Returns 0, or -1 on failure.
int TestComPort(int port);

// Closes the link; nothing when none is open.
void CloseComLink();

// Shows the state of the link in MAIN_PORT, in colour and in words, with the colour of the
// live value that goes with it.
void ShowLinkState(LinkState state);

// Commit of the setup popup's port selector: test-opens the chosen port.
int ComPortCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
