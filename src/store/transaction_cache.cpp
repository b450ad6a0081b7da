// TransactionCache: the open rows, the known segment sizes and the free space.
#include "store/transaction_cache.h"

#include "platform/free_space.h"

namespace kel {

// The pointer stays valid while other channels' rows come and go, since map nodes do not move; it
// ends when this row is dropped.
OpenRow* TransactionCache::FindRow(const BlockRecord& block) {
    const auto open = openRows_.find(block.Key());
    return open != openRows_.end() ? &open->second : nullptr;
}

OpenRow* TransactionCache::FindRow(const ChannelKey& key) {
    const auto open = openRows_.find(key);
    return open != openRows_.end() ? &open->second : nullptr;
}

// The channel may have moved on to another file, so the path must match as well.
const OpenRow* TransactionCache::RowOf(const Chunk& chunk) const {
    const auto open = openRows_.find(chunk.block.Key());
    return open != openRows_.end() && open->second.path.text == chunk.path.text ? &open->second
                                                                                : nullptr;
}

// Replaces the whole row, including its extended mark, but leaves the list of waiting channels
// alone.
OpenRow& TransactionCache::SetRow(OpenRow row) {
    const ChannelKey key = row.block.Key();
    return openRows_.insert_or_assign(key, std::move(row)).first->second;
}

void TransactionCache::DropRow(const BlockRecord& block) {
    openRows_.erase(block.Key());
}

void TransactionCache::DropRowOfFile(const BlockRecord& block, const StoredPath& path) {
    const auto open = openRows_.find(block.Key());
    if (open != openRows_.end() && open->second.path.text == path.text)
        openRows_.erase(open);
}

const KnownSize* TransactionCache::FindSize(const BlockRecord& block) const {
    const auto known = knownSizes_.find(SizeKeyOf(block));
    return known != knownSizes_.end() ? &known->second : nullptr;
}

void TransactionCache::SetSize(const BlockRecord& block, KnownSize size) {
    knownSizes_[SizeKeyOf(block)] = size;
}

void TransactionCache::DropSize(const BlockRecord& block) {
    knownSizes_.erase(SizeKeyOf(block));
}

void TransactionCache::NoteSegmentGrowth(const BlockRecord& block, int64_t bytes) {
    // Counted even when the channel has no known size, because the free space estimate depends on
    // it.
    writtenSinceFreeCount_ += bytes;
    const auto known = knownSizes_.find(SizeKeyOf(block));
    // No size is created here: these bytes alone would pass for a full count of the channel.
    if (known != knownSizes_.end())
        known->second.bytes += bytes;
}

std::optional<int64_t> TransactionCache::FreeBytesOfDataDir(const std::string& dataDir) {
    const auto now = std::chrono::steady_clock::now();
    // The old count serves for one second and only while the estimate is at least 335544320 bytes.
    // With 400000000 counted, 50000000 written since gives 350000000 without a new count; 70000000
    // would leave 330000000 and force one. The directory is not remembered, so calls must pass the
    // same dataDir.
    if (freeBytes_ && freeCountedAt_ && now - *freeCountedAt_ < std::chrono::seconds(1) &&
        *freeBytes_ - writtenSinceFreeCount_ >= 2 * kAmpleFreeBytes)
        return *freeBytes_ - writtenSinceFreeCount_;
    freeBytes_ = FreeBytes(dataDir);
    freeCountedAt_ = now;
    // The new count already reflects the earlier writes; keeping their sum would subtract them
    // twice.
    writtenSinceFreeCount_ = 0;
    return freeBytes_;
}

void TransactionCache::ForgetSizes() {
    knownSizes_.clear();
    // Clearing the count is enough to force a new one, which then also sets the time and the
    // written bytes anew.
    freeBytes_.reset();
}

} // namespace kel
