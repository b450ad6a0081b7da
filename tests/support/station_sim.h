// The station simulator kel_harvo_sim as a child process of a test, on a free port of
// 127.0.0.1, stopped with SIGTERM when the object ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace kel::test {

class StationSim {
public:
    // Starts binary with args (without --port, which is 0) writing its output to
    // outputPath; waits for its "PORT <n>" line.
    StationSim(const std::string& binary, const std::vector<std::string>& args,
               const std::string& outputPath);
    ~StationSim();
    StationSim(const StationSim&) = delete;
    StationSim& operator=(const StationSim&) = delete;

    // The port it listens on; 0 when it did not start.
    int port() const { return port_; }
    // Stops it with SIGTERM; returns its exit status.
    int Stop();

private:
    std::unique_ptr<ChildProcess> child_;
    int port_ = 0;
};

} // namespace kel::test
