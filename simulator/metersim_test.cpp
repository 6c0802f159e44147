#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <numbers>
#include <poll.h>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "reading/frame.h"
#include "reading/reading.h"
#include "simulator/frame_encoder.h"
#include "simulator/scenario.h"
#include "simulator/sim_pty.h"

namespace {

// What the decoder makes of a secondary field.
double SecondaryValue(const SecondaryField &f)
{
    const double n = f.negative ? -f.digits : f.digits;
    return f.range <= 3 ? n / std::pow(10.0, 3 - f.range) : n;
}

// Decodes r's frame as the link hands it over and checks that every field comes back.
void ExpectRoundTrip(const MeterReading &r)
{
    const std::string body = EncodeFrame(r);
    SCOPED_TRACE(testing::Message() << "body \"" << body << '"');
    ASSERT_EQ(body.size(), static_cast<size_t>(kFrameBodyLength));
    ::Reading d;
    ASSERT_TRUE(DecodeFrame(LinkText(body).c_str(), &d));
    EXPECT_EQ(d.mode, r.mode);
    EXPECT_EQ(d.freq, r.freq);
    EXPECT_EQ(d.m_range, r.m_range);
    EXPECT_DOUBLE_EQ(d.value, FieldCounts(r) / std::pow(10.0, dp[r.mode / 2][r.freq][r.m_range]));
    EXPECT_EQ(MainCounts(d), FieldCounts(r));
    EXPECT_EQ(d.overload, r.overload);
    const struct {
        int range;
        double decoded;
        const SecondaryField &sent;
    } secondaries[] = {{d.q_range, d.q, r.q}, {d.df_range, d.df, r.df}, {d.theta_range, d.theta, r.theta}};
    for (const auto &s : secondaries) {
        EXPECT_EQ(s.range, s.sent.range);
        EXPECT_DOUBLE_EQ(s.decoded, SecondaryValue(s.sent));
    }
}

MeterReading Measured(int m, int f, int r, int counts, bool over, SecondaryField qf, SecondaryField dff,
                      SecondaryField tf)
{
    MeterReading reading;
    reading.mode = m;
    reading.freq = f;
    reading.m_range = r;
    reading.counts = counts;
    reading.overload = over;
    reading.q = qf;
    reading.df = dff;
    reading.theta = tf;
    return reading;
}

// One read of the program's link: from the front of the queue up to the CR (taken off the
// queue, not stored) or 24 characters.
std::string ReadToCr(std::string *queue)
{
    std::string text;
    size_t i = 0;
    while (i < queue->size() && text.size() < 24 && (*queue)[i] != '\r') text += (*queue)[i++];
    if (i < queue->size() && (*queue)[i] == '\r' && text.size() < 24) ++i;
    queue->erase(0, i);
    return text;
}

std::vector<Emission> Take(ScenarioKind kind, std::uint32_t seed, int count, int rate = 10)
{
    MeterScenario s(kind, seed, rate);
    std::vector<Emission> out;
    for (int i = 0; i < count; ++i) out.push_back(s.Next());
    return out;
}

// Reads from fd until `want` bytes arrived or nothing comes for a second.
std::string ReadAll(int fd, size_t want)
{
    std::string got;
    char buffer[512];
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

TEST(FrameEncoder, KnownFramesOfPhysicalValues)
{
    const struct {
        MeterReading reading;
        const char *body;
        const char *text;
    } cases[] = {
        // Cp 1kHz 470 nF with Q 83.3: range 3 (0.1 nF a count), DF 1/Q, theta -atan(Q).
        {MakeReading(2, 2, 470e-9, 83.3), "20230470028330012:893 ", "Cp 1kHz 470.0 nF Q 83.3 DF 0.012 theta -89.3"},
        // Lp 100Hz 1 H fits range 2 as 1000.0 mH, the finest range that holds it.
        {MakeReading(0, 0, 1.0, 50.0), "000210000250000202889 ", "Lp 100Hz 1000.0 mH Q 50.0 DF 0.020 theta 88.9"},
        // Cs 10kHz 1500 uF needs range 6, a hundred times coarser than range 5.
        {MakeReading(3, 3, 1500e-6, 20.0), "30361500022000050:871 ", "Cs 10kHz 1500.0 uF Q 20.0 DF 0.050 theta -87.1"},
        // Rp: no Q or DF; theta from a trace of capacitance.
        {MakeReading(4, 3, 12.34e3, -0.002), "403312340400040008115 ", "Rp 10kHz 12.340 kohm theta -0.115"},
        // Beyond range 6 the meter reports overload; so does an open probe.
        {MakeReading(4, 0, 50e6, 0.0), "400620000400040004000 ", "Rp 100Hz OL Mohm"},
        {OverloadReading(1, 2), "102620000400040004000 ", "Ls 1kHz OL H"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        EXPECT_EQ(EncodeFrame(cases[i].reading), cases[i].body);
        EXPECT_EQ(Describe(cases[i].reading), cases[i].text);
        ExpectRoundTrip(cases[i].reading);
    }
}

TEST(FrameEncoder, RefusesFieldsThatDoNotFit)
{
    const SecondaryField none{};
    const MeterReading cases[] = {
        Measured(10, 0, 0, 0, false, none, none, none),      // mode of two digits
        Measured(0, 0, 0, 100000, false, none, none, none),  // six-digit counts
        Measured(0, 0, 0, -1, false, none, none, none),
        Measured(0, 0, 0, 25000, false, none, none, none),          // would read as overload
        Measured(0, 0, 0, 0, false, {2, 1000, false}, none, none),  // four Q digits
        Measured(0, 0, 0, 0, false, {2, 100, true}, none, none),    // Q carries no sign
        Measured(0, 0, 0, 0, false, none, {10, 0, false}, none),    // DF range of two digits
        Measured(0, 0, 0, 0, false, none, none, {8, 100, false}),   // theta range above 7
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        EXPECT_THROW(EncodeFrame(cases[i]), std::invalid_argument);
    }
}

TEST(FrameEncoder, RoundTripOverEveryCode)
{
    const int counts[] = {0, 1, 9, 50, 99, 1234, 12345, 19999, 30000, 99999};
    const SecondaryField qs[] = {{0, 45, false}, {1, 45, false}, {2, 833, false}, {3, 999, false},
                                 {4, 45, false}, {9, 7, false},  {0, 0, false}};
    const SecondaryField thetas[] = {{2, 893, true},  {2, 893, false}, {0, 5, true},
                                     {3, 123, false}, {4, 0, false},   {7, 123, true}};
    size_t k = 0;
    for (int m = 0; m <= 5; ++m)
        for (int f = 0; f <= 3; ++f)
            for (int r = 0; r <= 6; ++r)
                for (const int c : counts)
                    for (const bool over : {false, true}) {
                        ++k;
                        ExpectRoundTrip(Measured(m, f, r, c, over, qs[k % std::size(qs)], qs[(k / 3) % std::size(qs)],
                                                 thetas[k % std::size(thetas)]));
                    }
    // Every range character of the secondary fields, with both signs of theta.
    for (int range = 0; range <= 9; ++range)
        for (const int digits : {0, 1, 45, 500, 999}) {
            const SecondaryField plain{range, digits, false};
            const SecondaryField theta{range % 8, digits, range >= 5};
            ExpectRoundTrip(Measured(2, 2, 3, 4700, false, plain, plain, theta));
        }
}

TEST(FrameEncoder, AutorangingPicksTheFinestRangeThatHoldsTheValue)
{
    const struct {
        int mode, freq;
        double value;
        int range, counts;
        bool overload;
    } cases[] = {
        {2, 2, 470e-9, 3, 4700, false},
        {0, 0, 19.999e-3, 0, 19999, false},  // full scale of range 0
        {0, 0, 20.0e-3, 1, 2000, false},     // one count more moves up a range
        {2, 0, 1999.9e-6, 5, 19999, false},
        {2, 0, 2000e-6, 6, 200, false},  // capacitance range 6 weighs 100 times range 5
        {5, 3, 19.999e6, 6, 19999, false},
        {5, 3, 20.0e6, 6, 0, true},  // beyond the largest range
        {1, 2, 0.0, 0, 0, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const MeterReading r = MakeReading(cases[i].mode, cases[i].freq, cases[i].value, 10.0);
        EXPECT_EQ(r.m_range, cases[i].range);
        EXPECT_EQ(r.counts, cases[i].counts);
        EXPECT_EQ(r.overload, cases[i].overload);
    }
    EXPECT_EQ(LowestCounts(2, 0, 6), 200);
    EXPECT_EQ(LowestCounts(2, 0, 5), 2000);
    EXPECT_EQ(LowestCounts(4, 1, 3), 2000);
    EXPECT_EQ(LowestCounts(0, 3, 0), 0);
}

TEST(FrameEncoder, SecondaryValuesKeepTheMostDigits)
{
    const struct {
        double x;
        SecondaryField want;
    } cases[] = {
        {0.012, {0, 12, false}},   {83.3, {2, 833, false}},   {-89.3, {2, 893, true}},
        {0.9996, {1, 100, false}}, {9.9996, {2, 100, false}}, {999.4, {3, 999, false}},
        {5000.0, {3, 999, false}}, {-0.0001, {0, 0, false}},  {0.0, {0, 0, false}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].x);
        EXPECT_EQ(ScaleSecondary(cases[i].x), cases[i].want);
    }
}

// The line bytes, read the way the program's link reads them (the LF that raises the event
// is still at the front of the queue), yield 23-character texts that decode to the reading.
// Short texts empty the queue, as the link does.
TEST(FrameEncoder, LineBytesMeetTheLinksReadRule)
{
    const std::vector<Emission> stream = Take(ScenarioKind::kDemo, 3, 6000);
    std::string queue;
    int accepted = 0, rejected = 0, dropped = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        const Emission &e = stream[i];
        SCOPED_TRACE(testing::Message() << "emission " << i << " " << EmissionKindName(e.kind));
        const std::string bytes = WireBytes(e);
        queue += bytes;
        const auto events = std::count(bytes.begin(), bytes.end(), '\n');
        ASSERT_EQ(events, e.kind == EmissionKind::kSilence ? 0 : 1);
        if (events == 0) continue;
        const std::string text = ReadToCr(&queue);
        EXPECT_EQ(text, LinkText(e.body));
        EXPECT_TRUE(queue.empty());
        if (text.size() < static_cast<size_t>(kFrameMinLength)) {
            EXPECT_EQ(e.kind, EmissionKind::kShort);
            queue.clear();
            ++dropped;
            continue;
        }
        EXPECT_EQ(text.size(), static_cast<size_t>(kFrameMinLength));
        ::Reading d;
        const bool ok = DecodeFrame(text.c_str(), &d);
        EXPECT_EQ(ok, e.kind == EmissionKind::kReading);
        if (!ok) {
            ++rejected;
            continue;
        }
        ++accepted;
        EXPECT_EQ(d.mode, e.reading.mode);
        EXPECT_EQ(d.m_range, e.reading.m_range);
        EXPECT_EQ(MainCounts(d), FieldCounts(e.reading));
    }
    EXPECT_GT(accepted, 5000);
    EXPECT_GT(rejected, 0);
    EXPECT_GT(dropped, 0);
}

TEST(MeterScenario, SameSeedSameFramesOtherSeedOthers)
{
    for (const ScenarioInfo &s : kScenarios) {
        SCOPED_TRACE(s.name);
        const auto a = Take(s.kind, 7, 3000);
        const auto b = Take(s.kind, 7, 3000);
        const auto c = Take(s.kind, 8, 3000);
        bool differs = false;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].kind, b[i].kind) << "emission " << i;
            ASSERT_EQ(a[i].body, b[i].body) << "emission " << i;
            differs = differs || a[i].body != c[i].body || a[i].kind != c[i].kind;
        }
        EXPECT_TRUE(differs);
    }
}

