#include "headless/logmain.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "capture/engine.h"
#include "headless/options.h"
#include "headless/teller.h"
#include "logging/log.h"
#include "outlets/printer.h"
#include "outlets/publish.h"
#include "outlets/recordfile.h"
#include "publishing/publisher.h"
#include "sorting/sorting.h"
#include "values/values.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the loop looks at publishing and printing when nothing else wakes it.
constexpr std::chrono::milliseconds kLookPeriod{250};
// Records dropped by the broker's queue are told at most this often.
constexpr std::chrono::seconds kDroppedTold{10};

// The signal handlers write the signal's number here; the loop reads it like any input.
int signal_pipe[2] = {-1, -1};

void OnSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (write(signal_pipe[1], &byte, 1) < 0) {
        // A full pipe already holds a signal to end the run.
    }
    errno = saved;
}

// The signals that end the run, and how the end is told.
const struct {
    int number;
    const char *reason;
} kEndingSignals[] = {
    {SIGINT, "interrupted (SIGINT)"},
    {SIGTERM, "terminated (SIGTERM)"},
    {SIGHUP, "hung up (SIGHUP)"},  // the terminal or the ssh session closed
    {SIGQUIT, "quit (SIGQUIT)"},
};

bool CatchSignals()
{
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const auto &s : kEndingSignals) sigaction(s.number, &action, nullptr);
    // SIGUSR1 writes the record file now.
    sigaction(SIGUSR1, &action, nullptr);
    // A reader of standard output that went away ends nothing but the printing.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) makes a write fail, which is told, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

std::string TimeOfDay(const Moment &at)
{
    char text[kTimeTextRoom];
    return Sec2Str(at.seconds, text);
}

// What the capture tells the logger's loop, handed over from the capture's thread: the
// events and the records taken. A byte on a pipe wakes the loop.
class LoopOutlet : public CaptureOutlet {
public:
    LoopOutlet()
    {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }
    ~LoopOutlet() override
    {
        for (const int fd : wake_)
            if (fd >= 0) close(fd);
    }
    int fd() const { return wake_[0]; }

    void OnRecord(const Record &record, const RecordHeader &, unsigned count) override
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            records_ = count;
            tally_.add(record.result);
        }
        Wake();
    }
    void OnEvent(const CaptureEvent &event) override
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            events_.push_back(event);
        }
        Wake();
    }

    // The loop's side: the events since the last take, and the records taken so far.
    unsigned Take(std::vector<CaptureEvent> *events)
    {
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
        const std::lock_guard<std::mutex> hold(lock_);
        events->clear();
        events->swap(events_);
        return records_;
    }

    // The results of the records taken so far.
    Tally Results()
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return tally_;
    }

private:
    void Wake()
    {
        const char byte = 1;
        if (write(wake_[1], &byte, 1) < 0) {
            // A full pipe already wakes the loop.
        }
    }

    int wake_[2] = {-1, -1};
    std::mutex lock_;
    std::vector<CaptureEvent> events_;
    unsigned records_ = 0;
    Tally tally_;
};

struct Run {
    Teller teller;  // standard error, from the start of the recording on
    LogOptions options;
    std::string path;  // the meter's line
    CaptureEngine engine{CaptureOptions{true}};
    std::shared_ptr<LoopOutlet> loop = std::make_shared<LoopOutlet>();
    std::shared_ptr<FileOutlet> file;
    std::shared_ptr<PrintOutlet> printer;
    bool stdin_open = false;  // Enter is read from standard input (Manual)
    bool stop = false;
    std::string stop_reason;
    bool reason_counts = false;  // the reason says how many records there are
    bool has_end = false;
    Clock::time_point end;  // --duration reached
    unsigned records = 0;
    Moment gone_at;
    unsigned long printed_tenth = 0;  // tenths of the buffer announced on standard error
    bool publishing = false;          // records and readings go to a broker as well
    std::string publish_said;         // the publisher's state as last told
    unsigned long dropped_said = 0;   // records dropped by the broker's queue as last told
    Clock::time_point dropped_told;
    unsigned long unprinted_said = 0;  // records not printed as last told
    std::string file_failure_said;     // why the record file was last not written, as told
};

// Tells the operator on standard error, through the teller: the loop never waits for it.
__attribute__((format(printf, 3, 4))) void Say(Run &run, const char *area, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    run.teller.Say(area, text);
}

