/*
 * Counts lines per kind under each limiter's own lock, and keeps one limiter per server in a
 * process-wide map. No timer runs: a minute that is over is closed by the next Admit of whatever
 * kind, or by Flush.
 */
#include "util/line_limiter.h"

#include "util/log.h"
#include "util/text.h"

#include <chrono>
#include <memory>

namespace kel {

namespace {

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

LineLimiter::LineLimiter(std::string server, LogFile& log, Clock clock, int linesPerMinute)
    : server_(std::move(server)), log_(log),
      clock_(clock ? std::move(clock) : Clock(SteadySeconds)), linesPerMinute_(linesPerMinute) {}

void LineLimiter::EndMinutesLocked(double now, bool all) {
    for (auto& [kind, state] : kinds_) {
        if (!all && now - state.minuteStart < kMinuteSeconds)
            continue;
        if (state.suppressed > 0)
            log_.Write(FormatText("%s ...: %lld more lines suppressed in %.0f s [server: %s]",
                                  kind.c_str(), static_cast<long long>(state.suppressed),
                                  now - state.minuteStart, server_.c_str()));
        // The new minute starts now, not 60 s after the old start: a kind begun at 0 and next
        // checked at 75 reports 75 s and counts afresh from 75.
        state.minuteStart = now;
        state.written = 0;
        state.suppressed = 0;
    }
}

bool LineLimiter::Admit(std::string_view kind, std::string_view line) {
    std::lock_guard guard(lock_);
    const double now = clock_();
    // Must come before the limit test, or a kind's old count would still suppress the first line
    // of its new minute.
    EndMinutesLocked(now, false);
    auto it = kinds_.find(kind);
    if (it == kinds_.end())
        it = kinds_.emplace(std::string(kind), KindState{now, 0, 0}).first;
    KindState& state = it->second;
    if (log_.Repeats(line))
        return true;
    if (state.written >= linesPerMinute_) {
        ++state.suppressed;
        return false;
    }
    ++state.written;
    return true;
}

void LineLimiter::Flush() {
    std::lock_guard guard(lock_);
    EndMinutesLocked(clock_(), true);
}

namespace {

// The limiters by upper-cased host and port, with the lock that guards the map.
struct ServerLimiters {
    std::mutex lock;
    // Entries are never erased, so the references handed out stay valid.
    std::map<std::string, std::unique_ptr<LineLimiter>, std::less<>> byServer;
};

ServerLimiters& AllServerLimiters() {
    static ServerLimiters limiters;
    return limiters;
}

} // namespace

LineLimiter& ServerLineLimiter(std::string_view host, int port) {
    ServerLimiters& all = AllServerLimiters();
    const std::string key = ToUpper(host) + FormatText(":%d", port);
    std::lock_guard guard(all.lock);
    // A new key yields an empty pointer, filled below while the lock is still held, so two threads
    // cannot make two limiters for one server.
    std::unique_ptr<LineLimiter>& limiter = all.byServer[key];
    if (limiter == nullptr)
        limiter = std::make_unique<LineLimiter>(std::string(host) + FormatText(":%d", port));
    return *limiter;
}

void FlushServerLineLimiters() {
    ServerLimiters& all = AllServerLimiters();
    // The map's lock is taken before each limiter's; Admit never takes the map's lock, so the two
    // cannot deadlock.
    std::lock_guard guard(all.lock);
    for (auto& [key, limiter] : all.byServer)
        limiter->Flush();
}

} // namespace kel
