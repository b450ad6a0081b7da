// A limit on the lines one server can make the log hold. A server may send what the
// logger reports line by line without end (a record of a station nobody asked for, a
// block it cannot take), and the log shares its disk with the data. Per kind of line, the
// first kLinesPerMinute distinct lines of a minute are written; the rest are counted and
// told in one summary line once the minute is over. A line equal to the message the log
// ended with passes uncounted: the log folds it into that line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "util/log.h"

namespace kel {

class LineLimiter {
public:
    // Steady time in seconds; the steady clock when empty. Tests inject their own.
    using Clock = std::function<double()>;

    static constexpr int kLinesPerMinute = 20;
    static constexpr double kMinuteSeconds = 60;

    // server names the server in the summary lines ("host:port"), which go to log.
    explicit LineLimiter(std::string server, LogFile& log = ProcessLog(), Clock clock = {},
                         int linesPerMinute = kLinesPerMinute);

    // Returns true when line, of kind, is to be written; false when it is suppressed and
    // only counted. Writes the summary line of every kind whose minute is over first.
    bool Admit(std::string_view kind, std::string_view line);

    // Writes the summary line of every kind with suppressed lines now, its minute over or
    // not, and starts the minutes afresh: at the stop, so that no count is left untold.
    void Flush();

private:
    struct KindState {
        double minuteStart = 0;
        int written = 0;
        int64_t suppressed = 0;
    };

    // With lock_ held: writes the summary of each kind whose minute ended before now (of
    // every kind when all is set) and starts the minute of every such kind afresh.
    void EndMinutesLocked(double now, bool all);

    const std::string server_;
    LogFile& log_;
    const Clock clock_;
    const int linesPerMinute_;
    std::mutex lock_;
    std::map<std::string, KindState, std::less<>> kinds_;
};

// Returns the limiter of the server at host (in any case) and port, made at its first
// use; it lasts as long as the process, so that a new connection does not start a new
// minute.
LineLimiter& ServerLineLimiter(std::string_view host, int port);

// Flushes the limiter of every server.
void FlushServerLineLimiters();

} // namespace kel
