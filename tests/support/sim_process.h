// The station simulator kel_harvo_sim as a child process of a test, on a port it picks
// at run time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace kel::test {

class SimProcess {
public:
    // Starts binary with args plus "--port 0" (unless args name a port), its stdout and
    // stderr into outputPath, and waits up to 10 seconds for its "PORT <n>" line.
    SimProcess(const std::string& binary, const std::vector<std::string>& args,
               const std::string& outputPath);
    // Stops the simulator with SIGTERM when it still runs.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Returns the port the simulator listens on; 0 when it never said.
    int port() const { return port_; }
    // Returns what the simulator wrote so far (stdout and stderr).
    std::string Output() const;
    // Stops the simulator with SIGTERM; returns its exit status (0 for a clean stop).
    int Stop();

private:
    std::string outputPath_;
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};

} // namespace kel::test
