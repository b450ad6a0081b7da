// The resume times of the channels in their settings files. Every write replaces the
// whole settings file, and a file holds many channels, each flushed many times a second
// during a backfill and every few seconds near real time; so each file is written at most
// once a second: the newest value of each key waits in memory until its file is due, and
// a writer thread writes it then even when no later flush comes. The values kept are written at
// once at the end of a session, at shutdown and when the owner goes. A resume time that lags after
// a crash only makes the next start ask again for data the index already holds, which the start and
// the channel buffers drop; it never points past data that are not stored.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "util/mutex.h"

namespace kel {

class ResumeTimes {
public:
    explicit ResumeTimes(std::chrono::milliseconds interval = std::chrono::seconds(1));
    ~ResumeTimes();
    ResumeTimes(const ResumeTimes&) = delete;
    ResumeTimes& operator=(const ResumeTimes&) = delete;

    // Sets key of section in the settings file to value: written at once (with every
    // value kept for the file) unless the file was written less than the interval ago;
    // then kept until the file is due.
    void Store(const std::string& file, std::string_view section, std::string_view key,
               std::string_view value) EXCLUDES(mutex_);
    // Writes every value kept, for every file.
    void WritePending() EXCLUDES(mutex_);

private:
    using Clock = std::chrono::steady_clock;
    struct FileState {
        std::optional<Clock::time_point> lastWrite;
        std::map<std::pair<std::string, std::string>, std::string> pending;
    };
    // Writes the values kept for file.
    void WriteFile(const std::string& file, FileState& state) REQUIRES(mutex_);
    // When the file may be written next (min() when it never was).
    Clock::time_point DueAt(const FileState& state) const;
    // The earliest time a file with kept values is due; max() when none has any.
    Clock::time_point NextDue() const REQUIRES(mutex_);
    void WriterLoop(std::stop_token stop) EXCLUDES(mutex_);

    const std::chrono::milliseconds interval_;
    Mutex mutex_;
    std::condition_variable_any wake_;
    std::map<std::string, FileState> files_ GUARDED_BY(mutex_);
    // Last, so that it stops before the state it works on goes.
    std::jthread writer_;
};

} // namespace kel
