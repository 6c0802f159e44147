// The live display at 50 meter frames a second: the real program reading its COM 1, and
// as the baseline a bare window of labels reading another pseudo-terminal.
#pragma once

#include "simulator/sim_pty.h"

constexpr int kFramesPerSecond = 50;

struct LiveRun {
    int sent = 0;
    int accepted = 0;     // frames that reached the screen's texts
    double mainCpu = 0;   // seconds on the thread that runs the event loop
    double otherCpu = 0;  // seconds on the process's other threads, the writer left out
    double writerCpu = 0;
    double wall = 0;
};

// Runs the program's event loop while frames arrive on pty, the program's open COM 1:
// a short warm-up, then frames measured. The program's main panel must be on screen.
LiveRun ProgramLive(const MeterPty &pty, int frames);

// The same frames at the same rate into a window of plain labels, each frame's fields set
// with setText from a socket notifier on a pseudo-terminal of its own.
LiveRun BareLabelsLive(int frames);
