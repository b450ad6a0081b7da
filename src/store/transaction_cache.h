// TransactionCache: the open rows and known sizes of a shared transaction, the free space.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/channel_key.h"
#include "store/chunk.h"

namespace kel {

inline constexpr int64_t kMinFreeBytes = 10485760;
// Free space above which the free space counted within the last second stands.
inline constexpr int64_t kAmpleFreeBytes = 16 * kMinFreeBytes;

// A segment channel's newest row while blocks extend it. What the index holds of it
// finds it; what the blocks of a transaction made of it is written by one update before
// the commit, and the row stays for the channel's next blocks. Headers and the next block
// read the row from here instead of from the index.
struct OpenRow {
    BlockRecord block;
    StoredPath path;
    double begin = 0;          // TBEGIN as stored
    double storedDuration = 0; // TQTY as stored
    double duration = 0;       // TQTY once updated
    double tend = 0;           // TEND once updated
    bool extended = false;     // an update waits
    int64_t fileBytes = -1;    // the file's size as the transaction left it; -1 unknown
    int64_t nindex = 0;        // the row's key
};

// A channel's segment size as the space keeper last counted it, grown by the bytes
// written since and less the files it removed.
struct KnownSize {
    int64_t bytes = 0;
};

// What the store remembers while blocks share one transaction: the newest row of each
// segment channel that the blocks extend, the segment size the space keeper last
// counted per channel, and the free space of the data directory.
class TransactionCache {
public:
    // The open row of block's channel (or of key), nullptr without one.
    OpenRow* FindRow(const BlockRecord& block);
    OpenRow* FindRow(const ChannelKey& key);
    // The open row of the chunk's channel when it is the row of the chunk's file.
    const OpenRow* RowOf(const Chunk& chunk) const;
    // Enters row as the open row of its channel (replacing one there); returns it.
    OpenRow& SetRow(OpenRow row);
    // Drops the open row of block's channel.
    void DropRow(const BlockRecord& block);
    // Drops the open row of block's channel when it is the row of path.
    void DropRowOfFile(const BlockRecord& block, const StoredPath& path);
    // Every open row, by channel.
    std::map<ChannelKey, OpenRow>& Rows() { return openRows_; }
    void ClearRows() {
        openRows_.clear();
        extended_.clear();
    }
    // Marks row as one whose update waits for the commit.
    void NoteExtended(const OpenRow& row) { extended_.push_back(row.block.Key()); }
    // Returns the channels of the rows marked since the last call (some perhaps dropped
    // since), and forgets them.
    std::vector<ChannelKey> TakeExtended() { return std::exchange(extended_, {}); }

    // The size last counted for block's channel and creator, nullptr without one.
    const KnownSize* FindSize(const BlockRecord& block) const;
    void SetSize(const BlockRecord& block, KnownSize size);
    void DropSize(const BlockRecord& block);
    // Adds bytes written into the channel's segments to its known size.
    void NoteSegmentGrowth(const BlockRecord& block, int64_t bytes);
    // The free space of dataDir: counted at most once a second while it is ample by far,
    // less what was written since; a backfill writes many chunks a second.
    std::optional<int64_t> FreeBytesOfDataDir(const std::string& dataDir);
    // Forgets every size and the free space (a new connection, or a roll-back of what was
    // written, counts afresh).
    void ForgetSizes();

private:
    // A channel's segments of one creator.
    struct SizeKey {
        ChannelKey channel;
        std::string creator;
        friend auto operator<=>(const SizeKey&, const SizeKey&) = default;
    };
    static SizeKey SizeKeyOf(const BlockRecord& block) { return {block.Key(), block.creator}; }

    // Per segment channel.
    std::map<ChannelKey, OpenRow> openRows_;
    // The channels of the rows whose update waits, so that a commit need not look at all.
    std::vector<ChannelKey> extended_;
    std::map<SizeKey, KnownSize> knownSizes_;
    std::optional<int64_t> freeBytes_;
    std::optional<std::chrono::steady_clock::time_point> freeCountedAt_;
    int64_t writtenSinceFreeCount_ = 0;
};

} // namespace kel
