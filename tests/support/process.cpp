/*
 * Starts child processes with fork and turns their end into a single exit number. RunProcess
 * gathers both output streams through pipes until they close or the time is up, then reaps the
 * child. ChildProcess sends output to a file and leaves the child running; Running and Stop share
 * status_, which holds the result once the child has been reaped.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace kel::test {

namespace {

// Signals map above 128 as in a shell: a child ended by SIGKILL (9) gives 137.
int DecodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Sends the child's stdout and stderr to the file outputPath.
void RedirectOutput(const std::string& outputPath) {
    const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        // Both streams share one open file and thus one write position, so neither overwrites the
        // other.
        dup2(fd, 1);
        dup2(fd, 2);
    }
}

// Runs in the forked child and must not return into the copied test program. _exit skips exit
// handlers and the flushing of buffers inherited from the parent. Status 126 means the directory
// could not be entered, 127 that the program could not be started.
[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const std::string& cwd) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path; a relative one is resolved after the
    // change to cwd.
    execv(args[0], args.data());
    _exit(127);
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd,
                         std::chrono::milliseconds timeout) {
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC closes the original pipe ends at exec, while the copies dup2 makes on 1 and 2 stay
    // open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        ExecChild(argv, cwd);
    }
    // While the parent held these write ends, its reads would never see the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both pipes are watched together, because a child blocked on one full pipe would never finish
    // while the parent waited on the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, as a hang-up may come without POLLIN; the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the other stream goes on alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    if (timedOut)
        kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    // wait4 reports the resource usage of this one child, where getrusage would cover all children
    // reaped so far.
    wait4(pid, &status, 0, &usage);
    result.exitCode = timedOut ? -1 : DecodeStatus(status);
    result.maxRssKb = usage.ru_maxrss;
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& cwd,
                           const std::string& outputPath) {
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        RedirectOutput(outputPath);
        ExecChild(argv, cwd);
    }
}

ChildProcess::ChildProcess(const std::function<int()>& body, const std::string& outputPath) {
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        RedirectOutput(outputPath);
        // Stays 125 when body throws, so the exception does not unwind into the test code copied
        // from the parent.
        int rc = 125;
        try {
            rc = body();
        } catch (...) {
        }
        // No destructor of the copied parent state may run here.
        _exit(rc);
    }
}

ChildProcess::~ChildProcess() {
    if (Running())
        Stop(SIGKILL);
}

bool ChildProcess::Running() {
    // A non-negative status_ means the child is already reaped. Its pid may then belong to another
    // process, so it is neither waited for nor signalled again.
    if (pid_ < 0 || status_ >= 0)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = DecodeStatus(status);
        return false;
    }
    return true;
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds timeout) {
    if (!Running())
        return status_;
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Running reaps the child as soon as it ends and stores the status returned below.
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            int status = 0;
            // SIGKILL cannot be caught, so this wait may block; the result is then normally 137.
            waitpid(pid_, &status, 0);
            status_ = DecodeStatus(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

} // namespace kel::test
