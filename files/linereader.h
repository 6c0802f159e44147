// The line reader of record files and title files.
//
// A line ends at CR LF; an LF alone is an ordinary character. Lines longer than the limit
// are cut into pieces of the limit's length, empty lines are skipped, and a last line
// without CR LF is still a line.
#pragma once

#include <cstdio>

// Opens path for reading with the line reader; null when it cannot be opened or is a
// folder, which opens on this system but holds no lines.
FILE *OpenLineFile(const char *path);

// Reads the next non-empty line of file into line (at least count + 1 bytes), storing at
// most count characters and a terminating zero. Returns the number stored; 0 only when
// the file holds no further line.
int TokenBreak(int count, char *line, FILE *file);

// Field k (from 1) of a comma-separated line, copied into to (size bytes, cut to fit).
// Returns false when the line has fewer than k fields; to is then empty.
bool CsvField(const char *line, int k, char *to, size_t size);
