// SIGTERM and SIGINT as a stop request: the handler only writes a byte into a pipe, and
// the main thread waits on the pipe and runs the shutdown itself.
#pragma once

namespace kel {

class StopSignal {
public:
    // Installs the handlers for SIGTERM and SIGINT (and ignores SIGPIPE). One per process.
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Waits up to milliseconds for a stop signal; returns true once one has arrived.
    bool Wait(int milliseconds);
    // Returns the descriptor that becomes readable when a stop signal arrives (for an
    // event loop to watch), or -1.
    int ReadFd() const;
};

} // namespace kel