// Ends the run for reason; counts when the reason says how many records were taken.
void Stop(Run &run, std::string reason, bool counts = false)
{
    if (run.stop) return;
    run.stop = true;
    run.stop_reason = std::move(reason);
    run.reason_counts = counts;
}

void Tell(Run &run, const CaptureEvent &e)
{
    switch (e.kind) {
    case CaptureEvent::kHeard:
        Say(run, nullptr, "the meter is heard at %s", TimeOfDay(e.at).c_str());
        break;
    case CaptureEvent::kHeardAgain:
        Say(run, nullptr, "the meter is heard again at %s", TimeOfDay(e.at).c_str());
        break;
    case CaptureEvent::kSilent:
        Say(run, nullptr, "the meter is silent since %s", TimeOfDay(e.at).c_str());
        break;
    case CaptureEvent::kLineGone:
        run.gone_at = e.at;
        Say(run, nullptr, "the meter's line %s is gone at %s (%s); waiting for it to come back", run.path.c_str(),
            TimeOfDay(e.at).c_str(), e.text.substr(e.text.find(": ") + 2).c_str());
        break;
    case CaptureEvent::kLineBack:
        Say(run, nullptr, "the meter's line %s is back at %s; no records from %s to %s", run.path.c_str(),
            TimeOfDay(e.at).c_str(), TimeOfDay(run.gone_at).c_str(), TimeOfDay(e.at).c_str());
        break;
    case CaptureEvent::kBytesLost:
        Say(run, nullptr, "%s", EventText(e).c_str());
        break;
    case CaptureEvent::kBufferFull:
        Stop(run, "the buffer of " + std::to_string(run.options.buffer) + " records is full", true);
        break;
    }
}

// What the capture did since the last look: its events, and the records it took.
void Follow(Run &run)
{
    std::vector<CaptureEvent> events;
    run.records = run.loop->Take(&events);
    for (const CaptureEvent &e : events) Tell(run, e);
    const unsigned buffer = run.options.buffer;
    const unsigned long tenth = buffer > 0 ? 10UL * run.records / buffer : 0;
    if (buffer >= 10 && tenth > run.printed_tenth && tenth < 10) {
        run.printed_tenth = tenth;
        Say(run, nullptr, "%u of %u records", run.records, buffer);
    }
    if (run.options.count > 0 && run.records >= run.options.count)
        Stop(run, std::to_string(run.options.count) + " records taken", true);
}

// Writes the record file now; false (said) when it failed.
bool SaveNow(Run &run)
{
    if (!run.file) return true;
    const std::string failure = run.file->SaveNow();
    if (failure.empty()) return true;
    Say(run, nullptr, "the record file %s was not saved: %s", run.options.out.c_str(), failure.c_str());
    return false;
}

// SIGUSR1: the record file is written now, and the run goes on.
void SaveOnSignal(Run &run)
{
    if (!run.file) {
        Say(run, nullptr, "SIGUSR1: there is no record file to save (no --out)");
        return;
    }
    if (SaveNow(run)) Say(run, nullptr, "saved %s (SIGUSR1)", run.options.out.c_str());
}

void OnSignalNumber(Run &run, int number)
{
    if (number == SIGUSR1) {
        SaveOnSignal(run);
        return;
    }
    for (const auto &s : kEndingSignals)
        if (s.number == number) Stop(run, s.reason);
}

// Tells on standard error how publishing and printing go: each change of publishing's
// state, records dropped by its full queue at most every kDroppedTold, records not printed.
void TellOutlets(Run &run, Clock::time_point now)
{
    if (run.publishing) {
        const PublishStatus status = PublisherStatus();
        std::string said = PublishStateText(status);
        if (status.state == PublishState::kDown) said += "; the records wait for it and the recording goes on";
        if (said != run.publish_said) {
            run.publish_said = said;
            Say(run, "publishing", "%s", said.c_str());
        }
        if (status.dropped != run.dropped_said && now - run.dropped_told >= kDroppedTold) {
            run.dropped_said = status.dropped;
            run.dropped_told = now;
            Say(run, "publishing", "%s", PublishDroppedText(status, kRecordQueueMax).c_str());
        }
    }
    // A record file kept up to date that cannot be written is told once, and again only
    // when the reason changes or the writing recovers.
    if (run.file && run.options.journal) {
        const std::string failure = run.file->LastFailure();
        if (failure != run.file_failure_said) {
            if (failure.empty())
                Say(run, nullptr, "the record file %s is written again", run.options.out.c_str());
            else
                Say(run, nullptr, "the record file %s cannot be written: %s; it is tried again after each record",
                    run.options.out.c_str(), failure.c_str());
            run.file_failure_said = failure;
        }
    }
    const PrintStatus printed = run.printer->Status();
    if (printed.dropped != run.unprinted_said) {
        run.unprinted_said = printed.dropped;
        Say(run, nullptr,
            "standard output is not being read: %lu records not printed (%lu to %lu); the record file and the "
            "broker keep them",
            printed.dropped, printed.first_dropped, printed.last_dropped);
    }
}

