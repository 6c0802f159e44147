/*
 * Turns arguments into calls of take and the two flags of CommandLine, and then into a decision to
 * run or end. ReadOptions finds each name in the caller's table but leaves judging the value to
 * take. It stops at the first error, when earlier options have already been taken.
 * EndBeforeRunning expects its result and error text.
 */
#include "options/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "logging/log.h"

bool ReadOptions(int count, const char *const arguments[], const KnownOption *known, size_t known_count,
                 const TakeOption &take, CommandLine *line, std::string *error)
{
    for (int i = 0; i < count; ++i) {
        const std::string name = arguments[i];
        if (name == "--help" || name == "-h") {
            line->help = true;
            continue;
        }
        if (name == "--version") {
            line->version = true;
            continue;
        }
        const KnownOption *option = nullptr;
        for (size_t k = 0; k < known_count; ++k)
            if (name == known[k].name) option = &known[k];
        if (!option) {
            *error = "unknown argument \"" + name + "\"";
            return false;
        }
        if (!option->expects) {
            take(name, nullptr);
            continue;
        }
        // The next argument is the value whatever it looks like: "--port --help" hands "--help" to
        // take and does not ask for help.
        if (i + 1 == count) {
            *error = name + " needs a value";
            return false;
        }
        const char *value = arguments[++i];
        if (!take(name, value)) {
            // A value is quoted whole only when it is short: the reason must stay readable.
            constexpr size_t kQuoted = 64;
            const std::string shown(value);
            *error = name + " takes " + option->expects + ", not \"" +
                     (shown.size() > kQuoted ? shown.substr(0, kQuoted) + "..." : shown) + "\"";
            return false;
        }
    }
    return true;
}

int EndBeforeRunning(const char *program, bool read, const std::string &error, const CommandLine &line,
                     const char *usage)
{
    // Comes before the help check, so "--help --bogus" ends with status 2 and not with the help.
    if (!read) {
        LogLine(nullptr, "%s", error.c_str());
        std::fputs(usage, stderr);
        return 2;
    }
    if (line.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (line.version) {
        std::printf("%s %s\n", program, OMBREL_VERSION);
        return 0;
    }
    return -1;
}

bool ReadWholeNumber(const char *text, unsigned long low, unsigned long high, unsigned long *n)
{
    // strtoul itself would skip leading spaces and accept a sign, turning "-1" into a huge number;
    // this also refuses an empty text.
    if (text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *n = v;
    return true;
}

// rest keeps its colon: "[::1]:80" gives host "::1" and rest ":80", so port 80, while "::1" is all
// host. "name:" is refused, since no digit follows the colon. *host may be changed even when the
// result is false.
bool ReadHostAndPort(const std::string &text, std::string *host, int *port)
{
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        *host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
    } else {
        const size_t colon = text.find(':');
        // More than one colon is an IPv6 address without a port.
        if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
            *host = text;
        } else {
            *host = text.substr(0, colon);
            rest = text.substr(colon);
        }
    }
    if (host->empty()) return false;
    *port = 0;
    if (rest.empty()) return true;
    unsigned long n = 0;
    if (!ReadWholeNumber(rest.c_str() + 1, 1, 65535, &n)) return false;
    *port = static_cast<int>(n);
    return true;
}
