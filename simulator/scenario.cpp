#include "simulator/scenario.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Counts kept free at both ends of a range for noise and drift, so a component never
// wanders into another range while it is connected.
constexpr int kDriftRoom = 400;

// Largest noise of a settled reading, in counts either way.
constexpr int kNoiseCounts = 3;

}  // namespace

std::string WireBytes(const Emission &e)
{
    switch (e.kind) {
    case EmissionKind::kReading:
    case EmissionKind::kMalformed:
    case EmissionKind::kShort:
        return WireFrame(e.body);
    case EmissionKind::kGarbage:
        return e.body;
    case EmissionKind::kSilence:
        break;
    }
    return {};
}

const char *EmissionKindName(EmissionKind kind)
{
    static const char *const names[] = {"reading", "malformed", "short", "garbage", "silence"};
    return names[static_cast<int>(kind)];
}

bool ScenarioByName(std::string_view name, ScenarioKind *kind)
{
    for (const ScenarioInfo &s : kScenarios) {
        if (name == s.name) {
            *kind = s.kind;
            return true;
        }
    }
    return false;
}

MeterScenario::MeterScenario(ScenarioKind kind, std::uint32_t seed, int frames_per_second)
    : kind_(kind), rng_(seed), rate_(frames_per_second)
{
    if (frames_per_second <= 0) throw std::invalid_argument("frame rate must be positive");
    if (kind == ScenarioKind::kDemo) fault_chance_ = 0.01;
    if (kind == ScenarioKind::kMalformed) {
        fault_chance_ = 0.25;
        garbage_ = true;
    }
}

