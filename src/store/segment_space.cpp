// SegmentSpaceKeeper: count, oldest first, remove.
#include "store/segment_space.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/free_space.h"
#include "store/chunk_writer.h"
#include "store/transaction_cache.h"
#include "util/log.h"

namespace kel {

namespace {

// A byte count from database values; 0 for values that are no sane count.
int64_t ByteCount(double bytes) {
    return std::isfinite(bytes) && std::fabs(bytes) < 1e18 ? static_cast<int64_t>(bytes) : 0;
}

} // namespace

StoreResult SegmentSpaceKeeper::Keep(const BlockRecord& block, double lastDuration) {
    if (!index_.IsOpen())
        return StoreResult::kDbError;
    const int64_t maxSize = settings_.maxSize;
    // Unknown free space does not by itself remove anything.
    const std::optional<int64_t> freeBytes = cache_.FreeBytesOfDataDir(settings_.dataDir);
    const auto now = Clock::now();
    const int64_t lastBytes = ByteCount(lastDuration * block.sps * 4);
    // Far below the size limit and with ample free space, the size counted at most a
    // minute ago plus what was written since stands in for the sum query, so that a
    // backfill does not count the channel's rows at every chunk.
    if (const KnownSize* known = cache_.FindSize(block);
        known != nullptr && now - known->countedAt < kSizeRecount &&
        (!freeBytes || *freeBytes >= kAmpleFreeBytes) &&
        (maxSize < 0 || 2 * (known->bytes + lastBytes) < maxSize))
        return StoreResult::kOk;

    const std::optional<int64_t> total = Count(block, now);
    if (!total)
        return StoreResult::kDeleteFailed;
    const bool removalNeeded = (freeBytes && *freeBytes < kMinFreeBytes) ||
                               (maxSize >= 0 && maxSize <= *total + lastBytes);
    if (!removalNeeded)
        return StoreResult::kOk;
    const std::optional<std::vector<SegmentRow>> oldest = index_.SegmentsOldestFirst(block);
    if (!oldest)
        return StoreResult::kDeleteFailed;
    // Counted again at the next chunk, after the removals.
    cache_.DropSize(block);
    return Remove(block, *oldest, *total, lastBytes);
}

std::optional<int64_t> SegmentSpaceKeeper::Count(const BlockRecord& block, Clock::time_point now) {
    // The sum counts what the index holds: a row update waiting for the commit goes in
    // first.
    if (OpenRow* open = cache_.FindRow(block)) {
        const StoreResult update = writer_.WriteOpenRow(*open);
        if (update != StoreResult::kOk && update != StoreResult::kNoRowMatched)
            return std::nullopt;
    }
    const std::optional<double> size = index_.SegmentBytes(block);
    if (!size)
        return std::nullopt;
    const int64_t total = ByteCount(*size);
    cache_.SetSize(block, KnownSize{total, now});
    return total;
}

StoreResult SegmentSpaceKeeper::Remove(const BlockRecord& block,
                                       const std::vector<SegmentRow>& rows, int64_t total,
                                       int64_t lastBytes) {
    const int64_t maxSize = settings_.maxSize;
    bool removalFailed = false;
    for (const SegmentRow& row : rows) {
        // The file's rows go first, and for good: a process killed before the file is
        // removed leaves a file that no row names, never a row that names a file which
        // is gone or which a later segment of the same name replaces.
        if (!index_.DeleteFileRows(row.cpath) || !writer_.CommitSoFar())
            return StoreResult::kDeleteFailed;
        // The channel's newest row may be among them: it is no longer there to extend.
        cache_.DropRowOfFile(block, row.cpath);
        const FullFilePath full = FullPath(settings_.dataDir, row.cpath);
        RemovalRecord record{};
        record.time = static_cast<int32_t>(std::time(nullptr));
        std::strncpy(record.path, full.text.c_str(), sizeof(record.path) - 1);
        // Only files of the data directory are ever deleted; a row that names a file
        // elsewhere is dropped from the index and its file left alone.
        const bool inside = ResolvesInside(settings_.dataDir, full.text);
        record.result = inside && ::unlink(full.text.c_str()) == 0 ? 1 : 0;
        writer_.ForgetFile(full);
        if (!inside)
            LogWriteF("KeepSegmentSpace: file (%s) lies outside the data directory, not removed",
                      full.text.c_str());
        removalFailed = removalFailed || record.result == 0;
        removals_.push_back(record);
        total -= row.foff + ByteCount(row.tqty * row.sps * 4);
        const std::optional<int64_t> freeBytes = FreeBytes(settings_.dataDir);
        const bool goOn = (maxSize >= 0 && maxSize <= total + lastBytes) ||
                          (freeBytes && *freeBytes <= kMinFreeBytes);
        if (!goOn)
            break;
    }
    return removalFailed ? StoreResult::kRemovalFailed : StoreResult::kOk;
}

int SegmentSpaceKeeper::PopRemoval(std::span<char, sizeof(RemovalRecord)> out) {
    if (removals_.empty())
        return 0;
    std::memcpy(out.data(), &removals_.back(), sizeof(RemovalRecord));
    removals_.pop_back();
    return static_cast<int>(removals_.size());
}

} // namespace kel
