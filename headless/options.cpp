/*
 * Turns the arguments of ombrel-log into a LogOptions, or into a message saying why they cannot be
 * used. ParseLogOptions hands ReadOptions the table of known options and a callback: the callback
 * sets the flags itself and passes each value on to Apply, which checks its range and stores it.
 * Combinations of options are judged only after all of them have been read, so their order on the
 * command line does not matter there.
 */
#include "headless/options.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "record/record.h"

// The ranges and defaults are written out by hand here and again in kKnownOptions, so a changed
// limit has to be changed in the constants and in both texts.
const char kLogUsage[] = "Usage: ombrel-log (--port N | --device PATH) [options]\n"
                         "Records readings of the LCR meter without a window: each record is printed on standard\n"
                         "output as it is taken, and saved as a record file with --out.\n"
                         "\n"
                         "  --port N          the meter's line is COM N (1 to 16): $OMBREL_COMN, else /dev/ttyS(N-1)\n"
                         "  --device PATH     the meter's line is the serial device PATH\n"
                         "  --mode M          interval (default), auto (each settled reading) or manual (Enter)\n"
                         "  --interval S      seconds between records in the interval mode, 2 to 999 (default 2)\n"
                         "  --buffer N        most records, 1 to 30000 (default 30000); the run ends when full\n"
                         "  --count N         end after N records\n"
                         "  --duration T      end after T seconds (or Tm minutes, Th hours)\n"
                         "  --out FILE        save the records as a record file when the run ends\n"
                         "  --journal         save the record file after every record as well (needs --out)\n"
                         "  --json            print each record as one JSON object a line\n"
                         "  --limits FILE     sort each reading and record with the sorting limits FILE (as the\n"
                         "                    window program saves them); counts and yield per bin at the end\n"
                         "\n"
                         "Publishing to an MQTT broker (the record file stays the reference; a broker that is\n"
                         "away never stops the recording):\n"
                         "  --mqtt HOST[:PORT]  publish to the broker at HOST (port 1883, 8883 with --tls)\n"
                         "  --topic PREFIX    topics are PREFIX/BENCH/reading, .../record and .../status; levels\n"
                         "                    not empty, no + or #, no leading $, at most 200 bytes\n"
                         "  --bench NAME      this bench's name in the topics (default: the host name); no /,\n"
                         "                    + or #, at most 100 bytes\n"
                         "  --rate N          publish at most N readings a second (default: every reading)\n"
                         "  --user NAME       the broker's user name\n"
                         "  --password PW     its password; better in $OMBREL_MQTT_PASSWORD, out of the process list\n"
                         "  --tls             connect with TLS, checking the broker with the system's certificates\n"
                         "  --cafile FILE     check the broker's certificate with the CA certificate FILE (PEM)\n"
                         "\n"
                         "  --help            show this text\n"
                         "  --version         show the version\n"
                         "\n"
                         "The run ends when the buffer is full, at --count or --duration, or on Ctrl-C (SIGINT),\n"
                         "SIGTERM, SIGHUP or SIGQUIT; the file is written then. SIGUSR1 writes it at once and\n"
                         "the run goes on. Exit status: 0 done, 1 the device or the record file failed, 2 bad\n"
                         "arguments, a limits file or publishing settings that cannot work.\n";