Emission MeterScenario::Next()
{
    while (queue_.empty()) Plan();
    Emission e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

// The generator's raw numbers are mapped by hand so that a seed gives the same sequence
// with every standard library.
int MeterScenario::Uniform(int lo, int hi)
{
    return lo + static_cast<int>(rng_() % static_cast<std::uint32_t>(hi - lo + 1));
}

double MeterScenario::Real(double lo, double hi)
{
    return lo + (hi - lo) * (static_cast<double>(rng_()) / 4294967296.0);
}

bool MeterScenario::Chance(double p)
{
    return Real(0.0, 1.0) < p;
}

int MeterScenario::Frames(double seconds) const
{
    return std::max(1, static_cast<int>(std::lround(seconds * rate_)));
}

MeterScenario::Component MeterScenario::NewComponent()
{
    Component c{};
    MeterReading &r = c.nominal;
    r.mode = Uniform(0, 5);
    r.freq = Uniform(0, 3);
    r.m_range = Uniform(0, 6);
    // Autoranging puts a value at LowestCounts or more; small counts stay out of the way
    // of Auto capture, which never takes capacitance below 50 counts.
    const int lowest = std::max(LowestCounts(r.mode, r.freq, r.m_range), 100);
    r.counts = Uniform(lowest + kDriftRoom, kFullScaleCounts - kDriftRoom);
    switch (r.mode / 2) {
    case 0:  // coils: Q from 1 to 200
        c.quality = std::exp(Real(std::log(1.0), std::log(200.0)));
        break;
    case 1:  // capacitors: DF from 0.0015 to 0.1
        c.quality = 1.0 / std::exp(Real(std::log(0.0015), std::log(0.1)));
        break;
    default:  // resistors: a trace of inductance or capacitance
        c.quality = Real(-0.01, 0.01);
        break;
    }
    r = Sample(c, r.counts);
    return c;
}

// A reading of component c at the given counts, clamped to its range, with Q a little noisy.
MeterReading MeterScenario::Sample(const Component &c, double counts)
{
    const MeterReading &n = c.nominal;
    const double clamped = std::clamp(std::round(counts), static_cast<double>(LowestCounts(n.mode, n.freq, n.m_range)),
                                      static_cast<double>(kFullScaleCounts));
    const double quality = c.quality * (1.0 + Real(-0.003, 0.003));
    return MakeReading(n.mode, n.freq, clamped * CountWeight(n.mode, n.freq, n.m_range), quality);
}

void MeterScenario::PushReading(const MeterReading &r)
{
    queue_.push_back({EmissionKind::kReading, r, EncodeFrame(r)});
    if (fault_chance_ > 0.0 && Chance(fault_chance_)) queue_.push_back(Fault(r));
}

// A bad emission made from reading `from`: a code out of bounds, a cut-off frame or stray bytes.
Emission MeterScenario::Fault(const MeterReading &from)
{
    MeterReading bad = from;
    switch (Uniform(0, garbage_ ? 4 : 3)) {
    case 0:
        bad.mode = Uniform(6, 9);
        break;
    case 1:
        bad.freq = Uniform(4, 9);
        break;
    case 2:
        bad.m_range = Uniform(7, 9);
        break;
    case 3:
        return {EmissionKind::kShort, from,
                EncodeFrame(from).substr(0, static_cast<size_t>(Uniform(4, kFrameBodyLength - 1)))};
    default: {
        // A 6-bit line carries codes 0 to 63 only.
        std::string bytes(static_cast<size_t>(Uniform(1, 8)), ' ');
        for (char &b : bytes) {
            do {
                b = static_cast<char>(Uniform(0, 63));
            } while (b == '\n' || b == '\r');
        }
        return {EmissionKind::kGarbage, from, bytes};
    }
    }
    return {EmissionKind::kMalformed, from, EncodeFrame(bad)};
}

void MeterScenario::Plan()
{
    switch (kind_) {
    case ScenarioKind::kSteady:
        if (!have_component_) {
            component_ = NewComponent();
            have_component_ = true;
        }
        PlanHold(component_, 1.0, 0.0, 0.0, false);
        return;
    case ScenarioKind::kDrift:
        component_ = NewComponent();
        PlanHold(component_, 2.0, Real(8.0, 12.0), Real(20.0, 30.0), false);
        return;
    case ScenarioKind::kOverload:
        component_ = NewComponent();
        PlanHold(component_, Real(2.0, 4.0), 0.0, 0.0, true);
        PlanOverload(Real(1.0, 3.0));
        return;
    case ScenarioKind::kMalformed:
        component_ = NewComponent();
        PlanHold(component_, Real(2.0, 5.0), 0.0, 0.0, true);
        return;
    case ScenarioKind::kSilence:
        component_ = NewComponent();
        PlanHold(component_, Real(3.0, 5.0), 0.0, 0.0, true);
        PlanSilence(Real(3.0, 6.0));
        return;
    case ScenarioKind::kDemo:
        break;
    }
    component_ = NewComponent();
    const double pick = Real(0.0, 1.0);
    if (pick < 0.6) {
        PlanHold(component_, Real(3.0, 8.0), 0.0, 0.0, true);
    } else if (pick < 0.8) {
        PlanHold(component_, Real(2.0, 4.0), Real(6.0, 12.0), Real(20.0, 30.0), true);
    } else if (pick < 0.93) {
        PlanHold(component_, Real(2.0, 4.0), 0.0, 0.0, true);
        PlanOverload(Real(1.0, 3.0));
    } else {
        PlanHold(component_, Real(2.0, 4.0), 0.0, 0.0, true);
        PlanSilence(Real(3.0, 5.0));
    }
}

// Component c: with settle, one to three readings on the way to its value; then hold_seconds
// of noisy readings; then drift_seconds moving drift_per_second counts a second toward the
// middle of the range, so the drift never leaves it.
void MeterScenario::PlanHold(const Component &c, double hold_seconds, double drift_seconds, double drift_per_second,
                             bool settle)
{
    const double start = c.nominal.counts;
    if (settle) {
        double error = Real(0.05, 0.35) * (Chance(0.5) ? 1.0 : -1.0);
        for (int i = Uniform(1, 3); i > 0; --i) {
            PushReading(Sample(c, start * (1.0 + error)));
            error /= 6.0;
        }
    }
    for (int i = Frames(hold_seconds); i > 0; --i) PushReading(Sample(c, start + Uniform(-kNoiseCounts, kNoiseCounts)));
    if (drift_seconds <= 0.0) return;
    const double toward_middle = start > kFullScaleCounts / 2.0 ? -1.0 : 1.0;
    const double step = toward_middle * drift_per_second / rate_;
    const int frames = Frames(drift_seconds);
    for (int i = 1; i <= frames; ++i) PushReading(Sample(c, start + step * i + Uniform(-kNoiseCounts, kNoiseCounts)));
}

void MeterScenario::PlanOverload(double seconds)
{
    const MeterReading open = OverloadReading(component_.nominal.mode, component_.nominal.freq);
    for (int i = Frames(seconds); i > 0; --i) PushReading(open);
}

void MeterScenario::PlanSilence(double seconds)
{
    for (int i = Frames(seconds); i > 0; --i) queue_.push_back({});
}
