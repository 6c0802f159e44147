// Running ombrel-board as its own process in a test, its standard output and error in files,
// and asking its web server over HTTP.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "runtime/testkit.h"

namespace board_testing {

inline std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The ombrel-board built beside this test.
inline std::string BoardPath()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ombrel-board").string();
}

// One run of ombrel-board with arguments; its standard output and error go to out.txt and
// err.txt in folder (a later run in the same folder adds to them).
class BoardProcess {
public:
    BoardProcess(const testkit::TempDir &folder, const std::vector<std::string> &arguments)
        : out_(folder / "out.txt"), err_(folder / "err.txt")
    {
        const std::string program = BoardPath();
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        skip_ = FileText(err_).size();
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            close_range(3, ~0U, 0);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        child_ = pid;
        close(out);
        close(err);
    }
    BoardProcess(const BoardProcess &) = delete;
    BoardProcess &operator=(const BoardProcess &) = delete;

    std::string Out() const { return FileText(out_); }
    // What this run wrote on standard error.
    std::string Err() const { return FileText(err_).substr(skip_); }
    bool ErrSays(const std::string &text) const { return Err().find(text) != std::string::npos; }
    void Signal(int number) const { child_.Signal(number); }
    pid_t pid() const { return child_.pid(); }
    // Whether the process has ended; its exit status (128 + signal when killed) is then in Status().
    bool Ended() { return child_.Ended(); }
    int Status() const { return child_.Status(); }

private:
    std::string out_, err_;
    size_t skip_ = 0;
    testkit::Child child_;
};

// GET path from the board at port of 127.0.0.1: the body when answered 200, else "".
inline std::string Get(int port, const std::string &path, int *status = nullptr)
{
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(5, 0);
    const auto answer = client.Get(path);
    if (status) *status = answer ? answer->status : 0;
    return answer && answer->status == 200 ? answer->body : "";
}

// The board's cards by bench name, from /api/benches (empty when it does not answer).
inline nlohmann::json Cards(int port)
{
    nlohmann::json cards = nlohmann::json::object();
    const std::string body = Get(port, "/api/benches");
    if (body.empty()) return cards;
    const nlohmann::json snapshot = nlohmann::json::parse(body);
    for (const auto &bench : snapshot["benches"]) cards[bench["name"].get<std::string>()] = bench;
    return cards;
}

}  // namespace board_testing
