// ChunkWriter: a block's chunks into their files and rows, with headers and the commit.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "store/block_files.h"
#include "store/chunk.h"
#include "store/segment_space.h"
#include "store/store_result.h"

namespace kel {

class DbSession;
class FileIndex;
class TransactionCache;
struct OpenRow;

// Where and how blocks are written; the store's options and the block part the caller
// sets before every block.
struct WriteSettings {
    std::string dataDir;
    int loopMode = 1;
    int64_t maxSize = 104857600;
    bool forceNewSegment = false;
};

// How Write2file places a chunk outside a disk loop.
enum class SegmentWrite { kNew, kAppend };

// Cuts a block into chunks of at most one row length, writes each into the disk loop
// or the channel's hourly segments with its header, indexes it, and ends the transaction
// the blocks share.
class ChunkWriter {
public:
    ChunkWriter(DbSession& session, FileIndex& index, TransactionCache& cache,
                const WriteSettings& settings)
        : session_(session), index_(index), cache_(cache), settings_(settings) {}
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // Writes the samples of block (begin to end, duration as counted) into the disk loop
    // at loopPath (loop mode) or the channel's segments, chunk by chunk; returns 0, 1 (a
    // segment file could not be removed) or -100..-115. startOffset places the first
    // loop chunk (> 0: there; 0: after the row with the highest FOFF; < 0: after the
    // file's most recent row).
    StoreResult WriteChunks(std::span<const float> samples, const BlockRecord& block, double begin,
                            double end, double duration, const std::string& loopPath,
                            int64_t startOffset, bool callerCommits, bool rowsWait);

    // Commits the blocks written with callerCommits since the last Commit, after the
    // updates of the rows waiting for it; returns false when none of them is stored.
    bool Commit();
    // Drops the open transaction with its waiting rows; the next Commit reports it lost.
    void RollBack();
    // Commits what ran so far inside the open transaction, which goes on, after the
    // updates of the rows waiting for it. A commit that fails is rolled back, and the
    // blocks waiting for Commit count as lost; returns whether it committed.
    bool CommitSoFar();
    // Closes the files kept open for the commit.
    void CloseWaitingFiles();
    // Runs the waiting update of row (nothing when none waits); 0, -104 or -106 as Update.
    StoreResult WriteOpenRow(OpenRow& row);

    // Returns 0 when the chunk's file opens for writing, -110 when it does not.
    StoreResult CheckFile(const Chunk& chunk);
    // The errno of the last block's failed file operation; 0 when none failed.
    int FileError() const { return fileError_; }
    // Writes the disk-loop header from the file's rows; 0 (also when there is no row),
    // -101 on a database error, -107 when the file does not open, -115 when the header
    // was not written whole.
    StoreResult MakeLoopHeader(const Chunk& chunk);
    // Writes the segment header from the file's row; pendingSeconds is the duration of
    // samples already in the file that the row does not cover yet. Returns 0 (also
    // without a row), -101, -107 or -115 as MakeLoopHeader.
    StoreResult MakePHHeader(const Chunk& chunk, double pendingSeconds);
    // Writes the chunk's samples at its offset (loop mode), or into a new segment file
    // (whose path it sets in the chunk) or appended to the chunk's file; returns 0,
    // -107, -108, -110 or -115.
    StoreResult Write2file(std::span<const float> samples, Chunk& chunk, SegmentWrite mode);

    // Returns path in its full and in its stored form for the data directory.
    FullFilePath FullPath(const StoredPath& path) const;
    StoredPath RelativePath(const FullFilePath& path) const;
    // The file the last block went to: the disk loop, or its last segment in stored form.
    const std::string& CurrentPath() const { return currentPath_; }
    // Closes the descriptor of a file that was removed.
    void ForgetFile(const FullFilePath& path) { files_.Forget(path); }
    SegmentSpaceKeeper& SpaceKeeper() { return keeper_; }
    const SegmentSpaceKeeper& SpaceKeeper() const { return keeper_; }

private:
    // Writes the first samples of the chunk into the disk loop, as many as fit before the
    // ring's end (their count in taken).
    StoreResult WriteLoopChunk(std::span<const float> samples, Chunk& chunk, bool first,
                               int64_t startOffset, size_t& taken);
    // Removes from the index of loopFile the samples of the current block (from begin on)
    // that a commit inside the block stored.
    void DropCommittedLoopRows(const BlockRecord& block, const StoredPath& loopFile, double begin);
    // Returns 0 when the disk-loop file of the chunk opens for writing and holds at least
    // rowsEnd bytes (its size then in fileBytes), -110 when it does not open, -113 when it
    // is shorter.
    StoreResult CheckLoopFile(const Chunk& chunk, int64_t rowsEnd, int64_t& fileBytes);
    StoreResult WriteSegmentChunk(std::span<const float> samples, Chunk& chunk, bool& removalFailed,
                                  bool rowWaits);
    // Returns whether the file of a row may be written: it lies inside the data directory,
    // links resolved, and is no link itself. A refused file is logged once.
    bool WritableDataFile(const StoredPath& path);
    // Closes and deletes a segment file that no committed row names.
    void RemoveUnindexedFile(const FullFilePath& file);
    // Logs a header write that failed (a result other than 0).
    void ReportHeader(const char* name, const Chunk& chunk, StoreResult result);

    // Closes the files a call opened, unless a block write goes on around it.
    struct FileUse {
        explicit FileUse(ChunkWriter& w) : writer(w) {}
        ~FileUse() {
            if (!writer.inBlock_ && !writer.filesWaitForCommit_)
                writer.files_.CloseAll();
        }
        ChunkWriter& writer;
    };

    DbSession& session_;
    FileIndex& index_;
    TransactionCache& cache_;
    const WriteSettings& settings_;
    SegmentSpaceKeeper keeper_{*this, index_, cache_, settings_};
    BlockFiles files_;
    bool inBlock_ = false;
    // The files of blocks whose rows wait for the commit stay open until it.
    bool filesWaitForCommit_ = false;
    // The rows the current block extends wait for the commit, and so do their headers.
    bool rowsWaitInBlock_ = false;
    std::string currentPath_;
    int fileError_ = 0;
    // The end (data time) of the current block's loop chunks whose rows are written, and
    // of those a commit inside the block stored; 0 when none.
    double loopRowsEnd_ = 0;
    double committedLoopRowsEnd_ = 0;
    // The segment files created since the last commit, whose rows a roll-back drops.
    std::vector<FullFilePath> createdSinceCommit_;
    // The files of rows refused so far, each logged once.
    std::set<std::string> refusedPaths_;
};

} // namespace kel
