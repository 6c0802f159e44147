// What the benchmark's figures share: clocks, the resident set, child processes timed to a
// line they write or left running and measured from outside, the record file that the
// 30000-row figures use, and the result table.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// CPU seconds (user and system) of the calling thread, and of the whole process.
double ThreadCpuSeconds();
double ProcessCpuSeconds();
double WallSeconds();

// CPU seconds of another process, all its threads (those that ended too), from its CPU-time
// clock with nanoseconds; -1 when it cannot be read.
double ProcessCpuSeconds(pid_t pid);

// What one run of a path cost on the thread that ran it.
struct Cost {
    double cpu = 0;   // seconds
    double wall = 0;  // seconds
};
Cost Measure(const std::function<void()> &run);

double Median(std::vector<double> values);
double Minimum(const std::vector<double> &values);

// VmRSS of this process in kB, from /proc/self/status; -1 when unreadable.
long ResidentKb();

// A child process run to its end.
struct ChildRun {
    bool started = false;
    bool markerSeen = false;
    double toMarker = -1;  // seconds from just before the start to the marker line
    int status = -1;       // exit status, or -1 when killed or not started
    std::string output;    // standard output and standard error together
};

// Starts argv[0] with argv in folder dir, with extra "NAME=value" entries added to the
// environment, and reads what it writes until it ends; killed after timeoutSeconds.
ChildRun RunChild(const std::vector<std::string> &argv, const std::string &dir,
                  const std::vector<std::string> &extraEnv, const std::string &marker, double timeoutSeconds);

// Starts argv[0] with argv in folder dir and leaves it running, with extra "NAME=value"
// entries added to the environment, standard output and error going to the file output,
// and the descriptors in closed not passed on. Returns its process id, or -1 with the
// reason in *why.
pid_t StartChild(const std::vector<std::string> &argv, const std::string &dir, const std::vector<std::string> &extraEnv,
                 const std::string &output, const std::vector<int> &closed, std::string *why);

// The folder this program was started from (where ombrel and Ombrel.uir are built).
std::string ProgramDirectory();

// The lines of a text file without their line ends; empty when it cannot be read.
std::vector<std::string> ReadLines(const std::string &path);
// Comma-separated fields of a line.
std::vector<std::string> SplitFields(const std::string &line);
// Index of a record file's first data line (after "Time,..."), lines.size() when none.
size_t FirstDataLine(const std::vector<std::string> &lines);

// One row of the result table. A figure whose path failed has an empty measured value
// and the reason in failure.
struct Figure {
    std::string name;
    std::string goal;
    std::string measured;
    std::string baseline;
    std::string ratio;
    std::string verdict;
    std::string failure;
};

// One number written with a printf format ("%.2fx").
std::string Format(const char *format, double value);
// "45 ns", "12.3 µs", "4.56 ms", "1.23 s" for seconds; "3.2 MB" for bytes.
std::string Seconds(double seconds);
std::string Megabytes(double bytes);
std::string Ratio(double measured, double baseline);

// A row whose verdict holds when measured <= limit.
Figure AtMost(const std::string &name, const std::string &goal, double measured, double limit, double baseline,
              const std::function<std::string(double)> &show);
// A row whose verdict holds when measured / baseline <= factor.
Figure RatioAtMost(const std::string &name, const std::string &goal, double measured, double baseline, double factor,
                   const std::function<std::string(double)> &show);
// A row of a path that did not run through.
Figure Failed(const std::string &name, const std::string &goal, const std::string &why);

void PrintTable(const std::vector<Figure> &figures);

// Prints one line of detail at once, while the figures run.
void Note(const std::string &text);
