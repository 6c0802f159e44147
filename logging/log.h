// The one way the programs tell the terminal something: a line on standard
// error that names the program and the area it comes from, "ombrel: resource: panel 1 has
// no control MAIN_VALUE (id 2)". Operators get popups; this is for what has no window yet
// (a resource file that does not load, the command line) and for those who start the
// program from a terminal.
#pragma once

// Writes "<program>: <area>: <message>\n" ("<program>: <message>\n" when area is null or
// empty) on standard error in one write. The program is the name the process was started
// by. It needs no window library, so programs without one report the same way.
void LogLine(const char *area, const char *format, ...) __attribute__((format(printf, 2, 3)));
