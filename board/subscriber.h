// The board's MQTT client: subscribes to every bench's status, reading, record and run
// under the prefix, on a thread of its own that drives libmosquitto. The session is kept by
// the broker (clean session off, a fixed client id), so records published while the board
// is away reach it when it is back. A record is acknowledged to the broker only once the
// archive has it: the thread reads what arrived, stores it, and only then writes the
// acknowledgements, so that a board killed between the two gets the records again. A
// broker that is away, refuses or hangs is tried again after growing pauses (1 s doubling
// to 30 s) and its state goes to the floor; it never blocks anything else.
#pragma once

#include <memory>
#include <string>

#include "archive/archive.h"
#include "board/floor.h"
#include "board/intake.h"

struct BrokerSettings {
    std::string host;
    int port = 1883;
    std::string prefix;
    std::string user;  // "" for none
    std::string password;
    bool tls = false;
    std::string cafile;  // "" for the system's certificates
    std::string client_id;
};

class Subscriber {
public:
    // Messages go through intake to floor; records and runs are stored in archive, which
    // only this client's thread uses while it runs.
    Subscriber(Floor *floor, Intake *intake, Archive *archive);
    ~Subscriber();
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;

    // Starts the client's thread, which connects by itself; false with the reason in
    // *error when the client library cannot be set up (the settings are checked before).
    bool Start(const BrokerSettings &settings, std::string *error);
    // Stores what was received, says goodbye to the broker and ends the thread.
    void Stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};
