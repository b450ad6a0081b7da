// Child processes for the tests: run a program to its end, or keep one running
// (the logger, the station simulator) and stop it with a signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kel::test {

struct ProcessResult {
    // Exit status, or 128 + signal number when a signal ended the child, or -1 on timeout.
    int exitCode = -1;
    // The child's peak resident memory in KiB.
    long maxRssKb = 0;
    std::string out;
    std::string err;
};

// Runs argv (program first) in directory cwd (the current one when empty) and waits
// up to timeout; a child still running then is killed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A child that runs until Stop; its stdout and stderr go to the file outputPath.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::string& outputPath);
    // A copy of this process (fork without exec) that runs body and exits with its
    // result. Only for a process without other threads; body must not use handles the
    // copy shares with this process.
    ChildProcess(const std::function<int()>& body, const std::string& outputPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True while the child has not ended.
    bool Running();
    // Sends signal and waits up to timeout for the end; returns the exit status as
    // RunProcess reports it (the child is killed after the timeout).
    int Stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

} // namespace kel::test
