/*
 * Joins a directory's log files into one string for the tests.
 */
#include "support/log_files.h"

#include <algorithm>
#include <vector>

#include "support/temp_dir.h"

namespace kel::test {

std::string ReadLogs(const std::filesystem::path& dir) {
    std::string all;
    if (!std::filesystem::is_directory(dir))
        return all;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".log")
            files.push_back(entry.path());
    // directory_iterator gives entries in no set order, so sorting makes the joined text the same
    // on each run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        all += ReadFile(f.string());
    return all;
}

} // namespace kel::test
