// The result codes of the storage operations, and the log texts of the failures.
#pragma once

#include <string>
#include <string_view>

namespace kel {

// Values as the log shows them ("res=%d").
enum class [[nodiscard]] StoreResult : int{
    kOk = 0,
    kRemovalFailed = 1, // stored; a segment file the space keeper chose could not be removed
    kNoConnection = -100,
    kDbError = -101,
    kNoRow = -102,
    kInsertFailed = -103,
    kUpdateFailed = -104,
    kDeleteFailed = -105,
    kNoRowMatched = -106,
    kOpenFailed = -107,
    kException = -108,
    kNoLoopFile = -110,
    kCountMismatch = -111,
    kBadTimes = -112,
    kShortLoopFile = -113, // the disk-loop file is shorter than the samples of its rows
    kShortWrite = -115,
};

// Returns the code as a number, for the log.
constexpr int Code(StoreResult result) {
    return static_cast<int>(result);
}

// Returns whether a block that ended with result is stored.
constexpr bool Stored(StoreResult result) {
    return result == StoreResult::kOk || result == StoreResult::kRemovalFailed;
}

// What a failed block's log line names.
struct FailedBlock {
    std::string_view station;
    std::string_view channel;
    std::string_view lcode; // as stored ("??" for none)
    double begin = 0;
    double duration = 0;
    std::string_view path;              // the file the block went to
    std::string_view connectionSummary; // ODBC and user, password masked
    int fileError = 0;                  // errno of the failed file operation, 0 when none
};

// Returns ": " and the system's text for error (an errno value), or an empty text for 0:
// what a file failure's log line adds about its cause.
std::string FileErrorSuffix(int error);

// Returns the log line of a block write that ended with result, or an empty text for a
// result that counts as stored or that has no line of its own.
std::string FailureText(StoreResult result, const FailedBlock& block);

} // namespace kel
