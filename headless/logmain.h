// ombrel-log's run: reads the command line, opens the meter's line, then takes records from
// what arrives (frames, Enter on standard input, the interval's ticks) until the run ends,
// and saves the record file. The loop is one poll() over the line, standard input and a
// pipe the signal handlers write to, so a signal is handled like any other input.
#pragma once

// Returns the exit status: 0 done, 1 the line or the record file failed, 2 bad arguments.
int LogMain(int argc, char *argv[]);
