// What ombrel-log tells the operator on standard error: one function, one prefix.
#pragma once

// Writes "ombrel-log: " and the printf-style text, then a line feed, on standard error.
void LogNote(const char *format, ...) __attribute__((format(printf, 1, 2)));
