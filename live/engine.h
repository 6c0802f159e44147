// The window program's capture engine: started with the program, it reads the meter's line,
// takes the records and feeds the journal and the publisher on its own thread. The window
// gives it commands and shows copies of what it did; nothing here waits for the window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/engine.h"
#include "outlets/table.h"

// Starts the engine, with the record table's outlet; false with the reason.
bool StartCapture(std::string *why);
// Stops it: the commands given run, the line and every outlet close.
void StopCapture();

CaptureEngine &Capture();
TableOutlet &CaptureTable();

// Runs command on the engine and returns once it has run: the window's commands take effect
// in the order given, before the command that gave them returns.
void CaptureDo(const CaptureEngine::Command &command);

// The capture's state as the window last took it, in step with the record table.
const CaptureState &Shown();
void SetShown(const CaptureState &state);
