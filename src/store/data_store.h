// DataStore: the one storage object of the process. It holds the database connection
// with its prepared statements and name table, the block being written, and writes
// each flushed block into its disk loop or hourly segment and into FILELIST.
// Callers serialise every call (the flush holds the process-wide storage lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "store/block_files.h"
#include "store/chunk.h"
#include "store/data_files.h"
#include "store/filelist_queries.h"
#include "store/store_result.h"
#include "store/tables.h"

namespace kel {

inline constexpr int64_t kLoopDataOffset = 1024;
inline constexpr int64_t kSegmentDataOffset = 512;
inline constexpr double kRowLength = 3600.0;
inline constexpr int64_t kMinFreeBytes = 10485760;
// Free space above which the space keeper may take a channel's size as last counted, and
// how long it may do so before it counts again.
inline constexpr int64_t kAmpleFreeBytes = 16 * kMinFreeBytes;
inline constexpr std::chrono::seconds kSizeRecount{60};
// Blocks in a row that may fail on the database before the connection is rebuilt.
inline constexpr int kFailedBlocksBeforeReconnect = 3;

#pragma pack(push, 1)
// One segment file removed by the space keeper.
struct RemovalRecord {
    int32_t time;    // seconds since 1970
    char path[1024]; // full path, zero-terminated
    uint8_t result;  // 1 removed, 0 could not be removed
};
#pragma pack(pop)
static_assert(sizeof(RemovalRecord) == 1029);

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

// The index state of a disk-loop file.
struct LoopIndexState {
    int64_t next = kLoopDataOffset; // N: offset after the row
    int64_t foff = kLoopDataOffset; // P: the row's FOFF
    double begin = 0;               // RB
    double duration = 0;            // RQ
};

// A channel's most recent row.
struct LastSegment {
    StoredPath path;
    double begin = 0;
    double duration = 0;
};

class DbConnection;
class StatementRun;
struct SqlValue;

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
    // How long a connection that checked well (or just opened) counts as checked for the
    // next block.
    static constexpr std::chrono::seconds kCheckStillValid{1};
    // Fills the DBMS product name and version; returns 0 or -101.
    StoreResult GetDbmsInfo(std::string& name, std::string& version);
    // Returns whether column of table exists with type name typeName (any case).
    bool CheckColumnType(std::string_view table, std::string_view column,
                         std::string_view typeName);
    // Runs "alter table %s %s column %s %s"; returns whether it succeeded.
    bool AlterColumnType(std::string_view table, std::string_view column, std::string_view typeName,
                         std::string_view verb);

    // The name table of the connection.
    const Tables& GetTables() const { return tables_; }
    // Whether FILELIST has a TEND column that reads use.
    bool UseTend() const { return useTend_; }
    const std::string& DataDir() const { return dataDir_; }
    // The error texts of the FILELIST and SITECHAN statement sets.
    const std::string& FilelistError() const { return filelist_.Error(); }
    const std::string& SitechanError() const { return sitechan_.Error(); }

    // Block part, set before every block.
    void SetLoopMode(int loopMode) { loopMode_ = loopMode; }
    int IsLoopMode() const { return loopMode_; }
    void SetMaxSize(int64_t maxSize) { maxSize_ = maxSize; }
    int64_t MaxSize() const { return maxSize_; }
    bool ForceNewSegment() const { return forceNewSegment_; }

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
    int PopRemoval(std::span<char, sizeof(RemovalRecord)> out);
    size_t RemovalCount() const { return removals_.size(); }
    // The file the last block went to: the disk loop, or its last segment in stored form.
    const std::string& CurrentPath() const { return currentPath_; }

    // Commits the statements of every block written with callerCommits since the last
    // Commit, after the updates of the rows waiting for it. Returns false when none of
    // them is stored: a block or a row update failed (the transaction is rolled back, so
    // that a caller who asks for the samples again does not store them twice), the commit
    // failed, or the connection was rebuilt in between (which drops the transaction).
    bool Commit();
    // Whether blocks written with callerCommits wait for Commit.
    bool CommitPending() const { return transactionOpen_ || transactionLost_; }

    // The block record WriteBlock makes of what the flush hands in (SPS truncated to
    // 4 decimals).
    static BlockRecord MakeBlockRecord(const BlockInfo& block);

