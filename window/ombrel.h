// The program's start, main loop and shutdown, its toolbar and its main window's close.
#pragma once

#include "window/options.h"

// Reads the command line (see app/options.h), starts the run-time and the capture, loads
// the panels, shows the main panel with its toolbar and the setup popup, opens the journal
// (offering to recover an unsaved recording) and applies the options, runs the event loop,
// then ends the capture (the link and the journal with it) and discards everything. Returns 0 after a normal end or
// --help, 2 for a command line it cannot read, -1 when start-up fails.
int OmbrelMain(int argc, char *argv[]);

// Builds the sixteen-item toolbar on panel; returns its handle, 0 when none could be made.
int SetupToolbar(int panel);

int PanelCallBack(int panel, int event, void *callbackData, int eventData1, int eventData2);

// The start-up steps up to the event loop, and the shutdown steps after it, apart so that
// tests can drive the running program in between. StartUp returns false on failure.
bool StartUp(char *argv[]);
void ShutDown();

// The run between them: opens the journal in the user's state folder (offering to recover
// an unsaved recording), applies the view and publishing kept in the user's config folder,
// applies the options (the port opens), reads the sorting limits kept there, then tells
// what the files kept had to tell, so that no popup holds up a port given on the command
// line; runs the event loop until Exit or the main window's close.
void RunProgram(const Options &options);

// Makes the program's callbacks and its panels' catalogue known to the run-time, and points
// record_taken_hook at the journal, record_sink at the record table, and the link's hooks at
// the recording's steps.
void RegisterProgram();
