// The command line: ombrel [--port N] [--mode interval|auto|manual]. A port given is opened
// at start as choosing it in the setup popup and pressing OK would, so that a bench station
// starts logging without anyone at the screen; a mode given is the record mode chosen.
#pragma once

#include <string>

#include "options/options.h"

struct Options {
    int port = 0;   // COM 1 to 4; 0 leaves the port to the setup popup
    int mode = -1;  // 0 Interval, 1 Auto, 2 Manual; -1 keeps the mode the program starts in
    CommandLine line;
};

// What --help prints.
extern const char kUsage[];

// Reads the arguments after the program's name. False with the reason in *error.
bool ParseOptions(int count, const char *const arguments[], Options *options, std::string *error);

// Applies options to the started program: the mode is chosen in the setup popup, then the
// port is chosen there (tested at once, as by the operator) and OK pressed when it opened.
// A port that fails leaves the popup up with its COM Port Error message.
void ApplyOptions(const Options &options);