    // File index. Each returns 0 or a result code above.
    // The next offset after the chunk's file's most recent row (ties: highest FOFF) and
    // that row; -102 when the file has no row, -101 on a database error.
    StoreResult GetLastFOFF(const Chunk& chunk, LoopIndexState& out);
    // As GetLastFOFF for the row with the highest FOFF of the file.
    StoreResult GetMaxFOFF(const Chunk& chunk, LoopIndexState& out);
    // The channel's most recent row in any file (begin and duration 0 without one);
    // -101 on a database error.
    StoreResult GetLastSegment(const BlockRecord& block, LastSegment& out);
    // Enters the chunk (at most 3600 s) as a row at its offset; -103 on failure.
    StoreResult Insert(const Chunk& chunk);
    // Extends the row (rowBegin, rowDuration, rowOffset) by the chunk's duration; -106
    // when no row matched, -104 on another failure.
    StoreResult Update(const Chunk& chunk, double rowBegin, double rowDuration, int64_t rowOffset);
    // Sets the duration and end of the row of block in path found by its begin, duration
    // and offset as stored; -106 when no row matched, -104 on another failure.
    StoreResult UpdateRow(const BlockRecord& block, const StoredPath& path, double rowBegin,
                          double rowDuration, int64_t rowOffset, double newDuration, double newEnd);
    // Deletes the rows of the chunk's file whose FOFF lies in [from, to); -105 on failure.
    // Sets *removed when rows went (or the driver does not tell).
    StoreResult DeleteRange(const Chunk& chunk, int64_t from, int64_t to, bool* removed = nullptr);
    // Removes the channel's oldest segment files while the size limit or the free space
    // of the data directory asks for it; 1 when a file could not be removed, -105 when
    // a statement failed.
    StoreResult KeepSegmentSpace(const BlockRecord& block, double lastDuration);
    // Returns the SITECHAN sample rate; 0 without a row, -1 on failure.
    double LookupSps(std::string_view station, std::string_view channel,
                     std::string_view locationCode);

    // Fills rows with the channel's FILELIST rows that reach into (from, to), in time
    // order (TBEGIN, SPS, TQTY, DATATYPE, FOFF, CPATH); returns 0, or -101 when the
    // rows cannot be read.
    StoreResult ReadWindow(std::string_view station, std::string_view channel,
                           std::string_view locationCode, double from, double to,
                           std::vector<FilelistRow>& rows);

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
    enum class SegmentWrite { kNew, kAppend };
    // Writes the chunk's samples at its offset (loop mode), or into a new segment file
    // (whose path it sets in the chunk) or appended to the chunk's file; returns 0,
    // -107, -108, -110 or -115.
    StoreResult Write2file(std::span<const float> samples, Chunk& chunk, SegmentWrite mode);
    // Returns path in its full and in its stored form for the data directory.
    FullFilePath FullPath(const StoredPath& path) const;
    StoredPath RelativePath(const FullFilePath& path) const;

private:
    StoreResult PrepareStatements();
    // CheckConnection, unless the caller has just checked (within kCheckStillValid and
    // before no other block).
    bool CheckConnectionForBlock();
    // Commits what ran so far inside the open transaction, which goes on. A commit that
    // fails is rolled back, and the blocks waiting for Commit count as lost.
    bool CommitSoFar();
    StoreResult WriteLoop(std::span<const float> samples, const BlockRecord& block, double begin,
                          double end, double duration, const std::string& loopPath,
                          int64_t startOffset, bool callerCommits, bool rowsWait);
    StoreResult WriteLoopChunk(std::span<const float> samples, Chunk& chunk, bool first,
                               int64_t startOffset);
    StoreResult WriteSegmentChunk(std::span<const float> samples, Chunk& chunk, bool& removalFailed,
                                  bool rowWaits);
    // Cuts the row of the chunk's file that reaches past offset from below short at
    // offset; sets changed when it changed or removed a row.
    StoreResult TrimRowAt(const Chunk& chunk, int64_t offset, bool& changed);
    // The location-code condition and its values for direct statements.
    std::string LcodeCondition(const BlockRecord& block) const;
    void AppendLcode(const BlockRecord& block, std::vector<SqlValue>& values) const;
    // Local time for LDDATE; later than every earlier one of this process and than every
    // LDDATE of the block's channel that the index held when the process first wrote it.
    std::string NextLoadDate(const BlockRecord& block);
    StoreResult RunLoopIndexQuery(bool maxFoff, const Chunk& chunk, LoopIndexState& out);
    // Runs a statement of an index operation; with the debug flag, or on failure when
    // logFailure is set, logs it with its values.
    StatementRun RunLogged(const std::string& text, std::span<const SqlValue> values,
                           bool logFailure);
    // Logs a header write that failed (a result other than 0).
    void ReportHeader(const char* name, const Chunk& chunk, StoreResult result);

