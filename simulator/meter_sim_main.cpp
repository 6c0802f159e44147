// ombrel-meter-sim: plays a simulated LCR meter on a pseudo-terminal (or an existing serial
// device) so that ombrel can be run and tested without the instrument.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "simulator/frame_encoder.h"
#include "simulator/scenario.h"
#include "simulator/sim_pty.h"

namespace {

// The line carries 1200 characters a second at 9600 baud (start, 6 data and 1 stop bit);
// a frame with its LF and CR takes 24 of them.
constexpr int kMaxRate = 50;

// Set by the signal handler; the send loop ends at its next look.
volatile std::sig_atomic_t stop_requested = 0;

void OnSignal(int)
{
    // The handler only sets the flag; the sending, sleeping and draining loops test it, and main
    // then cleans up on its ordinary path.
    stop_requested = 1;
}

struct Options {
    std::string link;
    std::string device;
    int rate = 10;
    unsigned long seed = 1;
    ScenarioKind scenario = ScenarioKind::kDemo;
    const char *scenario_name = "demo";
    long count = 0;  // 0: no end
    bool quiet = false;
    bool verbose = false;
};

void PrintUsage(FILE *out)
{
    std::fprintf(out, "Usage: ombrel-meter-sim [options]\n"
                      "Plays an LCR meter that sends one frame per measurement, for ombrel to read.\n"
                      "Creates a pseudo-terminal and prints the path of its slave side (e.g. /dev/pts/3) as\n"
                      "the first line on standard output; open that path as the meter's serial port, e.g.\n"
                      "  ombrel-meter-sim --link /tmp/meter &\n"
                      "  OMBREL_COM1=/tmp/meter ombrel          (then choose COM 1 in the setup popup)\n"
                      "\n"
                      "Options:\n"
                      "  --scenario NAME  what the meter does (default demo):\n");
    for (const ScenarioInfo &s : kScenarios) std::fprintf(out, "                     %-10s %s\n", s.name, s.summary);
    std::fprintf(out,
                 "  --rate N         frames a second, 1 to %d (default 10); %d fill a 9600-baud line\n"
                 "  --seed N         seed of the scenario (default 1); the same seed plays the same frames\n"
                 "  --count N        stop after N transmissions (silent periods do not count)\n"
                 "  --link PATH      also make PATH a symbolic link to the slave side; replaces an old\n"
                 "                   symbolic link there and removes it at exit\n"
                 "  --device PATH    write to this existing device instead of a pseudo-terminal\n"
                 "                   (set to 9600 baud, 6 data bits, no parity, 1 stop bit)\n"
                 "  --verbose        print every transmission on standard error\n"
                 "  --quiet          print nothing but the path line and errors\n"
                 "  --help           show this text\n"
                 "  --version        show the version\n"
                 "\n"
                 "While nobody has the slave side open, frames that pile up unread beyond %d bytes\n"
                 "are discarded, so a reader that arrives gets fresh frames. Ctrl-C or SIGTERM stops.\n",
                 kMaxRate, kMaxRate, kPtyBacklogLimit);
}

bool ParseNumber(const char *text, long lo, long hi, long *out)
{
    // strtol sets errno on overflow but does not clear it on success, so an old value would look
    // like a failure. The test below also refuses text without digits and text with a tail, such
    // as "10x"; *out is written only for a number in lo..hi.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Returns 0 when the options are good, else the exit status (2 for a usage error, 0 after --help).
int ParseOptions(int argc, char **argv, Options *o, bool *done)
{
    *done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help and version end the parsing at once: words after them are not looked at, and *done
        // tells main to leave with status 0.
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            *done = true;
            return 0;
        }
        if (arg == "--version") {
            std::puts("ombrel-meter-sim " OMBREL_VERSION);
            *done = true;
            return 0;
        }
        if (arg == "--quiet") {
            o->quiet = true;
            continue;
        }
        if (arg == "--verbose") {
            o->verbose = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "ombrel-meter-sim: %s needs a value (see --help)\n", arg.c_str());
            return 2;
        }
        const char *value = argv[++i];
        long n = 0;
        bool ok = true;
        if (arg == "--link") {
            o->link = value;
        } else if (arg == "--device") {
            o->device = value;
        } else if (arg == "--rate") {
            ok = ParseNumber(value, 1, kMaxRate, &n);
            // A failed parse leaves n at 0, but the check of ok below returns 2 before a rate of 0
            // can reach main, which divides by it.
            o->rate = static_cast<int>(n);
        } else if (arg == "--seed") {
            // The limit is the largest 32-bit unsigned value, so main's cast to std::uint32_t
            // loses nothing.
            ok = ParseNumber(value, 0, 4294967295L, &n);
            o->seed = static_cast<unsigned long>(n);
        } else if (arg == "--count") {
            // 0 is refused since Options uses it for no end.
            ok = ParseNumber(value, 1, 1L << 40, &n);
            o->count = n;
        } else if (arg == "--scenario") {
            ok = ScenarioByName(value, &o->scenario);
            o->scenario_name = value;
        } else {
            std::fprintf(stderr, "ombrel-meter-sim: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "ombrel-meter-sim: bad value for %s: %s (see --help)\n", arg.c_str(), value);
            return 2;
        }
    }
    if (!o->link.empty() && !o->device.empty()) {
        std::fprintf(stderr, "ombrel-meter-sim: --link and --device exclude each other\n");
        return 2;
    }
    return 0;
}

