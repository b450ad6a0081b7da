// The daily log files a test's logger wrote.
#pragma once

#include <filesystem>
#include <string>

namespace kel::test {

// Returns the text of every .log file in dir, in name order; empty when dir is missing.
std::string ReadLogs(const std::filesystem::path& dir);

} // namespace kel::test
