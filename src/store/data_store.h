// DataStore: the one storage object of the process, the face of its parts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/chunk.h"
#include "store/chunk_writer.h"
#include "store/data_files.h"
#include "store/db_session.h"
#include "store/file_index.h"
#include "store/filelist_queries.h"
#include "store/segment_space.h"
#include "store/store_result.h"
#include "store/tables.h"
#include "store/transaction_cache.h"

namespace kel {

// What the flush hands in with the samples of one block.
struct BlockInfo {
    std::string_view station;
    std::string_view channel;
    std::string_view locationCode;
    std::string_view loopPath; // the channel's disk loop; empty for a segment channel
    double beginTime = 0;      // first sample, seconds since 1970
    double endTime = 0;
    std::string_view creator;
    double sampleRate = 0;
    double calib = 0;
    double calper = 0;
    // Leaves the block's statements in a transaction that the caller ends with Commit,
    // so that consecutive blocks share one commit; otherwise the block commits its own.
    bool callerCommits = false;
    // With callerCommits: the segment row the block extends gets its update at the
    // commit, one for all the blocks that extend it until then.
    bool rowsWaitForCommit = false;
};

// The parts: the database session, the file index, the caches of a shared transaction
// and the chunk writer with its segment space keeper. It writes each flushed block into
// its disk loop or hourly segment and into FILELIST. Callers serialise every call (the
// flush holds the process-wide storage lock).
class DataStore {
public:
    DataStore();
    ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // Sets the named option (odbc, user, password, data, use_tend, maxsizebyte,
    // maxsizemb, useseed2kelhack; any case); returns false for another name.
    bool SetOption(std::string_view name, std::string_view value);

    // Opens the connection (a DSN, or a connection string when the ODBC value holds
    // "="), learns the names and prepares the statements; returns whether it worked.
    bool Connect();
    // Returns whether the check statement runs on the connection. False also after
    // several blocks in a row failed on the database, so that the caller rebuilds the
    // connection.
    bool CheckConnection();
    // Releases every statement, the connection and the environment.
    void Disconnect();
    // Creates the indexes of FILELIST that the flush statements need and the database
    // lacks (logged); returns whether none failed.
    bool CreateMissingIndexes();
    // Returns the texts of the statements prepared on the connection now.
    std::vector<std::string> PreparedStatements();
    // Fills the DBMS product name and version; returns 0 or -101.
    StoreResult GetDbmsInfo(std::string& name, std::string& version);
    // Returns whether column of table exists with type name typeName (any case).
    bool CheckColumnType(std::string_view table, std::string_view column,
                         std::string_view typeName);
    // Runs "alter table %s %s column %s %s"; returns whether it succeeded.
    bool AlterColumnType(std::string_view table, std::string_view column, std::string_view typeName,
                         std::string_view verb);

    // The name table of the connection.
    const Tables& GetTables() const { return session_.GetTables(); }
    // Whether FILELIST has a TEND column that reads use.
    bool UseTend() const { return index_.UseTend(); }
    const std::string& DataDir() const { return settings_.dataDir; }
    // The error texts of the FILELIST and SITECHAN statement sets.
    const std::string& FilelistError() const { return index_.Error(); }
    const std::string& SitechanError() const { return sitechan_.Error(); }

    // Block part, set before every block.
    void SetLoopMode(int loopMode) { settings_.loopMode = loopMode; }
    int IsLoopMode() const { return settings_.loopMode; }
    void SetMaxSize(int64_t maxSize) { settings_.maxSize = maxSize; }
    int64_t MaxSize() const { return settings_.maxSize; }
    bool ForceNewSegment() const { return settings_.forceNewSegment; }

    // Writes samples into the disk loop (loop mode) or the channel's segments and
    // indexes them; returns 0, 1 (a segment file could not be removed) or -100..-115.
    StoreResult WriteBlock(std::span<const float> samples, const BlockInfo& block);
    // As WriteBlock for a disk loop, the first chunk at startOffset (> 0: there;
    // 0: after the row with the highest FOFF; < 0: as WriteBlock). Writes nothing and
    // returns 0 when loop mode is off.
    StoreResult WriteBlockAt(std::span<const float> samples, const BlockInfo& block,
                             int64_t startOffset);
    // Copies the newest removal record to out and drops it; returns the number left.
    // The queue must not be empty.
    int PopRemoval(std::span<char, sizeof(RemovalRecord)> out) {
        return writer_.SpaceKeeper().PopRemoval(out);
    }
    size_t RemovalCount() const { return writer_.SpaceKeeper().RemovalCount(); }
    // The file the last block went to: the disk loop, or its last segment in stored form.
    const std::string& CurrentPath() const { return writer_.CurrentPath(); }
    // The errno of the last block's failed file operation; 0 when none failed.
    int FileError() const { return writer_.FileError(); }