// Makes link a symbolic link to target, replacing an old symbolic link but nothing else.
bool MakeLink(const std::string &link, const std::string &target)
{
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is gone is still found and replaced;
    // stat would miss it, and symlink would then fail with EEXIST.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "ombrel-meter-sim: %s exists and is no symbolic link\n", link.c_str());
            return false;
        }
        unlink(link.c_str());
    }
    if (symlink(target.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "ombrel-meter-sim: %s: %s\n", link.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Removes link only while it still points at target: another simulator may have taken it.
void RemoveLink(const std::string &link, const std::string &target)
{
    char buffer[4096];
    // readlink writes no terminating zero; the byte held back leaves room for it.
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return;
    buffer[n] = '\0';
    if (target == buffer) unlink(link.c_str());
}

std::string Escaped(const std::string &bytes)
{
    std::string out;
    // Unsigned, so that bytes from 0x80 up are not negative and print as two hex digits. A
    // backslash is written in hex too, as \x5C, so it cannot be mistaken for the start of an
    // escape.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

double Seconds(const timespec &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

timespec Now()
{
    timespec t{};
    // The monotonic clock does not jump when the system time is set, and it is the one the
    // deadline sleep in main uses.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

void Advance(timespec *t, long ns)
{
    t->tv_nsec += ns;
    // clock_nanosleep refuses a tv_nsec of a second or more, so the surplus is carried: 950000000
    // + 100000000 becomes one second more and 50000000.
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
}

// Gives a reader up to two seconds to take the last frames before the line closes.
void LetReaderDrain(const MeterPty &pty)
{
    int last = PtyUnread(pty);
    int still = 0;
    // 100 looks 20 ms apart make the two seconds. Ten looks in a row without fewer unread bytes,
    // about 200 ms, end the wait early, as nobody seems to be reading.
    for (int i = 0; i < 100 && last > 0 && still < 10 && !stop_requested; ++i) {
        usleep(20000);
        const int now = PtyUnread(pty);
        still = now < last ? 0 : still + 1;
        last = now;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    bool done = false;
    if (const int status = ParseOptions(argc, argv, &o, &done); status != 0 || done) return status;

    struct sigaction sa {};
    // sa_flags stays zero: without SA_RESTART an interrupted call can return with EINTR, and the
    // loop gets to see stop_requested.
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // With the signal ignored, a write it would have ended the process for fails with EPIPE
    // instead, so main still gets to remove the link.
    std::signal(SIGPIPE, SIG_IGN);

    MeterPty pty;
    int fd = -1;
    std::string path;
    std::string error;
    if (!o.device.empty()) {
        fd = OpenMeterDevice(o.device, &error);
        path = o.device;
    } else if (OpenMeterPty(&pty, &error)) {
        fd = pty.master;
        path = pty.slave_path;
    }
    if (fd < 0) {
        std::fprintf(stderr, "ombrel-meter-sim: %s\n", error.c_str());
        return 1;
    }
    // The link is made before the path is printed, so a caller that waits for that line finds the
    // link in place.
    if (!o.link.empty() && !MakeLink(o.link, path)) {
        // Only the pty can be open here, since --link excludes --device.
        CloseMeterPty(&pty);
        return 1;
    }
    std::printf("%s\n", path.c_str());
    // Standard output to a pipe is block-buffered; without the flush a script waiting for the path
    // would not get it while the simulator runs.
    std::fflush(stdout);
    if (!o.quiet)
        std::fprintf(stderr, "ombrel-meter-sim: scenario %s, seed %lu, %d frames/s on %s%s%s\n", o.scenario_name,
                     o.seed, o.rate, path.c_str(), o.link.empty() ? "" : " via ", o.link.c_str());

    MeterScenario scenario(o.scenario, static_cast<std::uint32_t>(o.seed), o.rate);
    const long period_ns = 1000000000L / o.rate;
    const int period_ms = static_cast<int>(period_ns / 1000000);
    long sent = 0, dropped = 0, discarded = 0, index = 0;
    // Far enough in the past that the first discard is reported, whatever the clock shows.
    double last_discard = -1e9;
    int status = 0;
    timespec deadline = Now();
    while (!stop_requested && (o.count == 0 || sent < o.count)) {
        const Emission e = scenario.Next();
        const std::string bytes = WireBytes(e);
        if (!bytes.empty()) {
            const long discarded_before = discarded;
            const SendResult r =
                pty.slave >= 0 ? SendToPty(pty, bytes, period_ms, &discarded) : SendBytes(fd, bytes, period_ms);
            if (discarded > discarded_before) {
                const double now = Seconds(Now());
                if (!o.quiet && now - last_discard > 5.0)
                    std::fprintf(stderr, "ombrel-meter-sim: nobody reads %s: discarding unread frames\n", path.c_str());
                // Set at each discard, printed or not, so discards less than five seconds apart
                // give one message; it comes again only after a longer gap.
                last_discard = now;
            }
            if (r == SendResult::kFailed) {
                std::fprintf(stderr, "ombrel-meter-sim: writing to %s: %s\n", path.c_str(), std::strerror(errno));
                status = 1;
                break;
            }
            if (r == SendResult::kDropped) ++dropped;
            // Dropped transmissions count too: --count 5 with 2 of them dropped ends with "5 sent,
            // 2 dropped".
            ++sent;
        }
        if (o.verbose) {
            const std::string what = e.kind == EmissionKind::kReading ? Describe(e.reading) : "";
            std::fprintf(stderr, "%7ld %-9s %-46s %s\n", index, EmissionKindName(e.kind), what.c_str(),
                         Escaped(bytes).c_str());
        }
        // Counts silent periods as well, so the verbose numbering can run ahead of sent.
        ++index;

        // Deadlines advance by whole periods so pacing never drifts; after a stall of more
        // than a period the schedule restarts from now instead of sending a burst.
        Advance(&deadline, period_ns);
        // At 10 frames a second, being 80 ms past the new deadline only makes the sleep return at
        // once, and the following frames catch up; being 250 ms past it moves the deadline to now.
        if (Seconds(Now()) - Seconds(deadline) > static_cast<double>(period_ns) / 1e9) deadline = Now();
        // clock_nanosleep returns the error instead of setting errno. The time is absolute, so a
        // repeat after a signal still ends at the same deadline.
        while (!stop_requested && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        }
    }
    // The wait is for a run that reached its count; a signal or a failed write ends without it.
    if (status == 0 && !stop_requested && pty.slave >= 0) LetReaderDrain(pty);

    // Done while the pty is still open: once it is closed, its slave path can be given to another
    // terminal, and the link would lead there.
    if (!o.link.empty()) RemoveLink(o.link, path);
    if (pty.master >= 0)
        CloseMeterPty(&pty);
    else
        close(fd);
    if (!o.quiet)
        std::fprintf(stderr, "ombrel-meter-sim: %ld sent, %ld dropped, %ld unread bytes discarded\n", sent, dropped,
                     discarded);
    return status;
}