// The publishing settings of the command line.
PublishSettings PublishSettingsOf(const LogOptions &o)
{
    PublishSettings settings;
    settings.host = o.mqtt_host;
    settings.port = o.mqtt_port != 0 ? o.mqtt_port : o.tls ? kMqttTlsPort : kMqttPort;
    settings.prefix = o.topic;
    settings.bench = o.bench;
    if (settings.bench.empty()) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        settings.bench = host;
    }
    settings.user = o.user;
    const char *variable = std::getenv(kPasswordVariable);
    settings.password = o.password_given ? o.password : variable ? variable : "";
    settings.tls = o.tls;
    settings.cafile = o.cafile;
    settings.rate = o.rate;
    return settings;
}

// Starts the publisher named on the command line; false (said) when it cannot start.
bool StartPublishing(Run &run)
{
    if (run.options.mqtt_host.empty()) return true;
    const PublishSettings settings = PublishSettingsOf(run.options);
    std::string error;
    if (!StartPublisher(settings, &error)) {
        Say(run, "publishing", "%s", error.c_str());
        return false;
    }
    run.publishing = true;
    Say(run, "publishing", "records to %s, readings to %s", PublishTopic(settings, "record").c_str(),
        PublishTopic(settings, "reading").c_str());
    return true;
}

void ReadEnter(Run &run)
{
    char chunk[256];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        run.stdin_open = false;
        Stop(run, "standard input closed");
        return;
    }
    for (ssize_t i = 0; i < n && !run.stop; ++i) {
        if (chunk[i] != '\n') continue;
        const Moment now = MomentNow();
        bool taken = false;
        bool alive = false;
        bool full = false;
        run.engine.Run([&](CaptureCore &core) {
            const unsigned before = core.state().record_counter;
            full = before >= core.state().buffersize;
            core.ManualRecord(now);
            taken = core.state().record_counter > before;
            alive = core.state().link_alive;
        });
        if (!taken && !full)
            Say(run, nullptr, "no record: %s", alive ? "the buffer is full" : "the meter has not been heard yet");
        Follow(run);
    }
}

int PollTimeout(const Run &run, Clock::time_point now)
{
    Clock::time_point wake = now + kLookPeriod;
    if (run.has_end && run.end < wake) wake = run.end;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

void Loop(Run &run)
{
    while (!run.stop) {
        const Clock::time_point now = Clock::now();
        if (run.has_end && now >= run.end) {
            Stop(run, "the duration has passed");
            break;
        }
        TellOutlets(run, now);
        pollfd fds[3] = {
            {signal_pipe[0], POLLIN, 0}, {run.loop->fd(), POLLIN, 0}, {run.stdin_open ? STDIN_FILENO : -1, POLLIN, 0}};
        const int ready = poll(fds, 3, PollTimeout(run, now));
        if (ready < 0) {
            if (errno == EINTR) continue;
            Say(run, nullptr, "waiting for input failed: %s", std::strerror(errno));
            Stop(run, "an error");
            break;
        }
        if (fds[0].revents & POLLIN) {
            unsigned char number = 0;
            while (!run.stop && read(signal_pipe[0], &number, 1) == 1) OnSignalNumber(run, number);
            if (run.stop) break;
        }
        if (fds[1].revents) Follow(run);
        if (!run.stop && run.stdin_open && fds[2].revents) ReadEnter(run);
    }
}

const char *const kModeNames[] = {"interval", "auto", "manual"};

}  // namespace

