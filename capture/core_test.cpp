// The capture's rules as tables of inputs and the records they take: frames with the moment
// they were read, the passing of the monotonic clock, and the operator's commands. No
// thread, no device and no window.
#include "capture/core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "simulator/frame_encoder.h"

namespace {

// Cp 1kHz range 3: 470.0 nF (4700 counts), Q 83.3, DF .012, theta -89.3; the same moved by
// 99 and by 100 counts; a small capacitance; an overload; an Rp; a Lp at the first codes.
const char kCap[] = "20230470028330012:893 ";
// One count below the settling tolerance, measured from kCap.
const char kCap99[] = "20230479928330012:893 ";
// Exactly at the tolerance, which is already too far to settle.
const char kCap100[] = "20230480028330012:893 ";
const char kCapMoved[] = "20230485028330012:893 ";
const char kCapSmall[] = "202300049404520033123 ";
const char kCapOver[] = "20232000028330012:893 ";
const char kRes[] = "402312345400020000000 ";
const char kLpSmall[] = "000000099404520033123 ";

// Hears everything a capture tells its outlets.
struct Heard : CaptureOutlet {
    // Records, events and headers are kept in separate lists, so the order between, say, a record
    // and an event cannot be read from them. headers also takes the header that comes with each
    // record or restart, so its last entry is the latest one told.
    std::vector<Record> records;
    std::vector<CaptureEvent> events;
    std::vector<RecordHeader> headers;
    int restarts = 0;
    void OnRecord(const Record &r, const RecordHeader &h, unsigned) override
    {
        records.push_back(r);
        headers.push_back(h);
    }
    void OnHeader(const RecordHeader &h, unsigned) override { headers.push_back(h); }
    void OnRestart(const RecordHeader &h, const std::shared_ptr<const TableStore> &) override
    {
        restarts += 1;
        headers.push_back(h);
    }
    void OnEvent(const CaptureEvent &e) override { events.push_back(e); }
    std::vector<std::string> Times() const
    {
        std::vector<std::string> t;
        for (const Record &r : records) t.push_back(r.time_text);
        return t;
    }
    std::vector<std::string> Values() const
    {
        std::vector<std::string> v;
        for (const Record &r : records) v.push_back(r.reading.value_text);
        return v;
    }
};

// A moment ms into the test, at 10:00:00 plus whole seconds of it, on 2026-12-17.
Moment At(std::int64_t ms, int base = 36000)
{
    Moment m;
    m.ms = ms;
    // Whole seconds are cut, not rounded: 7500 ms gives 36007, shown as 10:00:07. The sum can pass
    // 86400 while the date stays, so a test that needs a wrapped wall clock changes seconds
    // itself.
    m.seconds = base + static_cast<int>(ms / 1000);
    std::snprintf(m.date, sizeof m.date, "%s", "2026-12-17");
    return m;
}

// What happens in a step: a frame read, the clock advanced, or a command.
enum class Do { kFrame, kAdvance, kStart, kStop, kResume, kManual, kNew, kInterval };

// Steps must be listed in order of time, since the clock is advanced to each one's ms before the
// step is carried out.
struct Step {
    Do what;
    std::int64_t ms;
    const char *body = nullptr;  // the frame's, or nothing
    unsigned number = 0;         // kInterval's seconds
};

void Play(CaptureCore *core, const std::vector<Step> &steps)
{
    for (const Step &s : steps) {
        const Moment at = At(s.ms);
        // What is due by this moment runs before the step itself, so a record due at 5100 ms still
        // gets the reading held before a frame at 5200. It is also all that kAdvance needs.
        core->Advance(at);
        switch (s.what) {
        case Do::kFrame:
            core->FrameText(LinkText(s.body).c_str(), at);
            break;
        case Do::kAdvance:
            break;
        case Do::kStart:
            core->StartRecord(at);
            break;
        case Do::kStop:
            core->StopRecord(at);
            break;
        case Do::kResume:
            core->ResumeRecord(at);
            break;
        case Do::kManual:
            core->ManualRecord(at);
            break;
        case Do::kNew:
            core->NewRecord();
            break;
        case Do::kInterval:
            core->ChangeInterval(s.number, at);
            break;
        }
    }
}

// Frames every 20 ms from ms on, of the given bodies in turn.
std::vector<Step> Frames(std::int64_t ms, std::vector<const char *> bodies)
{
    // At 20 ms apart a short series stays within one second, so its records share one time text.
    std::vector<Step> steps;
    for (const char *body : bodies) {
        steps.push_back({Do::kFrame, ms, body});
        ms += 20;
    }
    return steps;
}

}  // namespace

