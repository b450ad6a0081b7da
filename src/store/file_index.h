// FileIndex: every statement on the FILELIST rows, and the load dates the rows get.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/channel_key.h"
#include "store/chunk.h"
#include "store/filelist_queries.h"
#include "store/lookup.h"
#include "store/store_result.h"

namespace kel {

class DbSession;

// The index state of a disk-loop file.
struct LoopIndexState {
    int64_t next = kLoopDataOffset; // N: offset after the row
    int64_t foff = kLoopDataOffset; // P: the row's FOFF
    double begin = 0;               // RB
    double duration = 0;            // RQ
    int64_t nindex = 0;             // the row's key
};

// A channel's most recent row.
struct LastSegment {
    StoredPath path;
    double begin = 0;
    double duration = 0;
    int64_t nindex = 0; // the row's key; 0 when not known
};

// A segment row of a channel, as the space keeper counts it.
struct SegmentRow {
    int64_t foff = 0;
    double tqty = 0; // truncated to 4 decimals
    double sps = 0;
    StoredPath cpath;
    double tbegin = 0;
};

// The times of a file's rows: the first begin and the last end.
struct RowSpan {
    double first = 0;
    double last = 0;
};

// What a segment header is made of: the row's begin, and its end (with TEND) or its
// duration (without).
struct HeaderRow {
    double begin = 0;
    double endOrDuration = 0;
};

// The look-ups, insert, updates and deletes of the rows of a chunk's file or channel, the
// size sum of a channel's segments and the rows of a time window.
class FileIndex {
public:
    explicit FileIndex(DbSession& session) : session_(session) {}
    FileIndex(const FileIndex&) = delete;
    FileIndex& operator=(const FileIndex&) = delete;

    // Prepares the named look-ups on the open connection; returns whether they were
    // prepared (Error() set when not).
    bool Prepare();
    // The text of the last failure of a named look-up.
    const std::string& Error() const { return filelist_.Error(); }
    // Whether FILELIST has a TEND column that reads use.
    bool UseTend() const { return useTend_; }
    void SetUseTend(bool useTend) { useTend_ = useTend; }
    // Whether the connection is open.
    bool IsOpen() const;

    // Each returns 0 or a result code of StoreResult, a look-up with its row.
    // The next offset after the chunk's file's most recent row (ties: highest FOFF) and
    // that row; -102 when the file has no row, -101 on a database error.
    Lookup<LoopIndexState> GetLastFOFF(const Chunk& chunk);
    // As GetLastFOFF for the row with the highest FOFF of the file.
    Lookup<LoopIndexState> GetMaxFOFF(const Chunk& chunk);
    // The channel's most recent row in any file; -102 without one (begin and duration
    // 0), -101 on a database error.
    Lookup<LastSegment> GetLastSegment(const BlockRecord& block);
    // Enters the chunk (at most 3600 s) as a row at its offset; -103 on failure.
    StoreResult Insert(const Chunk& chunk);
    // Extends the row nindex that begins at rowBegin and lasts rowDuration as stored by
    // the chunk's duration; -106 when no row matched, -104 on another failure.
    StoreResult Update(const Chunk& chunk, int64_t nindex, double rowBegin, double rowDuration);
    // Sets the duration and end of the row nindex of block's channel, found only while its
    // duration is still rowDuration as stored (a row changed meanwhile is left alone);
    // -106 when no row matched, -104 on another failure.
    StoreResult UpdateRow(const BlockRecord& block, int64_t nindex, double rowDuration,
                          double newDuration, double newEnd);
    // Cuts the row of the chunk's file that reaches past offset from at least a sample
    // below short at offset; changed when it changed a row.
    RowChange TrimRowAt(const Chunk& chunk, int64_t offset);
    // Deletes the rows of the chunk's file whose FOFF lies in [from, to); -105 on failure,
    // changed when rows went (or the driver does not tell).
    RowChange DeleteRange(const Chunk& chunk, int64_t from, int64_t to);
    // Frees the bytes [from, to) of the chunk's file in the index: rows that begin there
    // go, and one that runs on past to keeps its samples from there on (begin and FOFF
    // moved). -101, -104 or -105 on failure; changed as DeleteRange.
    RowChange FreeRange(const Chunk& chunk, int64_t from, int64_t to);
    // Removes the chunk's file's index of the samples from `from` to `to` (data time):
    // rows that begin in that span go, a row that runs into it from before ends at from
    // (rows that reach past both ends are left). Returns 0, -101, -104 or -105.
    StoreResult DropSpan(const Chunk& chunk, double from, double to);

    // The bytes of the channel's segments of its creator as their rows count them;
    // nullopt when the sum cannot be read.
    std::optional<double> SegmentBytes(const BlockRecord& block);
    // The channel's segment rows of its creator, oldest first; nullopt when they cannot
    // be read.
    std::optional<std::vector<SegmentRow>> SegmentsOldestFirst(const BlockRecord& block);
    // Deletes every row of the file path; returns whether the statement ran.
    bool DeleteFileRows(const StoredPath& path);

    // The span of the rows of the chunk's file and creator; kOk (a row that cannot be
    // read gives 0 and 0), kNoRow, or kDbError.
    Lookup<RowSpan> LoopRowSpan(const Chunk& chunk);
    // The row of the chunk's segment file; kOk, kNoRow, or kDbError.
    Lookup<HeaderRow> SegmentHeaderRow(const Chunk& chunk);

    // Returns the channel's rows that reach into (from, to), in time order; nullopt when
    // the rows cannot be read. For the programs that read the data back; the logger
    // itself never runs this statement.
    std::optional<std::vector<FilelistRow>> ReadWindow(std::string_view station,
                                                       std::string_view channel,
                                                       std::string_view locationCode, double from,
                                                       double to);

private:
    // Local time for LDDATE; later than every earlier one of this process and than every
    // LDDATE of the block's channel that the index held when the process first wrote it.
    std::string NextLoadDate(const BlockRecord& block);
    Lookup<LoopIndexState> RunLoopIndexQuery(bool maxFoff, const Chunk& chunk);

    DbSession& session_;
    FilelistQueries filelist_;
    bool useTend_ = true;
    int64_t lastLoadMicros_ = 0;
    // Channels whose newest LDDATE in the index this process has taken into account.
    std::map<ChannelKey, bool> loadDateChecked_;
};

} // namespace kel
