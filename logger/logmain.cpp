/*
 * Records what a meter sends over its line until a limit, a signal, closed input or an error ends
 * the run. One Run object carries the state through a single loop, whose passes first serve the
 * deadlines (Tick, Watch) and then sleep in poll until the next deadline or some input. Bytes from
 * the line pass through a frame queue into the session, and the records that come of them go
 * through Publish to standard output, the file and the broker. Code that wants the run to end sets
 * stop and stop_reason; LogMain then ends the session, saves the file and stops the publisher, in
 * that order.
 */
#include "logger/logmain.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "logger/line.h"
#include "logger/options.h"
#include "logger/outlets.h"
#include "logger/session.h"
#include "logging/log.h"
#include "publishing/publisher.h"
#include "reading/frame.h"
#include "reading/reading.h"
#include "recorder/recorder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Silence after which the meter counts as silent: the window's watchdog, two 1 s ticks.
constexpr std::chrono::seconds kSilence{2};
// How often a line that has gone is looked for.
constexpr std::chrono::milliseconds kReconnectPeriod{500};

// The signal handlers write the signal's number here; the loop reads it like any input.
int signal_pipe[2] = {-1, -1};

// Does nothing but write one byte, since a handler may call only async-signal-safe functions such
// as write; Loop does the real work when poll shows the pipe readable.
void OnSignal(int number)
{
    // write may change errno, and the handler can run between a failed call and the code that
    // looks at its errno, so the old value is put back.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (write(signal_pipe[1], &byte, 1) < 0) {
        // A full pipe already holds a signal to end the run.
    }
    errno = saved;
}