// The line is never opened in these cases, so no watchdog tick interferes and the frames alone
// decide.
TEST(AutoCapture, TakesTheSecondSettledFrameAfterEachChangeOnce)
{
    const struct {
        const char *name;
        std::vector<const char *> frames;
        // A recorded value is that of the second settled frame, not of the baseline: kCap, kCap99,
        // kCap99 gives 479.9 nF. An empty list means no record may appear.
        std::vector<std::string> values;  // the values recorded, in order
    } cases[] = {
        {"the first record needs three frames", {kCap, kCap, kCap}, {"470.0 nF"}},
        {"a settled reading is taken once", {kCap, kCap, kCap, kCap, kCap, kCap, kCap}, {"470.0 nF"}},
        {"each change is taken again",
         {kCap, kCap, kCap, kRes, kRes, kRes, kCap, kCap, kCap},
         {"470.0 nF", "12.345 kohm", "470.0 nF"}},
        {"99 counts from the baseline still settle", {kCap, kCap99, kCap99}, {"479.9 nF"}},
        {"100 counts start a new baseline", {kCap, kCap100, kCap100}, {}},
        {"100 counts, then two settled frames", {kCap, kCap100, kCap100, kCap100}, {"480.0 nF"}},
        {"a drift is measured from the baseline", {kCap, kCap99, kCap100, kCap100, kCap100}, {"480.0 nF"}},
        {"a capacitance under 50 counts never settles", {kCapSmall, kCapSmall, kCapSmall, kCapSmall}, {}},
        {"an overload never settles", {kCapOver, kCapOver, kCapOver, kCapOver}, {}},
        {"the first codes under 100 counts settle at once", {kLpSmall, kLpSmall}, {"0.099 mH"}},
    };
    // In the drift case kCap99 counts 1 against the 4700 of kCap, then kCap100 is 100 away and
    // becomes the baseline, and the two frames after it bring the record. kLpSmall needs just two
    // frames because it already settles against the zero baseline of a new core.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureCore core;
        Heard heard;
        core.AddOutlet(&heard);
        core.ApplyRecordMode(1);
        Play(&core, Frames(0, c.frames));
        EXPECT_EQ(heard.Values(), c.values);
        // The counter has to agree with the records the outlet heard, so neither an uncounted
        // record nor a silent count gets through.
        EXPECT_EQ(core.state().record_counter, c.values.size());
    }
}

TEST(AutoCapture, StampsEachRecordWithItsOwnFramesTime)
{
    CaptureCore core;
    Heard heard;
    core.AddOutlet(&heard);
    core.ApplyRecordMode(1);
    // The settled frame is read at 10:00:07.5; the clock has moved on when the next comes.
    Play(&core, {{Do::kFrame, 5000, kCap},
                 {Do::kFrame, 6000, kCap},
                 {Do::kFrame, 7500, kCap},
                 {Do::kAdvance, 9000},
                 {Do::kFrame, 9100, kRes}});
    // The frame at 5000 ms is the baseline, 6000 counts 1 and 7500 counts 2. The other reading at
    // 9100 only starts a new baseline, so there is one record.
    ASSERT_EQ(heard.records.size(), 1u);
    EXPECT_STREQ(heard.records[0].time_text, "10:00:07");
    EXPECT_STREQ(heard.records[0].date, "2026-12-17");
    // The first record stamps the start; no end yet.
    EXPECT_STREQ(core.state().header.start_time, "10:00:07");
    EXPECT_STREQ(core.state().header.start_date, "2026-12-17");
    // An Auto recording gets its end time when the buffer fills, which has not happened here.
    EXPECT_STREQ(core.state().header.end_time, kNoTime);
}