// Every reading of the demo is one an autoranging meter shows, with Q, DF and theta of the
// kind of component its mode measures, and the demo reaches every mode, frequency and range.
TEST(MeterScenario, DemoReadingsArePlausibleAndCoverEveryCode)
{
    std::set<std::tuple<int, int, int>> codes;
    int overloads = 0, silences = 0, bad = 0;
    const auto stream = Take(ScenarioKind::kDemo, 11, 100000);
    for (size_t i = 0; i < stream.size(); ++i) {
        const Emission &e = stream[i];
        if (e.kind == EmissionKind::kSilence) ++silences;
        if (e.kind == EmissionKind::kMalformed || e.kind == EmissionKind::kShort) ++bad;
        ASSERT_NE(e.kind, EmissionKind::kGarbage) << "emission " << i;
        if (e.kind != EmissionKind::kReading) continue;
        const MeterReading &r = e.reading;
        SCOPED_TRACE(testing::Message() << "emission " << i << ": " << Describe(r));
        ASSERT_TRUE(CodesValid(r));
        ASSERT_EQ(e.body, EncodeFrame(r));
        if (r.overload) {
            ++overloads;
            EXPECT_EQ(r.q.range, kAbsentRange);
            EXPECT_EQ(r.df.range, kAbsentRange);
            continue;
        }
        codes.insert({r.mode, r.freq, r.m_range});
        const MeterReading ranged = MakeReading(r.mode, r.freq, MainValue(r), 1.0);
        EXPECT_EQ(ranged.m_range, r.m_range);
        EXPECT_EQ(ranged.counts, r.counts);
        const double th = SecondaryValue(r.theta);
        if (r.mode / 2 == 2) {
            EXPECT_EQ(r.q.range, kAbsentRange);
            EXPECT_EQ(r.df.range, kAbsentRange);
            EXPECT_LT(std::fabs(th), 1.0);
            continue;
        }
        const double qv = SecondaryValue(r.q);
        const double dfv = SecondaryValue(r.df);
        ASSERT_GT(qv, 0.0);
        // DF is 1/Q within the rounding of both; theta is atan(Q), signed by the component.
        EXPECT_NEAR(dfv, 1.0 / qv, 0.5 * std::pow(10.0, r.df.range - 3) + 0.006 / qv);
        EXPECT_NEAR(std::fabs(th), std::atan(qv) * 180.0 / std::numbers::pi, 0.25);
        EXPECT_EQ(th > 0, r.mode / 2 == 0);
    }
    EXPECT_EQ(codes.size(), 6u * 4u * 7u);
    EXPECT_GT(overloads, 0);
    EXPECT_GT(silences, 0);
    EXPECT_GT(bad, 0);
    EXPECT_LT(bad, static_cast<int>(stream.size()) / 50);
}

