// The live display at 50 meter frames a second, measured the way a user runs a program:
// the program is started as a child process that reads a pseudo-terminal of its own, on
// which this process writes the frames; after a warm-up, the CPU of the child's whole
// process (every thread) over a fixed number of frames is divided by those frames. Every
// program, ombrel and its baselines alike, goes through the same harness, and they run in
// it together: on a shared machine the cost of the same work moves from one minute to the
// next, so programs measured one after the other would be compared under different loads.
#pragma once

#include <string>
#include <utility>
#include <vector>

constexpr int kFramesPerSecond = 50;

enum class LiveProgram {
    kOmbrel,       // ombrel --port 1 --mode auto, COM 1 the pseudo-terminal
    kPlainPanel,   // ombrel_plain_panel: QSerialPort and six labels set on every frame
    kDecodeFloor,  // ombrel_decode_floor: QSerialPort and DecodeFrame, no display
};

struct LiveSetup {
    std::string name;  // as the notes call it
    LiveProgram program = LiveProgram::kOmbrel;
    // Files ("name", "text") written in the child's config folder, $XDG_CONFIG_HOME/ombrel,
    // before it starts.
    std::vector<std::pair<std::string, std::string>> config;
};

struct LiveRun {
    std::string failure;    // empty when the program took every frame
    int frames = 0;         // frames measured
    int sent = 0;           // frames written, the warm-up's included
    int taken = 0;          // records in ombrel's journal, or frames a baseline decoded
    int expected = 0;       // what taken must be when no frame was lost
    double cpu = 0;         // seconds: the child's CPU over the measured frames
    double mainThread = 0;  // seconds of it on the child's main thread
    double xserver = -1;    // seconds: the X server's CPU meanwhile, for all the run's programs; -1 when not found
    double wall = 0;        // seconds the measured frames took
    int threads = 0;        // the child's threads at the end of the measured frames
    double PerFrame() const { return frames > 0 ? cpu / frames : 0; }
};

// Runs the programs together, each on a pseudo-terminal of its own, the same frames written
// to each at the same ticks and every one measured over the same frames: bin is the folder
// of the programs, scratch a folder for the children's journals, config and output. A run
// for each setup, in their order.
std::vector<LiveRun> RunLive(const std::vector<LiveSetup> &setups, const std::string &bin, const std::string &scratch);

// One line of what a run measured, for the notes.
std::string LiveNote(const std::string &name, const LiveRun &run);
