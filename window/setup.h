// The setup popup: port, record mode, interval, buffer size and title file. OK applies
// the settings, Cancel puts the popup back to the settings in force.
#pragma once

int OkCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int CancelCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int IntervalCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int BufferSizeCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);
int RecordModeCallBack(int panel, int control, int event, void *callbackData, int eventData1, int eventData2);

// Shows the popup; with the port preset, the selector shows the open port.
void OpenSetupPopup(bool presetPort);
