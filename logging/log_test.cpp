/*
 * Checks the exact text LogLine writes: for each row of the table, descriptor 2 is pointed at a
 * pipe for one call, then put back, and what the pipe caught is compared with the expected line.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// What LogLine wrote on standard error, caught through a pipe.
std::string Logged(const char *area, const char *text)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "no pipe";
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    LogLine(area, "%s", text);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // The read loop below ends only at end of file, which needs every write end closed: restoring
    // descriptor 2 closed one copy, and this closes the other.
    close(pipeEnds[1]);
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    close(pipeEnds[0]);
    return out;
}

}  // namespace

TEST(Log, OneLineNamingTheProgramAndTheArea)
{
    const std::string program = program_invocation_short_name;
    const struct {
        const char *area, *text;
        std::string expected;
    } cases[] = {
        {"resource", "panel 1 has no control MAIN_VALUE (id 2)",
         program + ": resource: panel 1 has no control MAIN_VALUE (id 2)\n"},
        {nullptr, "no display", program + ": no display\n"},
        {"", "--port needs a value", program + ": --port needs a value\n"},
        {"toolbar", "50% done", program + ": toolbar: 50% done\n"},  // a % in the text stays as it is
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Logged(cases[i].area, cases[i].text), cases[i].expected);
    }
}