TEST(AutoCapture, AFullBufferEndsTheRecordingAndIsTold)
{
    CaptureCore core;
    Heard heard;
    core.AddOutlet(&heard);
    core.ApplyRecordMode(1);
    // A single record both starts and ends the recording, so the start and end times come from the
    // same frame, the third, read at 2040 ms.
    core.SetBufferSize(1);
    Play(&core, Frames(2000, {kCap, kCap, kCap, kRes, kRes, kRes}));
    ASSERT_EQ(heard.records.size(), 1u);
    EXPECT_EQ(core.state().run, RunState::kBufferFull);
    // Once the buffer is full AutoCapture returns early, so the three later frames do not count as
    // further full buffers.
    EXPECT_EQ(core.state().buffer_fulls, 1u);
    EXPECT_STREQ(core.state().header.start_time, "10:00:02");
    EXPECT_STREQ(core.state().header.end_time, "10:00:02");
    EXPECT_STREQ(core.state().header.end_date, "2026-12-17");
    // A larger buffer lets the rule take the next change; the frames the full buffer
    // ignored left the baseline as it was.
    core.SetBufferSize(5);
    // The first three frames match the baseline and were captured before, so they add nothing; the
    // three of the other reading bring the second record.
    Play(&core, Frames(3000, {kCap, kCap, kCap, kRes, kRes, kRes}));
    EXPECT_EQ(heard.Values(), (std::vector<std::string>{"470.0 nF", "12.345 kohm"}));
}

TEST(IntervalRun, TakesARecordEachIntervalOnTheMonotonicClock)
{
    const struct {
        const char *name;
        unsigned interval;
        unsigned buffer;
        // Cases without it have long gaps between frames, which would otherwise end their runs as
        // silence.
        bool watchdog;  // the line opened: the watchdog ticks
        // The gaps decide when ticks run, not how they are stamped: in the first case the Advance
        // to 15200 ms takes both the record due at 10100 and the one due at 15100.
        std::vector<Step> steps;
        std::vector<std::string> times;
        RunState run;
        // For a full buffer this is when the last record was due, not when it was worked off: the
        // clock jumps to 7000 ms, yet the end reads 10:00:02.
        const char *end_time;
    } cases[] = {
        {"records one interval after the last, whatever the frames",
         5,
         100,
         false,
         {{Do::kFrame, 0, kCap},
          {Do::kStart, 100},
          {Do::kFrame, 4000, kRes},
          {Do::kFrame, 4900, kCap},
          {Do::kFrame, 5050, kCap},
          {Do::kAdvance, 15200}},
         {"10:00:05", "10:00:10", "10:00:15"},
         RunState::kRecording,
         kNoTime},
        {"Stop ends it with the time of the command",
         2,
         100,
         false,
         {{Do::kFrame, 0, kCap},
          {Do::kStart, 0},
          {Do::kFrame, 900, kCap},
          {Do::kFrame, 1900, kCap},
          {Do::kFrame, 2900, kCap},
          {Do::kStop, 3000},
          {Do::kAdvance, 9000}},
         {"10:00:02"},
         RunState::kStopped,
         "10:00:03"},
        {"a full buffer ends it",
         1,
         2,
         false,
         {{Do::kFrame, 0, kCap},
          {Do::kStart, 0},
          {Do::kFrame, 900, kCap},
          {Do::kFrame, 1900, kCap},
          {Do::kAdvance, 7000}},
         {"10:00:01", "10:00:02"},
         RunState::kBufferFull,
         "10:00:02"},
        {"the meter's silence ends it at the watchdog's second silent tick",
         1,
         100,
         true,
         {{Do::kFrame, 0, kCap},
          {Do::kStart, 0},
          {Do::kFrame, 900, kCap},
          {Do::kFrame, 1500, kCap},
          {Do::kAdvance, 9000}},
         {"10:00:01", "10:00:02"},
         RunState::kStopped,
         "10:00:03"},
        {"a shorter interval takes the next record one new interval after the last",
         10,
         100,
         false,
         {{Do::kFrame, 0, kCap},
          {Do::kStart, 0},
          {Do::kFrame, 900, kCap},
          {Do::kInterval, 1000, nullptr, 3},
          {Do::kFrame, 2900, kCap},
          {Do::kFrame, 3100, kCap}},
         {"10:00:03"},
         RunState::kRecording,
         kNoTime},
        {"an overdue record after a change is taken at once, stamped then",
         10,
         100,
         false,
         {{Do::kFrame, 0, kCap},
          {Do::kStart, 0},
          {Do::kFrame, 4900, kCap},
          {Do::kInterval, 5000, nullptr, 2},
          {Do::kFrame, 5900, kCap},
          {Do::kFrame, 6900, kCap}},
         {"10:00:05"},
         RunState::kRecording,
         kNoTime},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureCore core;
        Heard heard;
        core.AddOutlet(&heard);
        // Opened at 0, the watchdog ticks at 1000, 2000 and 3000 ms. In the silence case the frame
        // at 1500 clears the count, 2000 makes it 1, and 3000 ends the run ahead of the record due
        // then.
        if (c.watchdog) core.LineOpened(At(0));
        // No run is going yet, so this just sets the period. The kInterval steps are what test a
        // change during a run.
        core.ChangeInterval(c.interval, At(0));
        core.SetBufferSize(c.buffer);
        Play(&core, c.steps);
        // In the overdue case the change to 2 s comes at 5000 ms. The record is due at 5010 and
        // stamped 10:00:05, and the next at 7010 lies after the last step, so one time is
        // expected.
        EXPECT_EQ(heard.Times(), c.times);
        EXPECT_EQ(core.state().run, c.run);
        EXPECT_STREQ(core.state().header.start_time, "10:00:00");
        EXPECT_STREQ(core.state().header.end_time, c.end_time);
    }
}