    // Closes the files a call opened, unless a block write goes on around it.
    struct FileUse {
        explicit FileUse(DataStore& s) : store(s) {}
        ~FileUse() {
            if (!store.inBlock_ && !store.filesWaitForCommit_)
                store.files_.CloseAll();
        }
        DataStore& store;
    };

    // Block part.
    BlockFiles files_;
    bool inBlock_ = false;
    // The files of blocks whose rows wait for the commit stay open until it.
    bool filesWaitForCommit_ = false;
    // The rows the current block extends wait for the commit, and so do their headers.
    bool rowsWaitInBlock_ = false;
    // Closes the files kept open for the commit.
    void CloseWaitingFiles();
    std::string currentPath_;
    bool useTend_ = true;
    std::string dataDir_;
    int loopMode_ = 1;
    int64_t maxSize_ = 104857600;
    bool forceNewSegment_ = false;
    std::vector<RemovalRecord> removals_;
    int64_t lastLoadMicros_ = 0;
    // Channels whose newest LDDATE in the index this process has taken into account.
    std::map<std::tuple<std::string, std::string, std::string>, bool> loadDateChecked_;
    // Blocks in a row that ended on a database error.
    int failedBlocks_ = 0;
    // A transaction of callerCommits blocks is open; one was dropped by a reconnect or
    // rolled back after a failure.
    bool transactionOpen_ = false;
    bool transactionLost_ = false;
    // Drops the open transaction with its waiting rows; the next Commit reports it lost.
    void RollBack();
    // Per segment channel (station, channel, location code): its newest row while blocks
    // of the open transaction extend it. What the index holds of it finds it; what the
    // blocks made of it is written by one update before the commit. Headers and the next
    // block read the row from here instead of from the index.
    struct OpenRow {
        BlockRecord block;
        StoredPath path;
        double begin = 0;          // TBEGIN as stored
        double storedDuration = 0; // TQTY as stored
        double duration = 0;       // TQTY once updated
        double tend = 0;           // TEND once updated
        bool extended = false;     // an update waits
        int64_t fileBytes = -1;    // the file's size as the transaction left it; -1 unknown
    };
    std::map<std::tuple<std::string, std::string, std::string>, OpenRow> openRows_;
    // The open row of the chunk's channel when it is the row of the chunk's file.
    const OpenRow* OpenRowOf(const Chunk& chunk) const;
    // Runs the waiting update of row (nothing when none waits); 0, -104 or -106 as Update.
    StoreResult WriteOpenRow(OpenRow& row);
    // When the check statement last ran well (or the connection opened), unless a block
    // has taken it since: a flush checks just before its block, which need not check again.
    std::optional<std::chrono::steady_clock::time_point> checkedAt_;
    // When the check statement last ran well.
    std::optional<std::chrono::steady_clock::time_point> checkedWellAt_;
    // Per channel and creator: the segment size the space keeper last counted, grown by
    // the bytes written since, and when it was counted.
    struct KnownSize {
        int64_t bytes = 0;
        std::chrono::steady_clock::time_point countedAt;
    };
    std::map<std::tuple<std::string, std::string, std::string, std::string>, KnownSize> knownSizes_;
    // Adds bytes written into the channel's segments to its known size.
    void NoteSegmentGrowth(const BlockRecord& block, int64_t bytes);
    // The free space of the data directory: counted at most once a second while it is
    // ample by far, less what was written since; a backfill writes many chunks a second.
    std::optional<int64_t> FreeBytesOfDataDir();
    std::optional<int64_t> freeBytes_;
    std::optional<std::chrono::steady_clock::time_point> freeCountedAt_;
    int64_t writtenSinceFreeCount_ = 0;

    // Connection part.
    std::string odbc_;
    std::string user_;
    std::string password_;
    std::unique_ptr<DbConnection> db_;
    FilelistQueries filelist_;
    SitechanQueries sitechan_;
    Tables tables_;
};

} // namespace kel
