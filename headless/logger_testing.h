// Running ombrel-log as its own process in a test, with no display: its standard output
// and error go to files, its standard input comes from a pipe the test holds; and reading
// back what it wrote.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/testkit.h"

namespace logger_testing {

inline std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The record lines of a record file: those after the column header.
inline std::vector<std::string> RecordLines(const std::string &path)
{
    std::vector<std::string> records;
    bool after = false;
    for (std::string line : Lines(FileText(path))) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (after) records.push_back(line);
        if (line == "Time,Mode,Freq.,Value,Q,DF,Theta") after = true;
    }
    return records;
}

// The ombrel-log built beside this test.
inline std::string LoggerPath()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ombrel-log").string();
}

// How a run's process is set up besides its arguments.
struct LoggerWiring {
    int stdout_fd = -1;  // its standard output; -1 for the file stdout.txt
    int stderr_fd = -1;  // its standard error; -1 for the file stderr.txt
    // Runs in the child before the program starts (a private mount, say); false ends the
    // child with status 126. Only system calls: the child of a threaded test may not allocate.
    std::function<bool()> in_child;
};

// One run of ombrel-log: its standard output and error go to files in folder, its
// standard input comes from a pipe the test holds.
class LoggerProcess {
public:
    LoggerProcess(const testkit::TempDir &folder, const std::vector<std::string> &arguments,
                  const LoggerWiring &wiring = {})
        : out_(folder / "stdout.txt"), err_(folder / "stderr.txt")
    {
        // Everything the child needs is made before the fork: it only rewires and executes.
        const std::string program = LoggerPath();
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(wiring.stdout_fd >= 0 ? wiring.stdout_fd : out, STDOUT_FILENO);
            dup2(wiring.stderr_fd >= 0 ? wiring.stderr_fd : err, STDERR_FILENO);
            // The test's own descriptors (the terminal's master above all) stay here.
            close_range(3, ~0U, 0);
            // No display of any kind: the logger must not need one.
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            if (wiring.in_child && !wiring.in_child()) _exit(126);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        child_ = pid;
        close(in[0]);
        close(out);
        close(err);
        stdin_ = in[1];
    }
    ~LoggerProcess()
    {
        if (stdin_ >= 0) close(stdin_);
    }

    std::string Out() const { return FileText(out_); }
    std::string Err() const { return FileText(err_); }
    bool ErrSays(const std::string &text) const { return Err().find(text) != std::string::npos; }

    void Type(const std::string &text) const
    {
        if (write(stdin_, text.data(), text.size()) < 0) ADD_FAILURE() << "standard input closed";
    }
    void CloseInput()
    {
        close(stdin_);
        stdin_ = -1;
    }
    void Signal(int number) const { child_.Signal(number); }
    pid_t pid() const { return child_.pid(); }
    // Whether the process has ended; its exit status is then in Status().
    bool Ended() { return child_.Ended(); }
    int Status() const { return child_.Status(); }

private:
    std::string out_, err_;
    testkit::Child child_;
    int stdin_ = -1;
};

// Polls done() every 10 ms for at most timeout, doing step() between looks.
template <typename Done, typename Step>
inline bool WaitUntil(Done done, std::chrono::milliseconds timeout, Step step)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

template <typename Done>
inline bool WaitUntil(Done done, std::chrono::milliseconds timeout)
{
    return WaitUntil(done, timeout, [] {});
}

}  // namespace logger_testing
