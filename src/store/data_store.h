// DataStore: the one storage object of the process. It holds the database connection
// with its prepared statements and name table, the block being written, and writes
// each flushed block into its disk loop or hourly segment and into FILELIST.
// Callers serialise every call (the flush holds the process-wide storage lock).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/bound_statement.h"
#include "store/filelist_queries.h"
#include "store/odbc_handle.h"
#include "store/statement_cache.h"
#include "store/tables.h"

namespace kel {

// Result codes of the storage operations.
inline constexpr int kStoreOk = 0;
inline constexpr int kStoreRemovalFailed = 1;
inline constexpr int kStoreNoConnection = -100;
inline constexpr int kStoreDbError = -101;
inline constexpr int kStoreNoRow = -102;
inline constexpr int kStoreInsertFailed = -103;
inline constexpr int kStoreUpdateFailed = -104;
inline constexpr int kStoreDeleteFailed = -105;
inline constexpr int kStoreNoRowMatched = -106;
inline constexpr int kStoreOpenFailed = -107;
inline constexpr int kStoreException = -108;
inline constexpr int kStoreNoLoopFile = -110;
inline constexpr int kStoreCountMismatch = -111;
inline constexpr int kStoreBadTimes = -112;
inline constexpr int kStoreUnknownOption = -113;
inline constexpr int kStoreShortWrite = -115;

inline constexpr int64_t kLoopDataOffset = 1024;
inline constexpr int64_t kSegmentDataOffset = 512;
inline constexpr double kRowLength = 3600.0;
inline constexpr int64_t kMinFreeBytes = 10485760;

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
    std::string path;
    double begin = 0;
    double duration = 0;
};

class DataStore {
public:
    DataStore();
    ~DataStore();
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;

    // Sets the named option (odbc, user, password, data, use_tend, maxsizebyte,
    // maxsizemb, useseed2kelhack; any case); returns 0, or -113 for another name.
    int SetOption(std::string_view name, std::string_view value);

    // Opens the connection (a DSN, or a connection string when the ODBC value holds
    // "="), learns the names and prepares the statements; returns whether it worked.
    bool Connect();
    // Returns whether the check statement runs on the connection.
    bool CheckConnection();
    // Releases every statement, the connection and the environment.
    void Disconnect();
    // Fills the DBMS product name and version; returns 0 or -101.
    int GetDbmsInfo(std::string& name, std::string& version);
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
    int WriteBlock(std::span<const float> samples, const BlockInfo& block);
    // As WriteBlock for a disk loop, the first chunk at startOffset (> 0: there;
    // 0: after the row with the highest FOFF; < 0: as WriteBlock). Writes nothing and
    // returns 0 when loop mode is off.
    int WriteBlockAt(std::span<const float> samples, const BlockInfo& block, int64_t startOffset);
    // Copies the newest removal record to out and drops it; returns the number left.
    // The queue must not be empty.
    int PopRemoval(std::span<char, sizeof(RemovalRecord)> out);
    size_t RemovalCount() const { return removals_.size(); }

    // The current block as WriteBlock stores it (fields, SPS, TQTY = count / SPS,
    // current path made full); used by the steps below.
    void SetBlock(std::span<const float> samples, const BlockInfo& block);
    // The file of the current block: full while writing, stored form after a new
    // segment's row was entered.
    const std::string& CurrentPath() const { return currentPath_; }

    // File index of the current block. Each returns 0 or a result code above.
    // The next offset after the file's most recent row (ties: highest FOFF) and that
    // row; -102 when the file has no row, -101 on a database error.
    int GetLastFOFF(LoopIndexState& out);
    // As GetLastFOFF for the row with the highest FOFF of the file.
    int GetMaxFOFF(LoopIndexState& out);
    // The channel's most recent row in any file (begin and duration 0 without one);
    // -101 on a database error.
    int GetLastSegment(LastSegment& out);
    // Enters the current chunk (at most 3600 s) as a row at offset; -103 on failure.
    int Insert(int64_t offset);
    // Extends the row (rowBegin, rowDuration, offset) by the current duration; -106
    // when no row matched, -104 on another failure.
    int Update(double rowBegin, double rowDuration, int64_t offset);
    // Deletes the file's rows whose FOFF lies in [from, to); -105 on failure.
    int DeleteRange(int64_t from, int64_t to);
    // Removes the channel's oldest segment files while the size limit or the free space
    // of the data directory asks for it; 1 when a file could not be removed, -105 when
    // a statement failed.
    int KeepSegmentSpace(double lastDuration);
    // Returns the SITECHAN sample rate; 0 without a row, -1 on failure.
    double LookupSps(std::string_view station, std::string_view channel,
                     std::string_view locationCode);

    // Data files and headers of the current block.
    // Returns 0 when the current path opens for writing, -110 when it does not.
    int CheckFile();
    // Writes the disk-loop header from the file's rows; 0 (also when there is no row),
    // -101 on a database error, -107 when the file does not open.
    int MakeLoopHeader();
    // Writes the segment header from the file's row; pendingSeconds is the duration of
    // samples already in the file that the row does not cover yet. Returns 0 (also
    // without a row), -101 or -107 as MakeLoopHeader.
    int MakePHHeader(double pendingSeconds);
    // Writes samples at offset (loop mode), or into a new segment (offset != 0) or
    // appended to appendPath (offset 0); returns 0, -107, -108, -110 or -115.
    int Write2file(std::span<const float> samples, int64_t offset, std::string_view appendPath);
    // Returns path in its full and in its stored form for the data directory.
    std::string FullPath(std::string_view path) const;
    std::string RelativePath(std::string_view path) const;

private:
    int PrepareStatements();
    int WriteLoop(std::span<const float> samples, int64_t startOffset);
    int WriteLoopChunk(std::span<const float> chunk, bool first, int64_t startOffset);
    int WriteSegmentChunk(std::span<const float> chunk, bool& removalFailed);
    // The location-code condition and its values for direct statements.
    bool HasLocationCode() const;
    std::string LcodeCondition() const;
    void AppendLcode(std::vector<SqlValue>& values) const;
    // Local time for LDDATE; later than every earlier one of this process.
    std::string NextLoadDate();
    int RunLoopIndexQuery(bool maxFoff, LoopIndexState& out);

    // Block part.
    std::string station_;
    std::string channel_;
    std::string lcode_;
    std::string currentPath_;
    std::string creator_;
    double tbegin_ = 0;
    double tqty_ = 0;
    double tend_ = 0;
    double sps_ = 20.0;
    double calib_ = 0;
    double calper_ = 0;
    bool useTend_ = true;
    std::string dataDir_;
    int loopMode_ = 1;
    int64_t maxSize_ = 104857600;
    bool forceNewSegment_ = false;
    std::vector<RemovalRecord> removals_;
    int64_t lastLoadMicros_ = 0;

    // Connection part.
    std::string odbc_;
    std::string user_;
    std::string password_;
    OdbcHandle env_;
    OdbcHandle dbc_;
    OdbcHandle check_;
    OdbcHandle readLc_;
    OdbcHandle read_;
    FilelistQueries filelist_;
    SitechanQueries sitechan_;
    // After dbc_, so that its statements go before the connection does.
    StatementCache statements_;
    Tables tables_;
};

} // namespace kel
