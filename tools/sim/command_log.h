// The file that receives every command line the simulator's clients send, byte for
// byte, so that a test can compare what arrived.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace kel::sim {

class CommandLog {
public:
    // Appends to path; an empty path logs nothing.
    explicit CommandLog(const std::string& path);
    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    // True when path was empty or the file is open.
    bool ok() const { return ok_; }
    // Appends line as received and flushes it.
    void Write(std::string_view line);

private:
    std::mutex lock_;
    std::FILE* file_ = nullptr;
    bool ok_ = true;
};

} // namespace kel::sim