TEST(MeterScenario, SteadyStaysWithinAutoCaptureTolerance)
{
    const auto stream = Take(ScenarioKind::kSteady, 5, 3000);
    const MeterReading first = stream[0].reading;
    bool varies = false;
    for (size_t i = 0; i < stream.size(); ++i) {
        const MeterReading &r = stream[i].reading;
        ASSERT_EQ(stream[i].kind, EmissionKind::kReading) << "emission " << i;
        ASSERT_EQ(std::tie(r.mode, r.freq, r.m_range, r.overload),
                  std::tie(first.mode, first.freq, first.m_range, first.overload))
            << "emission " << i;
        EXPECT_LE(std::abs(r.counts - first.counts), 99) << "emission " << i;
        varies = varies || r.counts != first.counts;
    }
    EXPECT_TRUE(varies);
}

// A drift moves the reading 100 counts or more away from where it settled, in steps small
// enough that Auto capture sees settled frames all along.
TEST(MeterScenario, DriftPassesTheToleranceSlowly)
{
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const auto stream = Take(ScenarioKind::kDrift, seed, 400);
        const MeterReading &first = stream[0].reading;
        int farthest = 0;
        size_t i = 1;
        for (; i < stream.size(); ++i) {
            const MeterReading &r = stream[i].reading;
            const MeterReading &prev = stream[i - 1].reading;
            const bool same_codes =
                std::tie(r.mode, r.freq, r.m_range) == std::tie(first.mode, first.freq, first.m_range);
            if (!same_codes || std::abs(r.counts - prev.counts) >= 100) break;  // the next component
            EXPECT_LE(std::abs(r.counts - prev.counts), 10) << "emission " << i;
            farthest = std::max(farthest, std::abs(r.counts - first.counts));
        }
        EXPECT_GE(farthest, 100);
        EXPECT_GE(i, 30u);
    }
}

