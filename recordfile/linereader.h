// The line reader of record files and title files.
//
// A line ends at CR LF; an LF alone is an ordinary character. Lines longer than the limit
// are cut into pieces of the limit's length, empty lines are skipped, and a last line
// without CR LF is still a line.
#pragma once

#include <cstdio>
#include <string>

// Opens path for reading with the line reader, as settings/settings.h's OpenRegularFile
// opens a file: null, with the reason naming path in *why (when not null), when it cannot be
// opened or is not a regular file (a folder, a FIFO, a device), which is never waited on.
FILE *OpenLineFile(const char *path, std::string *why = nullptr);

// Reads the next non-empty line of file into line (at least count + 1 bytes), storing at
// most count characters and a terminating zero. Returns the number stored; 0 only when
// the file holds no further line.
int TokenBreak(int count, char *line, FILE *file);

// A line of a file as a popup may show it: every byte that is not printable ASCII is
// shown as "?".
std::string PrintableText(const char *line);

// Field k (from 1) of a comma-separated line, copied into to (size bytes, cut to fit).
// Returns false when the line has fewer than k fields; to is then empty.
bool CsvField(const char *line, int k, char *to, size_t size);
