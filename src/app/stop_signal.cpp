/*
 * Turns SIGTERM and SIGINT into a flag plus a byte in a pipe, so that a poll on the pipe wakes at
 * once. The pipe exists before the handlers are installed and is closed only after they are
 * removed.
 */
#include "app/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kel {

namespace {

int pipeFds[2] = {-1, -1};
volatile sig_atomic_t stopped = 0;

void OnStop(int) {
    // write may change errno, which the interrupted code might be about to read.
    const int saved = errno;
    stopped = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignal::StopSignal() {
    // Non-blocking ends keep the handler from hanging on a full pipe and let Wait's drain loop
    // end.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        pipeFds[0] = pipeFds[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

StopSignal::~StopSignal() {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    for (int& fd : pipeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

int StopSignal::ReadFd() const {
    return pipeFds[0];
}

bool StopSignal::Wait(int milliseconds) {
    if (stopped)
        return true;
    pollfd wait{pipeFds[0], POLLIN, 0};
    // On a timeout or an interrupted poll the flag decides.
    if (pipeFds[0] < 0 || ::poll(&wait, 1, milliseconds) <= 0)
        return stopped != 0;
    char drained[16];
    while (::read(pipeFds[0], drained, sizeof drained) > 0) {
    }
    return true;
}

} // namespace kel