TEST(MeterScenario, BadFramesAreRejectedOrShort)
{
    int counts[5] = {};
    const auto stream = Take(ScenarioKind::kMalformed, 9, 5000);
    for (size_t i = 0; i < stream.size(); ++i) {
        const Emission &e = stream[i];
        SCOPED_TRACE(testing::Message() << "emission " << i << " " << EmissionKindName(e.kind) << " \"" << e.body
                                        << '"');
        ++counts[static_cast<int>(e.kind)];
        // A line of 6 data bits carries nothing above 63.
        for (const unsigned char c : WireBytes(e)) ASSERT_LT(c, 64);
        ::Reading decoded;
        switch (e.kind) {
        case EmissionKind::kMalformed:
            EXPECT_EQ(e.body.size(), static_cast<size_t>(kFrameBodyLength));
            EXPECT_FALSE(DecodeFrame(LinkText(e.body).c_str(), &decoded));
            break;
        case EmissionKind::kShort:
            EXPECT_LT(LinkText(e.body).size(), static_cast<size_t>(kFrameMinLength));
            break;
        case EmissionKind::kGarbage:
            EXPECT_EQ(e.body.find_first_of("\r\n"), std::string::npos);
            EXPECT_FALSE(e.body.empty());
            break;
        case EmissionKind::kReading:
            EXPECT_TRUE(DecodeFrame(LinkText(e.body).c_str(), &decoded));
            break;
        case EmissionKind::kSilence:
            break;
        }
    }
    for (const EmissionKind kind :
         {EmissionKind::kReading, EmissionKind::kMalformed, EmissionKind::kShort, EmissionKind::kGarbage})
        EXPECT_GT(counts[static_cast<int>(kind)], 50) << EmissionKindName(kind);
}

