// Reading a program's command line: options with or without a value, read against a table,
// the same --help and --version for every program, and the first steps of each main (a
// command line that cannot be read ends with status 2, its reason and the usage).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

struct KnownOption {
    const char *name;     // "--port"
    const char *expects;  // completes "--port takes ...": "a COM port number from 1 to 16"; null for a flag
};

// What every command line may ask besides the program's own options.
struct CommandLine {
    bool help = false;     // --help or -h
    bool version = false;  // --version
};

// Takes one option: its name, and its value (null for a flag). False when the value does
// not fit; the reader then says what the option takes.
using TakeOption = std::function<bool(const std::string &name, const char *value)>;

// Reads count arguments: --help, -h and --version into *line, every other one through take
// when known names it. False with the reason in *error for an unknown option, a value
// missing, or a value take refused ("--port takes a COM port number from 1 to 16, not "x"").
bool ReadOptions(int count, const char *const arguments[], const KnownOption *known, size_t known_count,
                 const TakeOption &take, CommandLine *line, std::string *error);

// The first steps of a program with its command line read (read false: error says why): -1
// to run on, or the status to end with at once: 2 after the reason and usage on standard
// error, 0 after the usage (--help) or "program version" (--version) on standard output.
int EndBeforeRunning(const char *program, bool read, const std::string &error, const CommandLine &line,
                     const char *usage);

// Reads HOST or HOST:PORT ([ADDRESS]:PORT for an IPv6 address): port 0 when none is given.
bool ReadHostAndPort(const std::string &text, std::string *host, int *port);

// A whole number from low to high written as digits only; false for anything else.
bool ReadWholeNumber(const char *text, unsigned long low, unsigned long high, unsigned long *n);
