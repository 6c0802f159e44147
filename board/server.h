// The board's web server: the page, its event stream and the archive's queries, all GET.
//
//   /                     the page; /board.js, /board.css its script and style (built in)
//   /events               Server-Sent Events: "snapshot" (every bench, the broker) on connect,
//                         then "bench" (one bench's card) at most every kCoalesce per bench,
//                         "broker" on each change, a comment every kHeartbeat
//   /api/benches          the same snapshot as JSON
//   /api/records?bench=B&from=T&to=T[&limit=N]   records as JSON, oldest first
//   /api/records.csv?bench=B&from=T&to=T  or  ?bench=B&run=R   the record file of them
//   /api/runs?bench=B     the bench's runs, newest first
//
// A time T is seconds since 1970, an ISO 8601 time with its offset, or yyyy-mm-ddThh:mm[:ss]
// in the board's local time. A query that does not fit is answered 400 with the reason in
// plain text; an unknown path 404.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "archive/archive.h"
#include "board/floor.h"

struct ServerSettings {
    std::string host = "127.0.0.1";
    int port = 8180;
    // Threads answering requests, and event streams at once: an event stream holds its
    // thread for as long as its page is open, so they are fewer than the threads, and the
    // rest answer everything else. Each page open in a browser holds one stream.
    size_t threads = 32;
    size_t streams = 20;
    std::chrono::milliseconds coalesce{150};  // least time between two events of one bench
    std::chrono::seconds heartbeat{15};
};

class BoardServer {
public:
    // floor gives the live state; archive (a connection of its own) answers the queries,
    // one at a time.
    BoardServer(const Floor *floor, const Archive *archive);
    ~BoardServer();
    BoardServer(const BoardServer &) = delete;
    BoardServer &operator=(const BoardServer &) = delete;

    // Binds to the address and serves on threads of its own; false with the reason in
    // *error ("cannot listen on 127.0.0.1:8180: Address already in use").
    bool Start(const ServerSettings &settings, std::string *error);
    // Ends the event streams and the server, waiting for its threads.
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
