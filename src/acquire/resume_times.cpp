#include "acquire/resume_times.h"

#include <algorithm>
#include <vector>

#include "platform/profile.h"

namespace kel {

ResumeTimes::ResumeTimes(std::chrono::milliseconds interval)
    : interval_(interval), writer_([this](std::stop_token stop) { WriterLoop(stop); }) {}

ResumeTimes::~ResumeTimes() {
    writer_.request_stop();
    if (writer_.joinable())
        writer_.join();
    WritePending();
}

void ResumeTimes::Store(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value) {
    const MutexLock lock(mutex_);
    FileState& state = files_[file];
    const bool kept = !state.pending.empty();
    state.pending[{std::string(section), std::string(key)}] = std::string(value);
    if (Clock::now() >= DueAt(state))
        WriteFile(file, state);
    else if (!kept)
        wake_.notify_one(); // the writer learns of the file's due time once per interval
}

void ResumeTimes::WritePending() {
    const MutexLock lock(mutex_);
    for (auto& [file, state] : files_)
        WriteFile(file, state);
}

void ResumeTimes::WriteFile(const std::string& file, FileState& state) {
    if (state.pending.empty())
        return;
    std::vector<ProfileEntry> entries;
    entries.reserve(state.pending.size());
    for (const auto& [name, value] : state.pending)
        entries.push_back({name.first, name.second, value});
    // A value that cannot be written is dropped like a failed single write: the file
    // reports the failure, and the next flush of the channel tries its newer value.
    WriteProfileStrings(file, entries);
    state.pending.clear();
    state.lastWrite = Clock::now();
}

ResumeTimes::Clock::time_point ResumeTimes::DueAt(const FileState& state) const {
    return state.lastWrite ? *state.lastWrite + interval_ : Clock::time_point::min();
}

ResumeTimes::Clock::time_point ResumeTimes::NextDue() const {
    Clock::time_point due = Clock::time_point::max();
    for (const auto& [file, state] : files_)
        if (!state.pending.empty())
            due = std::min(due, DueAt(state));
    return due;
}

void ResumeTimes::WriterLoop(std::stop_token stop) {
    MutexLock lock(mutex_);
    while (!stop.stop_requested()) {
        const Clock::time_point due = NextDue();
        // Wakes when the file is due, or when a file that is due earlier got a value.
        if (due == Clock::time_point::max())
            wake_.wait(lock, stop,
                       [this]() REQUIRES(mutex_) { return NextDue() != Clock::time_point::max(); });
        else
            wake_.wait_until(lock, stop, due,
                             [this, due]() REQUIRES(mutex_) { return NextDue() < due; });
        const Clock::time_point now = Clock::now();
        for (auto& [file, state] : files_)
            if (!state.pending.empty() && DueAt(state) <= now)
                WriteFile(file, state);
    }
}

} // namespace kel
