// SegmentSpaceKeeper: a channel's segment bytes, and the removal of its oldest segments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "store/chunk.h"
#include "store/file_index.h"
#include "store/store_result.h"

namespace kel {

class ChunkWriter;
class TransactionCache;
struct WriteSettings;

#pragma pack(push, 1)
// One segment file removed by the space keeper.
struct RemovalRecord {
    int32_t time;    // seconds since 1970
    char path[1024]; // full path, zero-terminated
    uint8_t result;  // 1 removed, 0 could not be removed
};
#pragma pack(pop)
static_assert(sizeof(RemovalRecord) == 1029);

// Counts a channel's segment bytes, and while the size limit or the free space of the
// data directory asks for it removes the channel's oldest segment files, their rows
// first, keeping a record of each removal.
class SegmentSpaceKeeper {
public:
    // The keeper of writer's segments; writer writes a waiting row update before the
    // count and commits each removal of rows.
    SegmentSpaceKeeper(ChunkWriter& writer, FileIndex& index, TransactionCache& cache,
                       const WriteSettings& settings)
        : writer_(writer), index_(index), cache_(cache), settings_(settings) {}

    // Removes the channel's oldest segment files while the size limit or the free space
    // of the data directory asks for it, incomingBytes about to be written; 1 when a file
    // could not be removed, -105 when a statement failed.
    StoreResult Keep(const BlockRecord& block, int64_t incomingBytes);

    // Copies the newest removal record to out and drops it; returns the number left.
    int PopRemoval(std::span<char, sizeof(RemovalRecord)> out);
    size_t RemovalCount() const { return removals_.size(); }

private:
    // Returns the channel's segment bytes as its rows count them, after the waiting
    // update of its row, and keeps them as its known size; nullopt when a statement
    // failed.
    std::optional<int64_t> Count(const BlockRecord& block);
    // Removes the files of rows (oldest first), each after its rows are committed gone,
    // until the limit and the free space are kept; 1 when a file could not be removed,
    // -105 when a statement failed.
    StoreResult Remove(const BlockRecord& block, const std::vector<SegmentRow>& rows, int64_t total,
                       int64_t incomingBytes);

    ChunkWriter& writer_;
    FileIndex& index_;
    TransactionCache& cache_;
    const WriteSettings& settings_;
    std::vector<RemovalRecord> removals_;
};

} // namespace kel
