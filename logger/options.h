// The command line of ombrel-log, read into plain values; see kLogUsage for every option.
#pragma once

#include <string>

struct LogOptions {
    int port = 0;            // COM n, 1 to kLogPortMax; 0 when --device names the line
    std::string device;      // the line's device path, "" when --port names it
    int mode = 0;            // 0 Interval, 1 Auto, 2 Manual
    unsigned interval = 2;   // seconds between records of an Interval run
    unsigned buffer = 30000; // most records the run takes
    std::string out;         // record file, "" for none
    unsigned long count = 0; // stop after this many records; 0 for no limit
    long duration = 0;       // stop after this many seconds; 0 for no limit
    bool journal = false;    // write the record file after every record
    bool json = false;       // one JSON object a line on standard output
    bool help = false;
    bool version = false;
};

constexpr int kLogPortMax = 16;

// What --help prints.
extern const char kLogUsage[];

// Reads the arguments after the program's name. False with the reason in *error.
bool ParseLogOptions(int count, const char *const arguments[], LogOptions *options, std::string *error);

// The device of COM port: $OMBREL_COM<port> when set and not empty, else /dev/ttyS<port-1>.
std::string LogPortDevice(int port);
