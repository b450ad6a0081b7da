/*
 * Appends received lines to a file in binary mode, holding a lock through write and flush so that
 * lines from several threads do not mix.
 */
#include "sim/command_log.h"

namespace kel::sim {

CommandLog::CommandLog(const std::string& path) {
    if (path.empty())
        return;
    file_ = std::fopen(path.c_str(), "ab");
    ok_ = file_ != nullptr;
}

CommandLog::~CommandLog() {
    if (file_ != nullptr)
        std::fclose(file_);
}

void CommandLog::Write(std::string_view line) {
    if (file_ == nullptr)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

} // namespace kel::sim
