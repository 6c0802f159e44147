/*
 * Builds the complete line in a string before the single fputs; a message over 1023 characters is
 * cut, but its prefix and newline stay.
 */
#include "logging/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

void LogLine(const char *area, const char *format, ...)
{
    std::string line = std::string(program_invocation_short_name) + ": ";
    if (area && *area) line += std::string(area) + ": ";
    va_list args;
    va_start(args, format);
    char message[1024];
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    line += message;
    line += '\n';
    std::fputs(line.c_str(), stderr);
}
