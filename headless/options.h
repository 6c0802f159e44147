// The command line of ombrel-log, read into plain values; see kLogUsage for every option.
#pragma once

#include <string>

#include "options/options.h"

struct LogOptions {
    int port = 0;             // COM n, 1 to kLogPortMax; 0 when --device names the line
    std::string device;       // the line's device path, "" when --port names it
    int mode = 0;             // 0 Interval, 1 Auto, 2 Manual
    unsigned interval = 2;    // seconds between records of an Interval run
    unsigned buffer = 30000;  // most records the run takes
    std::string out;          // record file, "" for none
    unsigned long count = 0;  // stop after this many records; 0 for no limit
    long duration = 0;        // stop after this many seconds; 0 for no limit
    bool journal = false;     // write the record file after every record
    bool json = false;        // one JSON object a line on standard output
    // Publishing to a message broker: on when mqtt_host is set.
    std::string mqtt_host;  // --mqtt HOST[:PORT]
    int mqtt_port = 0;      // 0 for the usual port (1883, 8883 with --tls)
    std::string topic;      // --topic PREFIX
    std::string bench;      // --bench NAME; "" for the host name
    double rate = 0.0;      // most readings a second; 0 for every reading
    std::string user;
    std::string password;  // --password, else $OMBREL_MQTT_PASSWORD
    bool password_given = false;
    bool tls = false;
    std::string cafile;
    std::string limits;  // the sorting limits file; "" for no sorting
    CommandLine line;    // --help, --version
};

constexpr int kLogPortMax = 16;

// What --help prints.
extern const char kLogUsage[];

// Reads the arguments after the program's name. False with the reason in *error.
bool ParseLogOptions(int count, const char *const arguments[], LogOptions *options, std::string *error);

// The variable a broker's password may come from, to keep it out of the process list.
constexpr char kPasswordVariable[] = "OMBREL_MQTT_PASSWORD";
