/*
 * Turns the outcome of a block write into a line for the log. FailureText picks a format by the
 * result and fills it from the block's details, with FileErrorSuffix adding the system's cause to
 * some of the file failures. A result without a format gives an empty text.
 */
#include "store/store_result.h"

#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace kel {

// The empty text for 0 lets callers insert the suffix unconditionally. ENOENT, for example, gives
// ": No such file or directory".
std::string FileErrorSuffix(int error) {
    return error == 0 ? std::string() : std::string(": ") + std::strerror(error);
}

std::string FailureText(StoreResult result, const FailedBlock& block) {
    // The views need not end in a NUL, which %s requires, so they are copied into strings first.
    const std::string sta(block.station), ch(block.channel), lc(block.lcode), path(block.path),
        summary(block.connectionSummary);
    const double tbeg = block.begin;
    const double tqty = block.duration;
    const std::string cause = FileErrorSuffix(block.fileError);
    switch (result) {
    case StoreResult::kShortWrite:
        return FormatText("ERROR: Write to file (%s) is different%s!", path.c_str(), cause.c_str());
    case StoreResult::kBadTimes:
        return FormatText("ERROR: Incorrect time (dTEnd <= dTBegin)! STA=%s, CH=%s, LC=%s, "
                          "TBEG=%.3f, TQTY=%.3f ",
                          sta.c_str(), ch.c_str(), lc.c_str(), tbeg, tqty);
    case StoreResult::kCountMismatch:
        return FormatText("ERROR: Incorrect data (dTQty*dSpS != nDataCounts)! STA=%s, CH=%s, "
                          "LC=%s, TBEG=%.3f, TQTY=%.3f ",
                          sta.c_str(), ch.c_str(), lc.c_str(), tbeg, tqty);
    case StoreResult::kNoLoopFile:
        // A file that is there but refuses the write is no missing file.
        if (block.fileError != 0 && block.fileError != ENOENT)
            return FormatText("ERROR: File (%s) is not writable%s!", path.c_str(), cause.c_str());
        // Reached for ENOENT and also for 0, when no errno was recorded.
        return FormatText("ERROR: File (%s) not found!", path.c_str());
    case StoreResult::kShortLoopFile:
        return FormatText("ERROR: File (%s) is shorter than its rows, not written!", path.c_str());
    case StoreResult::kException:
        return FormatText("ERROR: Couldn't write to file (%s)!", path.c_str());
    case StoreResult::kOpenFailed:
        return FormatText("ERROR: Couldn't open file (%s)%s!", path.c_str(), cause.c_str());
    // The delete, update and insert lines show times with two decimals, the time and count checks
    // above with three: 12.3456 appears here as 12.35 and there as 12.346.
    case StoreResult::kDeleteFailed:
        return FormatText("ERROR: Couldn't delete! STA=%s, CH=%s, LC=%s, TBEG=%.2f TQTY=%.2f ",
                          sta.c_str(), ch.c_str(), lc.c_str(), tbeg, tqty);
    case StoreResult::kUpdateFailed:
        return FormatText("ERROR: Couldn't update! STA=%s, CH=%s, LC=%s, TBEG=%.2f TQTY=%.2f ",
                          sta.c_str(), ch.c_str(), lc.c_str(), tbeg, tqty);
    case StoreResult::kInsertFailed:
        return FormatText("ERROR: Couldn't insert! STA=%s, CH=%s, LC=%s, TBEG=%.2f TQTY=%.2f ",
                          sta.c_str(), ch.c_str(), lc.c_str(), tbeg, tqty);
    case StoreResult::kDbError:
        return FormatText("ERROR: Database error! ODBC: %s", summary.c_str());
    case StoreResult::kNoConnection:
        return FormatText("ERROR: Connection lost! ODBC: %s", summary.c_str());
    // Takes kOk, kRemovalFailed, kNoRow and kNoRowMatched. A code added to StoreResult also ends
    // here, without a log text, until it gets a case.
    default:
        return {};
    }
}

} // namespace kel
