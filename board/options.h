// The command line of ombrel-board, read into plain values; see kBoardUsage for every option.
#pragma once

#include <string>

#include "options/options.h"

// Where the page is served when --listen is not given: this machine only.
constexpr char kDefaultListenHost[] = "127.0.0.1";
constexpr int kDefaultListenPort = 8180;
constexpr char kDefaultClientId[] = "ombrel-board";
// Longest client identifier taken; brokers may refuse long ones, but not this long a one.
constexpr size_t kClientIdMax = 100;

struct BoardOptions {
    std::string mqtt_host;  // --mqtt HOST[:PORT]
    int mqtt_port = 0;      // 0 for the usual port (1883, 8883 with --tls)
    std::string topic;      // --topic PREFIX
    std::string listen_host = kDefaultListenHost;
    int listen_port = kDefaultListenPort;
    bool listen_given = false;
    std::string db;  // --db FILE, the archive
    std::string user;
    std::string password;  // --password, else $OMBREL_MQTT_PASSWORD
    bool password_given = false;
    bool tls = false;
    std::string cafile;
    std::string client_id = kDefaultClientId;
    CommandLine line;  // --help, --version
};

// What --help prints.
extern const char kBoardUsage[];

// Reads the arguments after the program's name. False with the reason in *error.
bool ParseBoardOptions(int count, const char *const arguments[], BoardOptions *options, std::string *error);

// Whether host names this machine's loopback: "localhost", 127.0.0.0/8 or ::1.
bool IsLoopbackHost(const std::string &host);

// The warning said when the page is served on an address others can reach; "" for a
// loopback address.
std::string ListenWarning(const BoardOptions &options);
