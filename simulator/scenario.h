// Scenarios of the simulated meter: what it sends, frame period after frame period.
//
// A component is connected, its first readings approach the final value, it settles
// (a few counts of noise, well within the 99 counts that Auto capture tolerates), holds
// for a few seconds, sometimes drifts by a few hundred counts, and is replaced by another
// one in any mode, frequency and range; between components the probe may be open
// (overload) or the meter silent. On request the line also carries malformed frames
// (a code out of bounds), short frames and stray bytes between frames.
//
// The sequence depends only on the scenario, the seed and the frame rate.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>

#include "simulator/frame_encoder.h"

// What one frame period carries.
enum class EmissionKind {
    kReading,    // a well-formed frame of `reading`
    kMalformed,  // a full-length frame with the mode, frequency or range code out of bounds
    kShort,      // a frame cut off: fewer than 23 characters reach the program
    kGarbage,    // stray bytes without LF or CR, as line noise leaves them
    kSilence,    // nothing at all
};

struct Emission {
    EmissionKind kind = EmissionKind::kSilence;
    MeterReading reading;  // kReading: the frame's content; kMalformed, kShort: its source
    std::string body;      // the characters between LF and CR; kGarbage: the stray bytes
};

// The bytes one emission puts on the line (none for silence).
std::string WireBytes(const Emission &e);

const char *EmissionKindName(EmissionKind kind);

enum class ScenarioKind { kDemo, kSteady, kDrift, kOverload, kMalformed, kSilence };

struct ScenarioInfo {
    ScenarioKind kind;
    const char *name;
    const char *summary;
};

// Scenario names and one-line summaries, in the order of ScenarioKind.
inline constexpr ScenarioInfo kScenarios[] = {
    {ScenarioKind::kDemo, "demo", "every mode, frequency and range; drift, open probe, pauses, rare bad frames"},
    {ScenarioKind::kSteady, "steady", "one component, settled for good: a few counts of noise"},
    {ScenarioKind::kDrift, "drift", "each component holds 2 s, then drifts a few hundred counts"},
    {ScenarioKind::kOverload, "overload", "components alternating with an open probe (overload)"},
    {ScenarioKind::kMalformed, "malformed", "readings mixed with bad codes, short frames and stray bytes"},
    {ScenarioKind::kSilence, "silence", "a few seconds of readings, then a few seconds of silence"},
};

// Finds a scenario by its name; false when there is none.
bool ScenarioByName(std::string_view name, ScenarioKind *kind);

// Plays one scenario. Emissions are planned a segment (one component, one pause) at a time.
class MeterScenario {
public:
    // frames_per_second turns the scenario's seconds into frame periods; it must be positive.
    MeterScenario(ScenarioKind kind, std::uint32_t seed, int frames_per_second);

    // The emission of the next frame period.
    Emission Next();

private:
    struct Component {
        MeterReading nominal;  // settled reading: codes, counts and secondary values
        double quality;        // Q, or for resistance the reactance ratio (see MakeReading)
    };

    int Uniform(int lo, int hi);        // lo..hi inclusive
    double Real(double lo, double hi);  // [lo, hi)
    bool Chance(double p);
    int Frames(double seconds) const;

    Component NewComponent();
    MeterReading Sample(const Component &c, double counts);
    void PushReading(const MeterReading &r);
    Emission Fault(const MeterReading &from);

    void Plan();
    void PlanHold(const Component &c, double hold_seconds, double drift_seconds, double drift_per_second, bool settle);
    void PlanOverload(double seconds);
    void PlanSilence(double seconds);

    ScenarioKind kind_;
    std::mt19937 rng_;
    int rate_;
    double fault_chance_ = 0.0;  // chance of a bad emission after each reading
    bool garbage_ = false;       // whether bad emissions include stray bytes
    bool have_component_ = false;
    Component component_{};
    std::deque<Emission> queue_;
};
