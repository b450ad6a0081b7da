/*
 * Starts the simulator through ChildProcess and learns its port by polling the output file until
 * the port line appears.
 */
#include "support/sim_process.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"

namespace kel::test {

SimProcess::SimProcess(const std::string& binary, const std::vector<std::string>& args,
                       const std::string& outputPath)
    : outputPath_(outputPath) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    if (std::find(args.begin(), args.end(), "--port") == args.end()) {
        argv.push_back("--port");
        argv.push_back("0");
    }
    child_ = std::make_unique<ChildProcess>(argv, std::string(), outputPath);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait also ends when the simulator exits early; port_ then stays 0 and nothing is thrown.
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline && child_->Running()) {
        const std::string output = Output();
        const size_t line = output.find("PORT ");
        // The line end must be there too, or a half-written "PORT 45" could be read as port 45
        // while 4512 was on its way.
        if (line != std::string::npos && output.find('\n', line) != std::string::npos)
            port_ = std::atoi(output.c_str() + line + 5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

SimProcess::~SimProcess() {
    Stop();
}

std::string SimProcess::Output() const {
    return ReadFile(outputPath_);
}

int SimProcess::Stop() {
    // A repeated call returns the recorded status, so the destructor may follow an explicit Stop.
    return child_->Stop(SIGTERM);
}

} // namespace kel::test
