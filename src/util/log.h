// The daily log file: one text file per local calendar day, CR LF line ends,
// runs of equal messages folded into one line with a repeat count.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kel {

class LogFile {
public:
    // Calendar time source; the system clock when empty. Tests inject their own.
    using Clock = std::function<std::time_t()>;

    explicit LogFile(Clock clock = {});

    // Makes the log directory (backslashes become "/", missing levels are created),
    // enables the log and sets the debug flag when level is "DEBUG" in any case.
    // Returns false and leaves the log disabled when the directory cannot be made.
    bool Init(std::string_view dir, std::string_view level);

    // Writes one message into today's file. Returns true when the line was written or
    // the message was empty, false when the log is disabled or the file failed.
    bool Write(std::string_view message);

    bool Debug() const { return debug_; }
    bool Enabled() const { return enabled_; }
    // The log directory, ending in "/".
    const std::string& Directory() const { return directory_; }

private:
    Clock clock_;
    std::mutex lock_;
    std::string directory_;
    bool enabled_ = false;
    bool debug_ = false;
    std::time_t startTime_ = 0;
    int repeatCount_ = 1;
    std::string firstStamp_;
    std::string lastMessage_;
    // Length in bytes of the line the previous write left at the end of the file.
    size_t lastLineLength_ = 0;
};

// The process-wide log that every component writes to.
LogFile& ProcessLog();

// Starts the process-wide log from the [LOG] DIR and LEVEL settings.
void LogInit(std::string_view dir, std::string_view level);

// Writes a finished message to the process-wide log.
bool LogWrite(std::string_view message);

// Formats a message (1024-byte buffer, cut when longer) and writes it.
bool LogWriteF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when detail messages are to be written (level "DEBUG").
inline bool LogDebug() { return ProcessLog().Debug(); }

} // namespace kel