TEST(IntervalRun, StampsGoOnPastMidnightFromTheStartsDate)
{
    CaptureCore core;
    Heard heard;
    core.AddOutlet(&heard);
    // Two seconds before midnight. No interval is set, and the expected times rest on a default of
    // 2 s: 86398 + 2 is 86400, written 24:00:00.
    Moment late = At(0, 86398);
    core.FrameText(LinkText(kCap).c_str(), late);
    core.StartRecord(late);
    for (std::int64_t ms : {2000, 4000}) core.Advance(At(ms, 86398));
    EXPECT_EQ(heard.Times(), (std::vector<std::string>{"24:00:00", "24:00:02"}));
    // The date is that of the start even for a record after midnight; with seconds above 86400 the
    // two together still give the right moment.
    EXPECT_STREQ(heard.records[1].date, "2026-12-17");
    EXPECT_EQ(heard.records[1].seconds, 86402);
}

TEST(IntervalRun, AnOverdueRecordAfterMidnightIsStampedWithTheTimeItIsTaken)
{
    // A run of 10 s from 23:59:55; at 00:00:03 (8 s on) the interval becomes 5 s: the record
    // is overdue and taken at once, stamped 24:00:03, the hours of its run going on.
    CaptureCore core;
    Heard heard;
    core.AddOutlet(&heard);
    core.ChangeInterval(10, At(0, 86395));
    core.FrameText(LinkText(kCap).c_str(), At(0, 86395));
    core.StartRecord(At(0, 86395));
    Moment after = At(8000, 86395);
    // The monotonic ms keeps running while the time of day wraps. ChangeInterval has to bridge
    // this: from stamp 86395 to 3 it must find 8 s, not a step back of almost a day.
    after.seconds -= 86400;  // the wall clock read 00:00:03
    core.ChangeInterval(5, after);
    // The record was set for 8010 ms, 10 ms after the change. Its stamp comes from the record
    // timer, so the unwrapped seconds of this moment play no part.
    core.Advance(At(8100, 86395));
    EXPECT_EQ(heard.Times(), (std::vector<std::string>{"24:00:03"}));
    // Later records count from the overdue one: 8010 plus 5000 is 13010 ms, stamped 5 s after
    // 24:00:03.
    core.Advance(At(13100, 86395));
    EXPECT_EQ(heard.Times(), (std::vector<std::string>{"24:00:03", "24:00:08"}));
}