// Open probe and silence come in spells long enough for the program to notice them.
TEST(MeterScenario, OverloadAndSilenceComeInSpells)
{
    const int rate = 20;
    const struct {
        ScenarioKind kind;
        EmissionKind spell;
        bool overload;
        double shortest_seconds;
    } cases[] = {
        {ScenarioKind::kOverload, EmissionKind::kReading, true, 1.0},
        {ScenarioKind::kSilence, EmissionKind::kSilence, false, 3.0},
    };
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(testing::Message() << "case " << c);
        const auto stream = Take(cases[c].kind, 4, 60 * rate, rate);
        std::vector<int> spells;
        int run = 0;
        for (const Emission &e : stream) {
            if (e.kind == cases[c].spell && e.reading.overload == cases[c].overload) {
                ++run;
            } else if (run > 0) {
                spells.push_back(run);
                run = 0;
            }
        }
        ASSERT_GE(spells.size(), 3u);
        for (const int frames : spells) EXPECT_GE(frames, cases[c].shortest_seconds * rate - 1);
    }
}

TEST(MeterPty, SlaveReceivesFramesByteExact)
{
    MeterPty pty;
    std::string error;
    ASSERT_TRUE(OpenMeterPty(&pty, &error)) << error;
    const int reader = open(pty.slave_path.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(reader, 0) << pty.slave_path;
    std::string sent;
    MeterScenario scenario(ScenarioKind::kMalformed, 2, 10);
    // Fewer bytes than the backlog limit, so nothing is discarded before the read.
    for (int i = 0; i < 20; ++i) {
        const std::string bytes = WireBytes(scenario.Next());
        long discarded = 0;
        ASSERT_EQ(SendToPty(pty, bytes, 1000, &discarded), SendResult::kSent);
        EXPECT_EQ(discarded, 0);
        sent += bytes;
    }
    EXPECT_NE(sent.find('\r'), std::string::npos);
    EXPECT_EQ(ReadAll(reader, sent.size()), sent);
    close(reader);
    CloseMeterPty(&pty);
    CloseMeterPty(&pty);
}

// With nobody reading, sending never blocks or fails: unread frames beyond the backlog limit
// are discarded whole, and a reader that comes later starts at a frame's LF.
TEST(MeterPty, UnreadFramesAreDiscardedInsteadOfBlocking)
{
    MeterPty pty;
    std::string error;
    ASSERT_TRUE(OpenMeterPty(&pty, &error)) << error;
    const std::string frame = WireFrame(EncodeFrame(MakeReading(2, 2, 470e-9, 83.3)));
    long discarded = 0;
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(SendToPty(pty, frame, 0, &discarded), SendResult::kSent) << "frame " << i;
    EXPECT_GT(discarded, 0);
    // The pseudo-terminal moves written bytes to the reader's side on a kernel worker: wait
    // until what waits there stops growing.
    for (int last = -1, same = 0; same < 3;) {
        const int now = PtyUnread(pty);
        same = now == last ? same + 1 : 0;
        last = now;
        usleep(5000);
    }
    DiscardPtyBacklog(pty);
    const int unread = PtyUnread(pty);
    EXPECT_LE(unread, kPtyBacklogLimit);
    EXPECT_EQ(unread % static_cast<int>(frame.size()), 0);

    ASSERT_EQ(SendBytes(pty.master, frame, 0), SendResult::kSent);
    const int reader = open(pty.slave_path.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(reader, 0);
    const std::string got = ReadAll(reader, static_cast<size_t>(unread) + frame.size());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.size() % frame.size(), 0u);
    EXPECT_EQ(got.substr(0, frame.size()), frame);
    close(reader);
    CloseMeterPty(&pty);
}