namespace {

constexpr unsigned kIntervalMin = 2;
constexpr unsigned kIntervalMax = 999;
// 366 days are 31622400 seconds, which fits even a 32-bit long. The same bound limits the typed
// number and the product with its unit.
constexpr long kDurationMax = 366L * 24 * 3600;

// Seconds of a duration: digits, optionally followed by s, m or h.
bool DurationSeconds(const char *text, long *seconds)
{
    // A copy, because the unit letter is cut off before the rest is read as a number. "15m"
    // becomes "15" with unit 60, so 900 seconds.
    std::string digits = text;
    long unit = 1;
    // back() must not be called on an empty string.
    if (!digits.empty()) {
        const char last = digits.back();
        // In the order of the letters in "smh" below: a letter's position there is its index here.
        const long units[] = {1, 60, 3600};
        const char *found = std::strchr("smh", last);
        // strchr also matches the terminating zero of its string, at position 3, which would be
        // past the end of units.
        if (found && last != '\0') {
            unit = units[found - "smh"];
            digits.pop_back();
        }
    }
    unsigned long n = 0;
    if (!ReadWholeNumber(digits.c_str(), 1, static_cast<unsigned long>(kDurationMax), &n)) return false;
    // Dividing the limit instead of multiplying n keeps the product from overflowing. For hours
    // the quotient is 8784, so 8784h passes and 8785h is refused.
    if (static_cast<long>(n) > kDurationMax / unit) return false;
    *seconds = static_cast<long>(n) * unit;
    return true;
}

// A null second field marks a flag that takes no value. A new option needs an entry here and a
// branch in Apply or in the callback of ParseLogOptions; Apply returns true for a name it has no
// branch for, so a forgotten one would be accepted without effect.
const KnownOption kKnownOptions[] = {
    {"--journal", nullptr},
    {"--json", nullptr},
    {"--tls", nullptr},
    {"--port", "a COM port number from 1 to 16"},
    {"--device", "a device path"},
    {"--mode", "interval, auto or manual"},
    {"--interval", "seconds from 2 to 999"},
    {"--buffer", "a number of records from 1 to 30000"},
    {"--count", "a number of records from 1 up"},
    {"--duration", "a time such as 90, 90s, 15m or 2h"},
    {"--out", "a file name"},
    {"--mqtt", "a broker's host, optionally with :PORT (1 to 65535)"},
    {"--topic", "a topic prefix"},
    {"--bench", "a bench name"},
    {"--rate", "readings a second, a number above 0 up to 1000"},
    {"--user", "a user name"},
    {"--password", "a password"},
    {"--cafile", "a file name"},
    {"--limits", "a file name"},
};

// A rate of readings: a plain decimal number above 0, at most 1000.
bool Rate(const char *text, double *rate)
{
    // strtod by itself would also take leading spaces, a sign, "inf" and "nan"; the test of the
    // first character keeps these out.
    if ((text[0] < '0' || text[0] > '9') && text[0] != '.') return false;
    char *end = nullptr;
    const double r = std::strtod(text, &end);
    // Text left after the number, as in "5x", is refused, and so is a lone ".", where strtod reads
    // nothing. Zero must not pass, since ParseLogOptions takes a rate above 0 as the sign that
    // --rate was given.
    if (*end != '\0' || !(r > 0.0) || r > 1000.0) return false;
    *rate = r;
    return true;
}

// Reads value into options for the option name; false when the value does not fit.
bool Apply(const std::string &name, const char *value, LogOptions *options)
{
    unsigned long n = 0;
    if (name == "--port") {
        // Port 0 is refused because ParseLogOptions reads it as "no port named".
        if (!ReadWholeNumber(value, 1, kLogPortMax, &n)) return false;
        options->port = static_cast<int>(n);
    } else if (name == "--device") {
        if (value[0] == '\0') return false;
        options->device = value;
    } else if (name == "--mode") {
        // A negative mode means the name is unknown. It is already stored by then, so options must
        // not be used after a false return.
        options->mode = RecordModeNamed(value);
        if (options->mode < 0) return false;
    } else if (name == "--interval") {
        if (!ReadWholeNumber(value, kIntervalMin, kIntervalMax, &n)) return false;
        options->interval = static_cast<unsigned>(n);
    } else if (name == "--buffer") {
        if (!ReadWholeNumber(value, 1, kLargestBuffer, &n)) return false;
        options->buffer = static_cast<unsigned>(n);
    } else if (name == "--count") {
        // Zero is refused because the run's loop takes a count of 0 as no limit.
        if (!ReadWholeNumber(value, 1, static_cast<unsigned long>(-1) - 1, &options->count)) return false;
    } else if (name == "--duration") {
        if (!DurationSeconds(value, &options->duration)) return false;
    } else if (name == "--out") {
        if (value[0] == '\0') return false;
        options->out = value;
    } else if (name == "--mqtt") {
        // A port of 0 counts as not given: PublishSettingsOf then chooses the default by whether
        // TLS is on, which is settled only after all options are read.
        return ReadHostAndPort(value, &options->mqtt_host, &options->mqtt_port);
    } else if (name == "--topic") {
        // What makes a topic is checked with the other publishing settings.
        if (value[0] == '\0') return false;
        options->topic = value;
    } else if (name == "--bench") {
        // An empty bench name stands for the host name later on, so it cannot be given explicitly.
        if (value[0] == '\0') return false;
        options->bench = value;
    } else if (name == "--rate") {
        return Rate(value, &options->rate);
    } else if (name == "--user") {
        if (value[0] == '\0') return false;
        options->user = value;
    } else if (name == "--password") {
        options->password = value;
        // Set even for an empty password, so that --password "" still takes precedence over the
        // environment variable.
        options->password_given = true;
    } else if (name == "--limits") {
        if (value[0] == '\0') return false;
        options->limits = value;
    } else if (name == "--cafile") {
        if (value[0] == '\0') return false;
        options->cafile = value;
    }
    return true;
}

}  // namespace

// On false, options may already hold some of the values.
bool ParseLogOptions(int count, const char *const arguments[], LogOptions *options, std::string *error)
{
    // The interval has a default, so its value alone cannot tell whether --interval was given.
    bool interval_given = false;
    const auto take = [&](const std::string &name, const char *value) {
        if (name == "--journal") options->journal = true;
        if (name == "--json") options->json = true;
        if (name == "--tls") options->tls = true;
        // Flags come with a null value and end here; Apply reads through the pointer.
        if (!value) return true;
        if (name == "--interval") interval_given = true;
        return Apply(name, value, options);
    };
    if (!ReadOptions(count, arguments, kKnownOptions, std::size(kKnownOptions), take, &options->line, error))
        return false;
    // Asking for help or the version must work without naming a line, so it skips the checks
    // below.
    if (options->line.help || options->line.version) return true;
    // True when both are missing or both are given: with port 3 and a device the two sides are
    // false and equal, which is refused as well.
    if ((options->port == 0) == options->device.empty()) {
        *error = "name the meter's line with either --port N or --device PATH";
        return false;
    }
    if (interval_given && options->mode != 0) {
        *error = "--interval applies to --mode interval only";
        return false;
    }
    if (options->journal && options->out.empty()) {
        *error = "--journal needs --out FILE";
        return false;
    }
    // Publishing options without a broker are refused instead of being silently ignored.
    if (options->mqtt_host.empty()) {
        const bool publishing = !options->topic.empty() || !options->bench.empty() || options->rate > 0.0 ||
                                !options->user.empty() || options->password_given || options->tls ||
                                !options->cafile.empty();
        if (publishing) {
            *error = "--topic, --bench, --rate, --user, --password, --tls and --cafile need --mqtt HOST";
            return false;
        }
    } else if (options->topic.empty()) {
        *error = "--mqtt needs --topic PREFIX";
        return false;
    }
    // A CA file implies TLS, so --cafile without --tls also moves the default port to the TLS one.
    if (!options->cafile.empty()) options->tls = true;
    return true;
}