TEST(ManualRecord, TakesTheLatestReadingStampedWithTheCommandsTime)
{
    const struct {
        const char *name;
        // With room for one record the second command is refused, yet it moves the end time to its
        // own moment, 10:00:03.
        unsigned buffer;
        std::vector<Step> steps;
        std::vector<std::string> times;
        const char *start_time;
        const char *end_time;
        // Two in the last case: once for the record that filled the buffer at 1000 ms and once for
        // the command refused at 3000.
        unsigned long buffer_fulls;
    } cases[] = {
        {"no record before the meter is heard", 10, {{Do::kManual, 1000}}, {}, kNoTime, kNoTime, 0},
        {"each command takes one",
         10,
         {{Do::kFrame, 0, kCap}, {Do::kManual, 1500}, {Do::kFrame, 2000, kRes}, {Do::kManual, 4200}},
         {"10:00:01", "10:00:04"},
         "10:00:01",
         kNoTime,
         0},
        {"a full buffer takes no more and is told each time",
         1,
         {{Do::kFrame, 0, kCap}, {Do::kManual, 1000}, {Do::kManual, 3000}},
         {"10:00:01"},
         "10:00:01",
         "10:00:03",
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureCore core;
        Heard heard;
        core.AddOutlet(&heard);
        core.ApplyRecordMode(2);
        core.SetBufferSize(c.buffer);
        Play(&core, c.steps);
        EXPECT_EQ(heard.Times(), c.times);
        // The start time survives the refused command because it is written from the record timer,
        // which moves only when a record is taken.
        EXPECT_STREQ(core.state().header.start_time, c.start_time);
        EXPECT_STREQ(core.state().header.end_time, c.end_time);
        EXPECT_EQ(core.state().buffer_fulls, c.buffer_fulls);
    }
}

TEST(ManualRecord, RecordsCarryTheJudgementOfTheLimitsInForce)
{
    CaptureCore core;
    Heard heard;
    core.AddOutlet(&heard);
    core.ApplyRecordMode(2);
    Limits limits;
    limits.on = true;
    limits.quantity = Quantity::Capacitance;
    // The reading of kCap equals this nominal value, so it falls into the first band; kCapMoved
    // lies outside it.
    limits.nominal = 470e-9;
    limits.bins = 1;
    limits.band[0] = {-1.0, 1.0};
    // Set before any frame, because a record is judged when it is taken and a later change of
    // limits would not reach it.
    core.SetLimits(limits);
    Play(&core, {{Do::kFrame, 0, kCap}, {Do::kManual, 100}, {Do::kFrame, 200, kCapMoved}, {Do::kManual, 300}});
    ASSERT_EQ(heard.records.size(), 2u);
    // Still 1 after the second reading was judged out: the result belongs to the record and does
    // not follow the live judgement.
    EXPECT_EQ(heard.records[0].result, 1);
    EXPECT_EQ(heard.records[1].result, kResultOut);
    // The live judgement is that of the last frame, at 200 ms.
    EXPECT_EQ(core.state().live.result, kResultOut);
}

TEST(Watchdog, ShowsTheTimeOutAtTheSecondSilentTickAndHearsTheMeterAgain)
{
    CaptureCore core;
    Heard heard;
    core.AddOutlet(&heard);
    core.LineOpened(At(0));
    // The frame at 100 ms clears the count, so the tick at 1000 is the first silent one: the count
    // shows 1 while the link still reads as receiving.
    Play(&core, {{Do::kFrame, 100, kCap}, {Do::kAdvance, 1000}});
    EXPECT_EQ(core.state().rs232_timeout, 1);
    EXPECT_EQ(core.state().link, LinkState::kReceiving);
    Play(&core, {{Do::kAdvance, 2000}});
    EXPECT_EQ(core.state().rs232_timeout, 2);
    EXPECT_EQ(core.state().link, LinkState::kSilent);
    // Many watchdog periods pass in this wait, yet the list below holds a single kSilent, because
    // it is told when silence begins and not at each tick.
    Play(&core, {{Do::kAdvance, 60000}, {Do::kFrame, 60100, kCap}});
    EXPECT_EQ(core.state().rs232_timeout, 0);
    EXPECT_EQ(core.state().link, LinkState::kReceiving);
    std::vector<CaptureEvent::Kind> kinds;
    for (const CaptureEvent &e : heard.events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<CaptureEvent::Kind>{CaptureEvent::kHeard, CaptureEvent::kSilent,
                                                      CaptureEvent::kHeardAgain}));
}