int LogMain(int argc, char *argv[])
{
    LogOptions options;
    std::string error;
    const bool read = ParseLogOptions(argc - 1, argv + 1, &options, &error);
    if (const int status = EndBeforeRunning("ombrel-log", read, error, options.line, kLogUsage); status >= 0)
        return status;
    // What cannot work is refused before anything is recorded.
    if (!options.mqtt_host.empty()) {
        const std::string problem = CheckPublishSettings(PublishSettingsOf(options));
        if (!problem.empty()) {
            LogLine("publishing", "%s", problem.c_str());
            return 2;
        }
    }
    if (!options.out.empty()) {
        const std::string problem = RecordFileWritable(options.out);
        if (!problem.empty()) {
            LogLine(nullptr, "the record file %s cannot be written: %s", options.out.c_str(), problem.c_str());
            return 1;
        }
    }
    Limits limits;
    if (!options.limits.empty()) {
        if (!LoadLimitsFile(options.limits, &limits, &error)) {
            LogLine("sorting", "the limits file cannot be used: %s", error.c_str());
            return 2;
        }
        if (!limits.on) {
            LogLine("sorting", "the limits file %s says sorting=off; nothing would be sorted", options.limits.c_str());
            return 2;
        }
    }
    Run run;
    run.options = options;
    run.path = options.device.empty() ? ComDeviceName(options.port) : options.device;
    if (!run.engine.Start(&error)) {
        LogLine(nullptr, "%s", error.c_str());
        return 1;
    }
    // The recording is set up before the line opens, so that its first frame meets it.
    run.engine.AddOutlet(run.loop);
    if (!options.out.empty()) {
        run.file = std::make_shared<FileOutlet>(options.out, options.journal);
        run.engine.AddOutlet(run.file);
    }
    run.printer = std::make_shared<PrintOutlet>(STDOUT_FILENO, options.json);
    run.engine.AddOutlet(run.printer);
    run.engine.Run([&](CaptureCore &core) {
        core.ApplyRecordMode(options.mode);
        core.ChangeInterval(options.interval, MomentNow());
        core.SetBufferSize(options.buffer);
        core.SetLimits(limits);
    });
    if (!run.engine.OpenLine(run.path, &error)) {
        LogLine(nullptr, "cannot open the meter's line: %s", error.c_str());
        return 1;
    }
    if (!CatchSignals()) {
        LogLine(nullptr, "cannot catch signals: %s", std::strerror(errno));
        return 1;
    }
    if (!StartPublishing(run)) return 2;
    if (run.publishing) run.engine.AddOutlet(std::make_shared<PublishOutlet>());
    // Standard input stays blocking (a terminal's flags are shared with the shell): it is
    // read once each time poll() finds it readable.
    run.stdin_open = options.mode == 2;
    if (options.duration > 0) {
        run.has_end = true;
        run.end = Clock::now() + std::chrono::seconds(options.duration);
    }
    if (limits.on)
        Say(run, "sorting", "%d bins around %s from %s", limits.bins, FormatSi(limits.nominal, limits.quantity).c_str(),
            options.limits.c_str());
    if (options.mode == 0)
        Say(run, nullptr, "reading %s: interval mode, a record every %u s, buffer %u", run.path.c_str(),
            options.interval, options.buffer);
    else
        Say(run, nullptr, "reading %s: %s mode, buffer %u%s", run.path.c_str(), kModeNames[options.mode],
            options.buffer, options.mode == 2 ? "; press Enter to take a record" : "");

    Loop(run);

    // The run ends as Stop ends it; the printing gets a moment to finish.
    const Moment end = MomentNow();
    run.engine.Run([&](CaptureCore &core) { core.StopRecord(end); });
    run.engine.Stop();
    Follow(run);
    TellOutlets(run, Clock::now());
    if (run.reason_counts)
        Say(run, nullptr, "%s", run.stop_reason.c_str());
    else
        Say(run, nullptr, "%s: %u records", run.stop_reason.c_str(), run.records);
    if (limits.on) Say(run, "sorting", "%s", TallyText(run.loop->Results(), limits.bins).c_str());
    // The file first: the broker's copy may wait a little for the last acknowledgements.
    bool saved = true;
    if (!options.out.empty()) {
        saved = SaveNow(run);
        if (saved) Say(run, nullptr, "saved %s", options.out.c_str());
    }
    if (run.publishing) Say(run, "publishing", "%s", PublishSummaryText(StopPublisher(), kRecordQueueMax).c_str());
    run.teller.Finish(kTellStall, kTellEndWait);
    return saved ? 0 : 1;
}
