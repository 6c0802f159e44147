/*
 * Prints a printf-style message on standard error behind a fixed prefix, cut at 1023 characters.
 */
#include "logger/note.h"

#include <cstdarg>
#include <cstdio>

void LogNote(const char *format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "ombrel-log: %s\n", text);
}
