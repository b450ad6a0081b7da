// The daily log file: one text file per local calendar day, CR LF line ends,
// runs of equal messages folded into one line with a repeat count.
#pragma once

#include <atomic>
#include <cstddef>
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

    // Size of the buffer a line is assembled in, line end and terminating NUL included.
    static constexpr size_t kLineSize = 1024;
    // Longest message kept in a line: room for the time stamp, the tag, the closing
    // "#", CR LF, the NUL and the widest repeat count " (2147483647)".
    static constexpr size_t kMaxMessage = kLineSize - 1 - 37 - 3 - 10;

    explicit LogFile(Clock clock = {});

    // Makes the log directory (backslashes become "/", missing levels are created),
    // enables the log and sets the debug flag when level is "DEBUG" in any case.
    // Returns false and leaves the log disabled when the directory cannot be made.
    bool Init(std::string_view dir, std::string_view level);

    // Writes one message into today's file as PrintableText makes it (a byte outside
    // printable ASCII, a line break too, becomes a hex escape such as "\x1b"), cut to
    // kMaxMessage bytes. Returns true when the line was written or the message
    // was empty, false when the log is disabled or the file failed.
    bool Write(std::string_view message);

    // True when writing message now would only raise the repeat count of the line the
    // file ends with (as far as this log wrote it).
    bool Repeats(std::string_view message);

    // True when detail messages are to be written.
    bool Debug() const { return debug_; }
    // True once Init has made the directory.
    bool Enabled() const { return enabled_; }
    // The log directory, ending in "/".
    const std::string& Directory() const { return directory_; }

private:
    // Forgets the run of equal messages, so the next message starts a new line.
    void ResetRun();
    // Writes the day header at the start of the new file fd; false when it failed.
    bool WriteHeader(int fd, const char* stamp);

    Clock clock_;
    std::mutex lock_;
    std::string directory_;
    std::string startMessage_;
    std::atomic<bool> enabled_ = false;
    std::atomic<bool> debug_ = false;
    std::time_t startTime_ = 0;
    int repeatCount_ = 1;
    char firstStamp_[32] = {};
    // The message of the current run as written (escaped and cut).
    char lastMessage_[kMaxMessage] = {};
    size_t lastMessageLength_ = 0;
    // Local date (yyyymmdd) of the file that holds the run's line.
    int lastDay_ = 0;
    // The line the previous write left at the end of the file, byte for byte.
    char lastLine_[kLineSize] = {};
    size_t lastLineLength_ = 0;
};

// The process-wide log that every component writes to.
LogFile& ProcessLog();

// Starts the process-wide log from the [LOG] DIR and LEVEL settings.
void LogInit(std::string_view dir, std::string_view level);

// Writes a finished message to the process-wide log; returns what LogFile::Write returns.
bool LogWrite(std::string_view message);

// Formats a message (1024-byte buffer, cut when longer) and writes it; returns what
// LogFile::Write returns, false when the format fails.
bool LogWriteF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when detail messages are to be written (level "DEBUG").
inline bool LogDebug() {
    return ProcessLog().Debug();
}

} // namespace kel
