/*
 * Launches the simulator on port 0 and polls its output file until the port it reports can be
 * read.
 */
#include "support/station_sim.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.h"

namespace kel::test {

StationSim::StationSim(const std::string& binary, const std::vector<std::string>& args,
                       const std::string& outputPath) {
    std::vector<std::string> argv{binary, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<ChildProcess>(argv, std::string(), outputPath);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A child that exits early ends the wait before the 20 seconds are up, and port_ keeps its 0.
    while (std::chrono::steady_clock::now() < deadline && child_->Running()) {
        const std::string out = ReadFile(outputPath);
        const size_t at = out.find("PORT ");
        // The newline must be there too: a half-written "PORT 40" of "PORT 40123" would parse as a
        // wrong port.
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
            port_ = std::stoi(out.substr(at + 5));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

StationSim::~StationSim() {
    Stop();
}

int StationSim::Stop() {
    return child_->Stop(SIGTERM);
}

} // namespace kel::test