bool CatchSignals()
{
    // Non-blocking, so that a handler meeting a full pipe returns instead of hanging the program.
    // The pipe must exist before the handlers are installed, because they write to it.
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    // No SA_RESTART is set, so a signal makes a sleeping poll return with EINTR; Loop then polls
    // again and finds the byte.
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader of standard output that went away ends nothing but the printing.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

std::string TimeOfDay(const LogTime &t)
{
    // Sec2Str takes a pointer to a plain int, so it gets a copy of the const moment's seconds.
    int seconds = t.seconds;
    return Sec2Str(&seconds);
}

// Milliseconds from now until at, never below 0.
int MillisecondsUntil(Clock::time_point now, Clock::time_point at)
{
    // The cast cuts toward zero: 1.9 ms gives 1 and 0.4 ms gives 0, so the loop may wake just
    // before a deadline and then polls again with a shorter or zero timeout.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

// The state of one run, shared by the functions of the loop. While fd is -1 next_reconnect counts,
// while waiting is set waiting_since counts, and end has a meaning only with has_end.
struct Run {
    LogOptions options;
    std::string path;  // the meter's line
    int fd = -1;       // -1 while the line is gone
    FrameQueue queue;
    bool stdin_open = false;  // Enter is read from standard input (Manual)
    bool stop = false;
    std::string stop_reason;
    bool heard = false;   // a frame was accepted since the start
    bool silent = false;  // the meter fell silent since
    Clock::time_point last_frame;
    Clock::time_point waiting_since;  // a read waits for its end since then
    bool waiting = false;
    bool was_running = false;  // the Interval run was taking records at the last look
    Clock::time_point next_tick;
    bool has_end = false;
    Clock::time_point end;  // --duration reached
    Clock::time_point next_reconnect;
    LogTime gone_at;
    bool save_failed = false;
    unsigned long printed_tenth = 0;  // tenths of the buffer announced on standard error
    bool publishing = false;          // records and readings go to a broker as well
    std::string publish_said;         // the publisher's state as last told
    unsigned long dropped_said = 0;   // records dropped as last told
    Clock::time_point dropped_told;
};

bool SaveNow(Run &run)
{
    // Without a record file there is nothing to save, which counts as success.
    if (run.options.out.empty()) return true;
    char why[512];
    if (SaveLog(run.options.out.c_str(), why, sizeof why) == SaveResult::Saved) return true;
    LogLine(nullptr, "the record file %s was not saved: %s", run.options.out.c_str(), why);
    // Stays set for the rest of the run, even if a later save succeeds, and turns the exit status
    // into 1.
    run.save_failed = true;
    return false;
}

// Sends the records taken since the last look to every outlet.
void Publish(Run &run, int taken, const LogTime &now)
{
    if (taken <= 0) return;
    // The file first: a record that has been printed is on the disk.
    if (run.options.journal) SaveNow(run);
    const TableStore &records = log_session.records;
    // The new records are the last ones of the store: with 5 rows and 1 taken, only row 4 is sent,
    // under the number 5.
    for (int row = records.rows() - taken; row < records.rows(); ++row) {
        // The JSON text is built once for both outlets, and left empty when neither of them needs
        // it.
        const std::string json = run.options.json || run.publishing ? RecordJsonText(records, row, now.date) : "";
        std::printf("%s\n", run.options.json ? json.c_str() : RecordLineText(records, row).c_str());
        if (run.publishing) PublishRecord(static_cast<unsigned long>(row) + 1, json);
    }
    // Standard output to a pipe or a file is buffered in blocks; the flush lets a reader see each
    // record as it is taken.
    std::fflush(stdout);
    // With a buffer of 30000, record 3000 gives 10 * 3000 / 30000 = 1 and is announced, while 3001
    // to 5999 give 1 again and are not. Tenth 10 is left out below, as a full buffer has its own
    // message.
    const unsigned long tenth = 10UL * record_counter / buffersize;
    if (buffersize >= 10 && tenth > run.printed_tenth && tenth < 10) {
        run.printed_tenth = tenth;
        LogLine(nullptr, "%u of %u records", record_counter, buffersize);
    }
    // Checked before the full buffer, so when both limits are reached by the same record the count
    // is the reason given.
    if (run.options.count > 0 && record_counter >= run.options.count && !run.stop) {
        run.stop = true;
        run.stop_reason = std::to_string(run.options.count) + " records taken";
    }
    if (log_session.ended && !run.stop) {
        run.stop = true;
        run.stop_reason = "the buffer of " + std::to_string(buffersize) + " records is full";
    }
}

// Closes the line and pauses the recording; Watch calls TryReconnect from then on. The caller must
// not use run.fd afterwards.
void LineGone(Run &run, const char *why)
{
    close(run.fd);
    // A negative descriptor makes poll skip the entry and tells Watch to look for the line.
    run.fd = -1;
    // Drops a half-received frame, which would otherwise be joined to the first bytes after the
    // reconnection.
    FlushFrameQueue(&run.queue);
    run.waiting = false;
    run.gone_at = LogNow();
    run.silent = run.heard;  // the next frame is heard again
    LogSilent(run.gone_at);
    LogLine(nullptr, "the meter's line %s is gone at %s (%s); waiting for it to come back", run.path.c_str(),
            TimeOfDay(run.gone_at).c_str(), why);
    run.next_reconnect = Clock::now() + kReconnectPeriod;
}

void TryReconnect(Run &run)
{
    // Set before the attempt, so a failed one also waits the full period. Failures are not
    // reported, since LineGone has already told that the line is gone.
    run.next_reconnect = Clock::now() + kReconnectPeriod;
    std::string why;
    bool denied = false;
    const int fd = OpenLogLine(run.path, &why, &denied);
    if (fd < 0) return;
    // Only the line is back here. A paused Interval run stays paused until TakeText gets an
    // accepted frame.
    run.fd = fd;
    const LogTime now = LogNow();
    LogLine(nullptr, "the meter's line %s is back at %s; no records from %s to %s", run.path.c_str(),
            TimeOfDay(now).c_str(), TimeOfDay(run.gone_at).c_str(), TimeOfDay(now).c_str());
}

void TakeText(Run &run, const std::string &text)
{
    // A NUL ends the text where the window's receive step would see its end.
    if (std::strlen(text.c_str()) < static_cast<size_t>(kFrameMinLength)) {
        FlushFrameQueue(&run.queue);
        return;
    }
    const LogTime now = LogNow();
    const int taken = LogFrameText(text.c_str(), now);
    // A rejected frame does not renew last_frame, so a meter that sends only rejected frames is
    // still reported as silent after kSilence.
    if (taken < 0) return;
    run.last_frame = Clock::now();
    if (!run.heard) {
        run.heard = true;
        LogLine(nullptr, "the meter is heard at %s", TimeOfDay(now).c_str());
    } else if (run.silent) {
        LogLine(nullptr, "the meter is heard again at %s", TimeOfDay(now).c_str());
    }
    run.silent = false;
    // Every accepted frame is published as a reading, whether or not it became a record. It must
    // follow LogFrameText, which decodes the frame the message is made from.
    if (run.publishing) PublishReading(MessageJson(ReadingMessage(now.date, now.seconds)));
    Publish(run, taken, now);
}

// Tells on standard error how publishing goes: each change of state, and records dropped
// by a full queue at most every kDroppedTold.
constexpr std::chrono::seconds kDroppedTold{10};

// Called from Watch, so the publisher's state is polled by the loop and the messages come from the
// loop's own thread.
void TellPublishing(Run &run, Clock::time_point now)
{
    if (!run.publishing) return;
    const PublishStatus status = PublisherStatus();
    std::string said = PublishStateText(status);
    if (status.state == PublishState::kDown) said += "; the records wait for it and the recording goes on";
    if (said != run.publish_said) {
        run.publish_said = said;
        LogLine("publishing", "%s", said.c_str());
    }
    // A rise within the ten seconds is not lost: dropped_said keeps the old count, so the
    // difference is still there when the time is up.
    if (status.dropped != run.dropped_said && now - run.dropped_told >= kDroppedTold) {
        run.dropped_said = status.dropped;
        run.dropped_told = now;
        LogLine("publishing", "%s", PublishDroppedText(status, kRecordQueueMax).c_str());
    }
}

// Starts the publisher named on the command line; false (said) for bad settings.
bool StartPublishing(Run &run)
{
    const LogOptions &o = run.options;
    if (o.mqtt_host.empty()) return true;
    PublishSettings settings;
    settings.host = o.mqtt_host;
    // A port given by the user wins; 0 stands for none given and picks the default for TLS or
    // plain connections.
    settings.port = o.mqtt_port != 0 ? o.mqtt_port : o.tls ? kMqttTlsPort : kMqttPort;
    settings.prefix = o.topic;
    settings.bench = o.bench;
    if (settings.bench.empty()) {
        char host[256] = {};
        // The last byte of the zeroed array is kept out of reach, so the name ends in a NUL even
        // when it had to be cut.
        gethostname(host, sizeof host - 1);
        settings.bench = host;
    }
    settings.user = o.user;
    const char *variable = std::getenv(kPasswordVariable);
    // A password given as an option wins over the environment variable, even when it is empty;
    // with neither, the password is empty.
    settings.password = o.password_given ? o.password : variable ? variable : "";
    settings.tls = o.tls;
    settings.cafile = o.cafile;
    settings.rate = o.rate;
    std::string error;
    if (!StartPublisher(settings, &error)) {
        LogLine("publishing", "%s", error.c_str());
        return false;
    }
    run.publishing = true;
    LogLine("publishing", "records to %s, readings to %s", PublishTopic(settings, "record").c_str(),
            PublishTopic(settings, "reading").c_str());
    return true;
}

// Empties the descriptor into the queue first and takes frames out afterwards, so one call may
// handle several frames. It relies on a non-blocking descriptor: EAGAIN is what ends the reading.
void ReadLine(Run &run, short events)
{
    char chunk[256];
    for (;;) {
        const ssize_t n = read(run.fd, chunk, sizeof chunk);
        if (n > 0) {
            QueueBytes(&run.queue, chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        // The reason must be worked out here, while errno is still that of read; a read of 0 bytes
        // sets no errno and counts as hung up.
        LineGone(run, n == 0 || (events & POLLHUP) ? "hung up" : std::strerror(errno));
        return;
    }
    std::string text;
    for (;;) {
        const FrameStep step = NextFrameText(&run.queue, &text);
        if (step == FrameStep::kNone) {
            run.waiting = false;
            return;
        }
        if (step == FrameStep::kWaiting) {
            // Only the start of the wait is noted. Further bytes that still complete no frame do
            // not push the timeout back.
            if (!run.waiting) run.waiting_since = Clock::now();
            run.waiting = true;
            return;
        }
        run.waiting = false;
        TakeText(run, text);
        // Once a limit is reached, the frames still in the queue are left there, so the run does
        // not go past its count.
        if (run.stop) return;
    }
}

// Each line feed asks for one record and other characters are ignored: three line feeds in one
// read ask for three records, unless the run stops before.
void ReadEnter(Run &run)
{
    char chunk[256];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // End of input stays readable for ever, so the entry is taken out of poll along with
        // ending the run.
        run.stdin_open = false;
        run.stop = true;
        run.stop_reason = "standard input closed";
        return;
    }
    for (ssize_t i = 0; i < n && !run.stop; ++i) {
        if (chunk[i] != '\n') continue;
        const LogTime now = LogNow();
        const int taken = LogManual(now);
        if (taken == 0 && !log_session.ended)
            LogLine(nullptr, "no record: %s",
                    (flag1 & link_alive) ? "the buffer is full" : "the meter has not been heard yet");
        Publish(run, taken, now);
    }
}

void Tick(Run &run, Clock::time_point now)
{
    // A run that began since the last look takes its first record one interval later, not at once.
    if (log_session.running && !run.was_running) run.next_tick = now + std::chrono::seconds(interval);
    run.was_running = log_session.running;
    if (!log_session.running || now < run.next_tick) return;
    // Counts from the planned tick, not from now, so lateness does not add up: with an interval of
    // 2 s, a tick due at 12.0 and served at 12.3 is followed by one at 14.0. After a long delay
    // the missed ticks are served one per pass.
    run.next_tick += std::chrono::seconds(interval);
    Publish(run, LogTick(LogNow()), LogNow());
    // The record may have filled the buffer and ended the run, so the state is read again.
    run.was_running = log_session.running;
}

// Serves the deadlines other than the tick. A wait that is too old is dropped first, and the check
// for silence comes before the one for reconnecting because it may close the line.
void Watch(Run &run, Clock::time_point now)
{
    if (run.waiting && now - run.waiting_since >= kLineReadTimeout) {
        DropWaiting(&run.queue);
        run.waiting = false;
    }
    if (run.heard && !run.silent && run.fd >= 0 && now - run.last_frame >= kSilence) {
        // An adapter whose name has gone is gone, though its descriptor may not say so.
        struct stat info {};
        if (stat(run.path.c_str(), &info) != 0) {
            LineGone(run, "its name has gone");
            return;
        }
        // Makes the silence be told once; TakeText clears it with the next accepted frame.
        run.silent = true;
        const LogTime at = LogNow();
        LogSilent(at);
        LogLine(nullptr, "the meter is silent since %s", TimeOfDay(at).c_str());
    }
    if (run.has_end && now >= run.end && !run.stop) {
        run.stop = true;
        run.stop_reason = "the duration has passed";
    }
    if (run.fd < 0 && now >= run.next_reconnect) TryReconnect(run);
    TellPublishing(run, now);
}

// Takes the earliest of the deadlines that are in force. The limit of 1 s keeps Watch, and with it
// the publisher's messages, coming round when nothing else is due.
int PollTimeout(const Run &run, Clock::time_point now)
{
    Clock::time_point wake = now + std::chrono::seconds(1);
    const auto sooner = [&wake](Clock::time_point at) {
        if (at < wake) wake = at;
    };
    // next_tick is valid only after Tick has seen the run; until then the timeout is 0, so that
    // Tick can set it.
    if (log_session.running) sooner(run.was_running ? run.next_tick : now);
    if (run.waiting) sooner(run.waiting_since + kLineReadTimeout);
    if (run.heard && !run.silent) sooner(run.last_frame + kSilence);
    if (run.has_end) sooner(run.end);
    if (run.fd < 0) sooner(run.next_reconnect);
    return MillisecondsUntil(now, wake);
}

void Loop(Run &run)
{
    while (!run.stop) {
        const Clock::time_point now = Clock::now();
        Tick(run, now);
        Watch(run, now);
        if (run.stop) break;
        // Built anew in each pass because the line's descriptor changes with a reconnection. An
        // entry of -1 is ignored by poll and has no revents.
        pollfd fds[3] = {
            {signal_pipe[0], POLLIN, 0}, {run.fd, POLLIN, 0}, {run.stdin_open ? STDIN_FILENO : -1, POLLIN, 0}};
        const int ready = poll(fds, 3, PollTimeout(run, now));
        if (ready < 0) {
            // The signal's byte waits in the pipe, so the next poll returns at once and ends the
            // run.
            if (errno == EINTR) continue;
            LogLine(nullptr, "waiting for input failed: %s", std::strerror(errno));
            run.stop = true;
            run.stop_reason = "an error";
            break;
        }
        // Signals come before the other inputs, so a run being interrupted takes no further
        // records.
        if (fds[0].revents & POLLIN) {
            unsigned char number = 0;
            if (read(signal_pipe[0], &number, 1) == 1) {
                run.stop = true;
                run.stop_reason = number == SIGINT ? "interrupted (SIGINT)" : "terminated (SIGTERM)";
                break;
            }
        }
        // Tests for any event, not just POLLIN, because a hang-up or an error must reach ReadLine,
        // where the line is given up.
        if (run.fd >= 0 && fds[1].revents) ReadLine(run, fds[1].revents);
        if (!run.stop && run.stdin_open && fds[2].revents) ReadEnter(run);
    }
}

// Indexed by the mode: 0, 1, 2.
const char *const kModeNames[] = {"interval", "auto", "manual"};

}  // namespace

// Returns 2 for bad options or publisher settings, 1 when the line, the signals or a save failed,
// and 0 otherwise.
int LogMain(int argc, char *argv[])
{
    LogOptions options;
    std::string error;
    if (!ParseLogOptions(argc - 1, argv + 1, &options, &error)) {
        LogLine(nullptr, "%s", error.c_str());
        std::fputs(kLogUsage, stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(kLogUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("ombrel-log " OMBREL_VERSION);
        return 0;
    }
    Run run;
    run.options = options;
    run.path = options.device.empty() ? LogPortDevice(options.port) : options.device;
    bool denied = false;
    run.fd = OpenLogLine(run.path, &error, &denied);
    // At the start a missing line ends the program; only a line lost later is waited for.
    if (run.fd < 0) {
        LogLine(nullptr, "cannot open the meter's line: %s", error.c_str());
        return 1;
    }
    if (!CatchSignals()) {
        LogLine(nullptr, "cannot catch signals: %s", std::strerror(errno));
        return 1;
    }
    if (!StartPublishing(run)) {
        close(run.fd);
        return 2;
    }
    // Sets the globals interval and buffersize, which the messages below print and Tick and
    // Publish use, so it must come before them.
    BeginLog(options.mode, options.interval, options.buffer);
    // Standard input stays blocking (a terminal's flags are shared with the shell): it is
    // read once each time poll() finds it readable.
    run.stdin_open = options.mode == 2;
    if (options.duration > 0) {
        run.has_end = true;
        run.end = Clock::now() + std::chrono::seconds(options.duration);
    }
    if (options.mode == 0)
        LogLine(nullptr, "reading %s: interval mode, a record every %u s, buffer %u", run.path.c_str(), interval,
                buffersize);
    else
        LogLine(nullptr, "reading %s: %s mode, buffer %u%s", run.path.c_str(), kModeNames[options.mode], buffersize,
                options.mode == 2 ? "; press Enter to take a record" : "");

    Loop(run);

    // Must come before the last save, because it stamps the end time and date that go into the
    // file's header.
    EndLog(LogNow());
    if (run.fd >= 0) close(run.fd);
    LogLine(nullptr, "%s: %u records", run.stop_reason.c_str(), record_counter);
    // The file first: the broker's copy may wait a little for the last acknowledgements.
    if (!options.out.empty() && SaveNow(run)) LogLine(nullptr, "saved %s", options.out.c_str());
    if (run.publishing) {
        const PublishStatus end = StopPublisher();
        LogLine("publishing", "%lu records sent%s%s", end.sent,
                end.queued > 0 ? ("; " + std::to_string(end.queued) + " not sent: the broker was away").c_str() : "",
                end.dropped > 0 ? ("; " + PublishDroppedText(end, kRecordQueueMax)).c_str() : "");
    }
    return run.save_failed ? 1 : 0;
}