    // Commits the statements of every block written with callerCommits since the last
    // Commit, after the updates of the rows waiting for it. Returns false when none of
    // them is stored: a block or a row update failed (the transaction is rolled back, so
    // that a caller who asks for the samples again does not store them twice), the commit
    // failed, or the connection was rebuilt in between (which drops the transaction).
    bool Commit() { return writer_.Commit(); }
    // Whether blocks written with callerCommits wait for Commit.
    bool CommitPending() const { return session_.CommitPending(); }

    // The block record WriteBlock makes of what the flush hands in (SPS truncated to
    // 4 decimals).
    static BlockRecord MakeBlockRecord(const BlockInfo& block);

    // The file index's look-ups and row changes, as FileIndex describes them.
    Lookup<LoopIndexState> GetLastFOFF(const Chunk& chunk);
    Lookup<LoopIndexState> GetMaxFOFF(const Chunk& chunk);
    Lookup<LastSegment> GetLastSegment(const BlockRecord& block);
    StoreResult Insert(const Chunk& chunk);
    StoreResult Update(const Chunk& chunk, int64_t nindex, double rowBegin, double rowDuration);
    StoreResult UpdateRow(const BlockRecord& block, int64_t nindex, double rowDuration,
                          double newDuration, double newEnd);
    RowChange DeleteRange(const Chunk& chunk, int64_t from, int64_t to);
    // Removes the channel's oldest segment files while the size limit or the free space
    // of the data directory asks for it, incomingBytes about to be written; 1 when a file
    // could not be removed, -105 when a statement failed.
    StoreResult KeepSegmentSpace(const BlockRecord& block, int64_t incomingBytes);
    // Returns the SITECHAN sample rate; 0 without a row, -1 on failure.
    double LookupSps(std::string_view station, std::string_view channel,
                     std::string_view locationCode);
    // Returns the SITECHAN coordinates of the channel (all unset without a row);
    // nullopt on failure.
    std::optional<SiteCoordinates> LookupCoordinates(std::string_view station,
                                                     std::string_view channel,
                                                     std::string_view locationCode);

    // Returns the channel's FILELIST rows that reach into (from, to), in time order
    // (TBEGIN, SPS, TQTY, DATATYPE, FOFF, CPATH); nullopt when the rows cannot be read.
    std::optional<std::vector<FilelistRow>> ReadWindow(std::string_view station,
                                                       std::string_view channel,
                                                       std::string_view locationCode, double from,
                                                       double to);

    // Data files and headers of a chunk.
    // Returns 0 when the chunk's file opens for writing, -110 when it does not.
    StoreResult CheckFile(const Chunk& chunk);
    // Writes the disk-loop header from the file's rows; 0 (also when there is no row),
    // -101 on a database error, -107 when the file does not open, -115 when the header
    // was not written whole.
    StoreResult MakeLoopHeader(const Chunk& chunk);
    // Writes the segment header from the file's row; pendingSeconds is the duration of
    // samples already in the file that the row does not cover yet. Returns 0 (also
    // without a row), -101, -107 or -115 as MakeLoopHeader.
    StoreResult MakePHHeader(const Chunk& chunk, double pendingSeconds);
    // How Write2file places a chunk outside a disk loop.
    using SegmentWrite = kel::SegmentWrite;
    // Writes the chunk's samples at its offset (loop mode), or into a new segment file
    // (whose path it sets in the chunk) or appended to the chunk's file; returns 0,
    // -107, -108, -110 or -115.
    StoreResult Write2file(std::span<const float> samples, Chunk& chunk, SegmentWrite mode);
    // Returns path in its full and in its stored form for the data directory.
    FullFilePath FullPath(const StoredPath& path) const;
    StoredPath RelativePath(const FullFilePath& path) const;

private:
    StoreResult PrepareStatements();

    // Connection part.
    std::string odbc_;
    std::string user_;
    std::string password_;
    WriteSettings settings_;
    DbSession session_;
    FileIndex index_{session_};
    SitechanQueries sitechan_;
    // Block part.
    TransactionCache cache_;
    ChunkWriter writer_{session_, index_, cache_, settings_};
};

} // namespace kel