TEST(RunWhenHeard, StartsWithTheMeterPausesWhileSilentAndResumes)
{
    // This relies on a new core being in mode 0, as the option does nothing in the other modes.
    CaptureCore core(CaptureOptions{true});
    Heard heard;
    core.AddOutlet(&heard);
    core.LineOpened(At(0));
    core.ChangeInterval(1, At(0));
    // The frame at 1400 ms matters: without it the ticks at 1000 and 2000 would end the run before
    // the record due at 2500. With it the silent ticks are 2000 and 3000.
    Play(&core, {{Do::kFrame, 500, kCap},
                 {Do::kFrame, 1400, kCap},
                 {Do::kAdvance, 4000},
                 {Do::kFrame, 10200, kCap},
                 {Do::kFrame, 11100, kCap},
                 {Do::kFrame, 11300, kCap}});
    // Started at 10:00:00 (read at 0.5 s), records at 1.5 s and 2.5 s; silent from 3 s,
    // resumed at 10:00:10 (10.2 s) and a record one interval later.
    EXPECT_EQ(heard.Times(), (std::vector<std::string>{"10:00:01", "10:00:02", "10:00:11"}));
    // Resuming keeps the first start time; a second StartRecord would have shown 10:00:10 here.
    EXPECT_STREQ(core.state().header.start_time, "10:00:00");
    EXPECT_EQ(core.state().run, RunState::kRecording);
}

TEST(NewAndAdopt, StartAFreshRecordingThatTheOutletsHearOf)
{
    CaptureCore core;
    Heard heard;
    core.AddOutlet(&heard);
    core.ApplyRecordMode(2);
    Play(&core, {{Do::kFrame, 0, kCap}, {Do::kManual, 100}, {Do::kNew, 200}});
    EXPECT_EQ(core.state().record_counter, 0u);
    // Taking the manual record is no restart, so the one counted comes from NewRecord.
    EXPECT_EQ(heard.restarts, 1);
    EXPECT_STREQ(core.state().header.start_time, kNoTime);

    RecordHeader loaded;
    std::snprintf(loaded.start_date, sizeof loaded.start_date, "%s", "2026-01-02");
    std::snprintf(loaded.start_time, sizeof loaded.start_time, "%s", "08:00:00");
    loaded.mode = 0;
    loaded.interval = 7;
    // Smaller than the 25 records about to be adopted, to show that the buffer grows to hold them.
    core.SetBufferSize(10);
    // The store is empty on purpose or not, the core does not look into it: the count passed
    // beside it is what becomes record_counter.
    core.Adopt(loaded, 25, std::make_shared<TableStore>(kRecordColumns));
    EXPECT_EQ(heard.restarts, 2);
    EXPECT_EQ(core.state().record_counter, 25u);
    EXPECT_EQ(core.state().buffersize, 25u);
    EXPECT_EQ(core.state().RecordMode, 0);
    EXPECT_EQ(core.state().interval, 7u);
    EXPECT_STREQ(core.state().header.start_time, "08:00:00");
    // The outlets must get the loaded interval with the restart itself, which works because Adopt
    // sets s_.interval before it calls Restarted.
    EXPECT_EQ(heard.headers.back().interval, 7u);
}
