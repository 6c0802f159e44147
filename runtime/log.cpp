/*
 * Writes one line to standard error: the program's name, the area if there is one, then the
 * message formatted as printf does.
 */
#include "runtime/log.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

void LogLine(const char *area, const char *format, ...)
{
    const std::string program = QCoreApplication::instance()
                                    ? QCoreApplication::applicationName().toStdString()
                                    : std::string(program_invocation_short_name);
    std::string line = program + ": ";
    if (area && *area) line += std::string(area) + ": ";
    va_list args;
    va_start(args, format);
    char message[1024];
    // A message longer than 1023 characters is cut there; the line still ends in a newline.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    line += message;
    line += '\n';
    std::fputs(line.c_str(), stderr);
}
