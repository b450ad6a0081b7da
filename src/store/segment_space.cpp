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
#include "util/timefunc.h"

namespace kel {

namespace {

// A byte count from database values; 0 for values that are no sane count.
int64_t ByteCount(double bytes) {
    return std::isfinite(bytes) && std::fabs(bytes) < 1e18 ? static_cast<int64_t>(bytes) : 0;
}

// "ABC.BHZ.00", or "ABC.BHZ" without a location code.
std::string ChannelName(const BlockRecord& block) {
    return block.station + "." + block.channel + (block.HasLocationCode() ? "." + block.lcode : "");
}

} // namespace

StoreResult SegmentSpaceKeeper::Keep(const BlockRecord& block, int64_t incomingBytes) {
    if (!index_.IsOpen())
        return StoreResult::kDbError;
    const int64_t maxSize = settings_.maxSize;
    // Unknown free space does not by itself remove anything.
    const std::optional<int64_t> freeBytes = cache_.FreeBytesOfDataDir(settings_.dataDir);
    const auto removalNeeded = [&](int64_t total) {
        return (freeBytes && *freeBytes < kMinFreeBytes) ||
               (maxSize >= 0 && total + incomingBytes > maxSize);
    };
    // The size is counted once and then kept by what the store writes and removes; only
    // before a removal is it counted again, so that rows another program changed meanwhile
    // never make the keeper remove more than the limit asks.
    const KnownSize* known = cache_.FindSize(block);
    if (known != nullptr && !removalNeeded(known->bytes))
        return StoreResult::kOk;
    const std::optional<int64_t> total = Count(block);
    if (!total)
        return StoreResult::kDeleteFailed;
    if (!removalNeeded(*total))
        return StoreResult::kOk;
    const std::optional<std::vector<SegmentRow>> oldest = index_.SegmentsOldestFirst(block);
    if (!oldest)
        return StoreResult::kDeleteFailed;
    return Remove(block, *oldest, *total, incomingBytes);
}

std::optional<int64_t> SegmentSpaceKeeper::Count(const BlockRecord& block) {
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
    cache_.SetSize(block, KnownSize{total});
    return total;
}

StoreResult SegmentSpaceKeeper::Remove(const BlockRecord& block,
                                       const std::vector<SegmentRow>& rows, int64_t total,
                                       int64_t incomingBytes) {
    const int64_t maxSize = settings_.maxSize;
    bool removalFailed = false;
    for (const SegmentRow& row : rows) {
        const std::optional<int64_t> freeBytes = FreeBytes(settings_.dataDir);
        const bool forSize = maxSize >= 0 && total + incomingBytes > maxSize;
        const bool forFreeSpace = freeBytes && *freeBytes < kMinFreeBytes;
        if (!forSize && !forFreeSpace)
            break;
        // The file's rows go first, and for good: a process killed before the file is
        // removed leaves a file that no row names, never a row that names a file which
        // is gone or which a later segment of the same name replaces.
        if (!index_.DeleteFileRows(row.cpath) || !writer_.CommitSoFar()) {
            cache_.DropSize(block);
            return StoreResult::kDeleteFailed;
        }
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
        else if (record.result == 1)
            LogWriteF(
                "KeepSegmentSpace: file (%s) of %s removed, %s to %s (%.1f s), %s",
                full.text.c_str(), ChannelName(block).c_str(), util_dttostr(row.tbegin, 0).c_str(),
                util_dttostr(row.tbegin + row.tqty, 0).c_str(), row.tqty,
                forSize ? "for the size limit (SIZEMB)" : "for free space in the data directory");
        removalFailed = removalFailed || record.result == 0;
        removals_.push_back(record);
        total -= row.foff + ByteCount(row.tqty * row.sps * 4);
        cache_.SetSize(block, KnownSize{total});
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
