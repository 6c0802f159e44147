// ombrel-board's run: the command line, the archive, the web server and the MQTT client
// started in that order, then waiting for SIGINT or SIGTERM, which end it cleanly (every
// record received archived, the broker told goodbye).
#pragma once

// Returns the exit status: 0 done, 1 the archive, the listening address or the MQTT client
// could not start, 2 bad arguments.
int BoardMain(int argc, char *argv[]);
