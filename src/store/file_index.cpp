// DataStore: the FILELIST index of a chunk's file and channel.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/free_space.h"
#include "store/data_store.h"
#include "store/db_connection.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

std::string DataStore::LcodeCondition(const BlockRecord& block) const {
    const std::string lcode = tables_.F("LCODE");
    if (block.HasLocationCode())
        return FormatText("%s=?", lcode.c_str());
    return FormatText("(%s='??' or %s is null)", lcode.c_str(), lcode.c_str());
}

void DataStore::AppendLcode(const BlockRecord& block, std::vector<SqlValue>& values) const {
    if (block.HasLocationCode())
        values.push_back(SqlValue::Text(block.lcode));
}

StatementRun DataStore::RunLogged(const std::string& text, std::span<const SqlValue> values,
                                  bool logFailure) {
    if (LogDebug())
        LogWrite(StatementForLog(text, values));
    StatementRun run = db_->Run(text, values);
    if (logFailure && !run.Ran()) {
        LogWrite(StatementForLog(text, values));
        LogWrite(run.Diagnostic());
    }
    return run;
}

StoreResult DataStore::RunLoopIndexQuery(bool maxFoff, const Chunk& chunk, LoopIndexState& out) {
    if (!db_->IsOpen())
        return StoreResult::kDbError;
    const BlockRecord& block = chunk.block;
    FilelistRow row;
    int rc;
    if (block.HasLocationCode()) {
        const SqlValue params[] = {SqlValue::Text(block.station), SqlValue::Text(block.channel),
                                   SqlValue::Text(block.lcode), SqlValue::Text(chunk.path.text)};
        rc = filelist_.Run(*db_, maxFoff ? FilelistQuery::kMaxFoffLc : FilelistQuery::kLastFoffLc,
                           params, row);
    } else {
        const SqlValue params[] = {SqlValue::Text(block.station), SqlValue::Text(block.channel),
                                   SqlValue::Text(chunk.path.text)};
        rc = filelist_.Run(*db_, maxFoff ? FilelistQuery::kMaxFoff : FilelistQuery::kLastFoff,
                           params, row);
    }
    if (rc < 0)
        return StoreResult::kDbError;
    if (rc == 0)
        return StoreResult::kNoRow;
    // The row's samples were written at the block's rate when its SPS is that rate
    // rounded (3 decimals): counted with the rounded rate, a long row looks samples
    // short of its real end.
    const double rate = std::fabs(row.sps - block.sps) <= 0.0005 + 1e-9 ? block.sps : row.sps;
    // Rows come from outside: a count that is no sane number of samples adds one sample.
    double samples = rate * row.tqty;
    if (!std::isfinite(samples) || samples < 0 || samples > 1e15)
        samples = 0;
    const int64_t added = 4 * static_cast<int64_t>(std::ceil(samples + 0.5));
    // An offset at the very end of the range has no next one: the ring turns there.
    out.next = row.foff > INT64_MAX - added ? INT64_MAX : row.foff + added;
    out.foff = row.foff;
    out.begin = row.tbegin;
    out.duration = row.tqty;
    if (!maxFoff && LogDebug()) {
        LogWrite("GetLastFOFF: nRealFOFF = foff + nDataLen*sps*round(dRecTQty, 4)");
        LogWrite("GetLastFOFF: nRealFOFF, foff, delt, nDataLen, sps, dRecTQty, round(dRecTQty, 4)");
        LogWriteF("GetLastFOFF: %lld , %lld, %lld, %d, %.4f, %.4f, %.4f",
                  static_cast<long long>(out.next), static_cast<long long>(row.foff),
                  static_cast<long long>(added), 4, row.sps, row.tqty,
                  std::floor(row.tqty * 10000.0) / 10000.0);
    }
    return StoreResult::kOk;
}

StoreResult DataStore::GetLastFOFF(const Chunk& chunk, LoopIndexState& out) {
    return RunLoopIndexQuery(false, chunk, out);
}

StoreResult DataStore::GetMaxFOFF(const Chunk& chunk, LoopIndexState& out) {
    return RunLoopIndexQuery(true, chunk, out);
}

StoreResult DataStore::GetLastSegment(const BlockRecord& block, LastSegment& out) {
    if (!db_->IsOpen())
        return StoreResult::kDbError;
    FilelistRow row;
    int rc;
    if (block.HasLocationCode()) {
        const SqlValue params[] = {SqlValue::Text(block.station), SqlValue::Text(block.channel),
                                   SqlValue::Text(block.lcode)};
        rc = filelist_.Run(*db_, FilelistQuery::kLastTimeLc, params, row);
    } else {
        const SqlValue params[] = {SqlValue::Text(block.station), SqlValue::Text(block.channel)};
        rc = filelist_.Run(*db_, FilelistQuery::kLastTime, params, row);
    }
    if (rc < 0)
        return StoreResult::kDbError;
    out = LastSegment{};
    if (rc == 1) {
        out.path = row.cpath;
        out.begin = row.tbegin;
        out.duration = row.tqty;
    }
    return StoreResult::kOk;
}

StoreResult DataStore::Insert(const Chunk& chunk) {
    if (!db_->IsOpen())
        return StoreResult::kDbError;
    const BlockRecord& block = chunk.block;
    const Tables& t = tables_;
    const double tq = std::min(chunk.duration, kRowLength);
    const bool withLcode = !block.lcode.empty();
    std::string text = "insert into ";
    text += t.Name(TableId::kFilelist);
    char separator = '(';
    for (const char* column : {"STA", "TBEGIN", "TQTY", "SPS", "GAIN", "CPATH", "DATATYPE", "CH",
                               "CREATER", "LDDATE", "FOFF", "CALIB", "CALPER", "TEND", "LCODE"}) {
        if (!withLcode && std::string_view(column) == "LCODE")
            break;
        text.push_back(separator);
        text += t.F(column);
        separator = ',';
    }
    text += withLcode ? ") values(?,?,?,?,1,?,3,?,?,?,?,?,?,?,?)"
                      : ") values(?,?,?,?,1,?,3,?,?,?,?,?,?,?)";
    std::vector<SqlValue> values = {
        SqlValue::Text(block.station),   SqlValue::Real(chunk.begin, 4),
        SqlValue::Real(tq, 4),           SqlValue::Real(block.sps, 3),
        SqlValue::Text(chunk.path.text), SqlValue::Text(block.channel),
        SqlValue::Text(block.creator),   SqlValue::Timestamp(NextLoadDate(block)),
        SqlValue::Integer(chunk.offset), SqlValue::Real(block.calib, 2),
        SqlValue::Real(block.calper, 2), SqlValue::Real(chunk.begin + tq, 4),
    };
    if (withLcode)
        values.push_back(SqlValue::Text(block.lcode));
    return RunLogged(text, values, true).Ran() ? StoreResult::kOk : StoreResult::kInsertFailed;
}

namespace {

// The statement that sets a row's duration, found by its printed begin, duration and
// offset in its file: rows alike in all but their file are different rows.
std::string RowDurationText(const Tables& t, const std::string& lcodeCondition,
                            bool hasLocationCode) {
    return "update " + t.Name(TableId::kFilelist) + " set " + t.F("TQTY") + "=?," + t.F("LDDATE") +
           "=?," + t.F("TEND") + "=? where " + t.F("STA") + "=? and " + t.F("CH") + "=? and " +
           (hasLocationCode ? "(" + lcodeCondition + ")" : lcodeCondition) + " and " +
           t.F("TBEGIN") + "=? and " + t.F("TQTY") + "=? and " + t.F("FOFF") + "=? and " +
           t.F("CPATH") + "=?";
}

} // namespace

StoreResult DataStore::Update(const Chunk& chunk, double rowBegin, double rowDuration,
                              int64_t rowOffset) {
    return UpdateRow(chunk.block, chunk.path, rowBegin, rowDuration, rowOffset,
                     rowDuration + chunk.duration, rowBegin + chunk.duration + rowDuration);
}

StoreResult DataStore::UpdateRow(const BlockRecord& block, const StoredPath& path, double rowBegin,
                                 double rowDuration, int64_t rowOffset, double newDuration,
                                 double newEnd) {
    if (!db_->IsOpen())
        return StoreResult::kDbError;
    const std::string text =
        RowDurationText(tables_, LcodeCondition(block), block.HasLocationCode());
    std::vector<SqlValue> values = {
        SqlValue::Real(newDuration, 4), SqlValue::Timestamp(NextLoadDate(block)),
        SqlValue::Real(newEnd, 4),      SqlValue::Text(block.station),
        SqlValue::Text(block.channel),
    };
    AppendLcode(block, values);
    values.push_back(SqlValue::Real(rowBegin, 4));
    values.push_back(SqlValue::Real(rowDuration, 4));
    values.push_back(SqlValue::Integer(rowOffset));
    values.push_back(SqlValue::Text(path.text));
    const StatementRun run = RunLogged(text, values, true);
    if (run.Result() == SQL_NO_DATA || (run.Ran() && run.RowCount() == 0)) {
        LogWrite(StatementForLog(text, values));
        LogWrite(run.Diagnostic());
        return StoreResult::kNoRowMatched;
    }
    return run.Ran() ? StoreResult::kOk : StoreResult::kUpdateFailed;
}

StoreResult DataStore::TrimRowAt(const Chunk& chunk, int64_t offset, bool& changed) {
    // The row of the chunk's file that begins before offset and reaches past it keeps
    // only its samples before offset; one left with none goes.
    LoopIndexState row;
    const BlockRecord& block = chunk.block;
    const Tables& t = tables_;
    const std::string text = "select " + t.F("FOFF") + "," + t.F("TBEGIN") + "," + t.F("TQTY") +
                             "," + t.F("SPS") + " from " + t.Name(TableId::kFilelist) + " where " +
                             t.F("STA") + "=? and " + t.F("CH") + "=? and " +
                             LcodeCondition(block) + " and " + t.F("CPATH") + "=? and " +
                             t.F("FOFF") + "<? order by " + t.F("FOFF") + " desc";
    std::vector<SqlValue> values = {SqlValue::Text(block.station), SqlValue::Text(block.channel)};
    AppendLcode(block, values);
    values.push_back(SqlValue::Text(chunk.path.text));
    values.push_back(SqlValue::Integer(offset));
    double sps = 0;
    {
        StatementRun run = RunLogged(text, values, false);
        if (!run.Ran())
            return StoreResult::kDbError;
        const SQLRETURN rc = run.Fetch();
        if (rc == SQL_NO_DATA)
            return StoreResult::kOk;
        if (!SQL_SUCCEEDED(rc) || !run.Int64(1, row.foff) || !run.Double(2, row.begin) ||
            !run.Double(3, row.duration) || !run.Double(4, sps))
            return StoreResult::kDbError;
    }
    const double rate = std::fabs(sps - block.sps) <= 0.0005 + 1e-9 ? block.sps : sps;
    const int64_t samples = std::llround(row.duration * rate);
    const int64_t kept = (offset - row.foff) / 4;
    if (!(rate > 0) || samples <= kept)
        return StoreResult::kOk;
    if (kept <= 0)
        return DeleteRange(chunk, row.foff, row.foff + 1, &changed);
    const double keptDuration = static_cast<double>(kept) / rate;
    const std::string update =
        RowDurationText(tables_, LcodeCondition(block), block.HasLocationCode());
    std::vector<SqlValue> updateValues = {
        SqlValue::Real(keptDuration, 4),
        SqlValue::Timestamp(NextLoadDate(block)),
        SqlValue::Real(row.begin + keptDuration, 4),
        SqlValue::Text(block.station),
        SqlValue::Text(block.channel),
    };
    AppendLcode(block, updateValues);
    updateValues.push_back(SqlValue::Real(row.begin, 4));
    updateValues.push_back(SqlValue::Real(row.duration, 4));
    updateValues.push_back(SqlValue::Integer(row.foff));
    updateValues.push_back(SqlValue::Text(chunk.path.text));
    changed = true;
    return RunLogged(update, updateValues, true).Ran() ? StoreResult::kOk
                                                       : StoreResult::kUpdateFailed;
}

StoreResult DataStore::DeleteRange(const Chunk& chunk, int64_t from, int64_t to, bool* removed) {
    if (!db_->IsOpen())
        return StoreResult::kDbError;
    const BlockRecord& block = chunk.block;
    const Tables& t = tables_;
    const std::string text = "delete from " + t.Name(TableId::kFilelist) + " where " + t.F("STA") +
                             "=? and " + t.F("CH") + "=? and " + LcodeCondition(block) + " and " +
                             t.F("CPATH") + "=? and " + t.F("FOFF") + ">=? and " + t.F("FOFF") +
                             "<?";
    std::vector<SqlValue> values = {SqlValue::Text(block.station), SqlValue::Text(block.channel)};
    AppendLcode(block, values);
    values.push_back(SqlValue::Text(chunk.path.text));
    values.push_back(SqlValue::Integer(from));
    values.push_back(SqlValue::Integer(to));
    const StatementRun run = RunLogged(text, values, false);
    if (!run.Ran())
        return StoreResult::kDeleteFailed;
    // A driver that does not tell the count may have removed rows.
    if (removed != nullptr && run.Result() != SQL_NO_DATA && run.RowCount() != 0)
        *removed = true;
    return StoreResult::kOk;
}

namespace {

// True when path lies inside directory dir (both resolved, symbolic links followed).
bool InsideDirectory(const std::string& dir, const std::string& path) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::weakly_canonical(dir, ec);
    if (ec)
        return false;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return false;
    auto b = base.begin();
    auto p = target.begin();
    for (; b != base.end(); ++b, ++p) {
        if (b->empty())
            continue;
        if (p == target.end() || *p != *b)
            return false;
    }
    return p != target.end();
}

// A byte count from database values; 0 for values that are no sane count.
int64_t ByteCount(double bytes) {
    return std::isfinite(bytes) && std::fabs(bytes) < 1e18 ? static_cast<int64_t>(bytes) : 0;
}

struct SegmentRow {
    int64_t foff = 0;
    double tqty = 0;
    double sps = 0;
    StoredPath cpath;
};

} // namespace

StoreResult DataStore::KeepSegmentSpace(const BlockRecord& block, double lastDuration) {
    if (!db_->IsOpen())
        return StoreResult::kDbError;
    const Tables& t = tables_;
    const std::string& table = t.Name(TableId::kFilelist);
    const std::string where = " where " + t.F("STA") + "=? and " + t.F("CH") + "=? and " +
                              LcodeCondition(block) + " and " + t.F("CREATER") + "=? and " +
                              t.F("FOFF") + "=?";
    std::vector<SqlValue> values = {SqlValue::Text(block.station), SqlValue::Text(block.channel)};
    AppendLcode(block, values);
    values.push_back(SqlValue::Text(block.creator));
    values.push_back(SqlValue::Integer(kSegmentDataOffset));

    // Unknown free space does not by itself remove anything.
    std::optional<int64_t> freeBytes = FreeBytesOfDataDir();
    const auto key = std::make_tuple(block.station, block.channel, block.lcode, block.creator);
    const auto now = std::chrono::steady_clock::now();
    const int64_t lastBytes = ByteCount(lastDuration * block.sps * 4);
    // Far below the size limit and with ample free space, the size counted at most a
    // minute ago plus what was written since stands in for the sum query, so that a
    // backfill does not count the channel's rows at every chunk.
    if (const auto known = knownSizes_.find(key);
        known != knownSizes_.end() && now - known->second.countedAt < kSizeRecount &&
        (!freeBytes || *freeBytes >= kAmpleFreeBytes) &&
        (maxSize_ < 0 || 2 * (known->second.bytes + lastBytes) < maxSize_))
        return StoreResult::kOk;

    // The sum counts what the index holds: a row update waiting for the commit goes in
    // first.
    const auto open = openRows_.find(std::make_tuple(block.station, block.channel, block.lcode));
    if (open != openRows_.end()) {
        const StoreResult update = WriteOpenRow(open->second);
        if (update != StoreResult::kOk && update != StoreResult::kNoRowMatched)
            return StoreResult::kDeleteFailed;
    }
    const std::string sizeText = "select sum(" + t.F("FOFF") + "+" + t.F("TQTY") + "*" +
                                 t.F("SPS") + "*4) as SIZE from " + table + where;
    double size = 0;
    {
        StatementRun run = db_->Run(sizeText, values);
        if (!run.Ran() || !SQL_SUCCEEDED(run.Fetch()) || !run.Double(1, size))
            return StoreResult::kDeleteFailed;
    }
    int64_t total = ByteCount(size);
    knownSizes_[key] = KnownSize{total, now};
    auto need = [&] { return total + lastBytes; };
    const bool removalNeeded =
        (freeBytes && *freeBytes < kMinFreeBytes) || (maxSize_ >= 0 && maxSize_ <= need());
    if (!removalNeeded)
        return StoreResult::kOk;

    const std::string listText = "select " + t.F("FOFF") + "," + t.F("TQTY") + "," + t.F("SPS") +
                                 "," + t.F("CPATH") + " from " + table + where + " order by " +
                                 t.F("LDDATE") + "," + t.F("TBEGIN");
    std::vector<SegmentRow> rows;
    {
        StatementRun run = db_->Run(listText, values);
        if (!run.Ran())
            return StoreResult::kDeleteFailed;
        for (;;) {
            const SQLRETURN rc = run.Fetch();
            if (rc == SQL_NO_DATA)
                break;
            SegmentRow row;
            if (!SQL_SUCCEEDED(rc) || !run.Int64(1, row.foff) || !run.Double(2, row.tqty) ||
                !run.Double(3, row.sps) || !run.Text(4, row.cpath.text))
                return StoreResult::kDeleteFailed;
            row.tqty = std::floor(row.tqty * 10000.0) / 10000.0;
            rows.push_back(std::move(row));
        }
    }

    // Counted again at the next chunk, after the removals.
    knownSizes_.erase(key);
    bool removalFailed = false;
    const std::string deleteText = "delete from " + table + " where " + t.F("CPATH") + "=?";
    for (const SegmentRow& row : rows) {
        // The file's rows go first, and for good: a process killed before the file is
        // removed leaves a file that no row names, never a row that names a file which
        // is gone or which a later segment of the same name replaces.
        const SqlValue pathValue[] = {SqlValue::Text(row.cpath.text)};
        if (!RunLogged(deleteText, pathValue, false).Ran() || !CommitSoFar())
            return StoreResult::kDeleteFailed;
        // The channel's newest row may be among them: it is no longer there to extend.
        const auto removedOpen =
            openRows_.find(std::make_tuple(block.station, block.channel, block.lcode));
        if (removedOpen != openRows_.end() && removedOpen->second.path.text == row.cpath.text)
            openRows_.erase(removedOpen);
        const FullFilePath full = FullPath(row.cpath);
        RemovalRecord record{};
        record.time = static_cast<int32_t>(std::time(nullptr));
        std::strncpy(record.path, full.text.c_str(), sizeof(record.path) - 1);
        // Only files of the data directory are ever deleted; a row that names a file
        // elsewhere is dropped from the index and its file left alone.
        const bool inside = InsideDirectory(dataDir_, full.text);
        record.result = inside && ::unlink(full.text.c_str()) == 0 ? 1 : 0;
        files_.Forget(full);
        if (!inside)
            LogWriteF("KeepSegmentSpace: file (%s) lies outside the data directory, not removed",
                      full.text.c_str());
        removalFailed = removalFailed || record.result == 0;
        removals_.push_back(record);
        total -= row.foff + ByteCount(row.tqty * row.sps * 4);
        freeBytes = FreeBytes(dataDir_);
        const bool goOn =
            (maxSize_ >= 0 && maxSize_ <= need()) || (freeBytes && *freeBytes <= kMinFreeBytes);
        if (!goOn)
            break;
    }
    return removalFailed ? StoreResult::kRemovalFailed : StoreResult::kOk;
}

std::optional<int64_t> DataStore::FreeBytesOfDataDir() {
    const auto now = std::chrono::steady_clock::now();
    if (freeBytes_ && freeCountedAt_ && now - *freeCountedAt_ < std::chrono::seconds(1) &&
        *freeBytes_ - writtenSinceFreeCount_ >= 2 * kAmpleFreeBytes)
        return *freeBytes_ - writtenSinceFreeCount_;
    freeBytes_ = FreeBytes(dataDir_);
    freeCountedAt_ = now;
    writtenSinceFreeCount_ = 0;
    return freeBytes_;
}

void DataStore::NoteSegmentGrowth(const BlockRecord& block, int64_t bytes) {
    writtenSinceFreeCount_ += bytes;
    const auto known =
        knownSizes_.find(std::make_tuple(block.station, block.channel, block.lcode, block.creator));
    if (known != knownSizes_.end())
        known->second.bytes += bytes;
}

double DataStore::LookupSps(std::string_view station, std::string_view channel,
                            std::string_view locationCode) {
    if (!db_->IsOpen())
        return -1;
    const bool hasLc = !locationCode.empty() && locationCode != "??";
    std::vector<SqlValue> values = {SqlValue::Text(station), SqlValue::Text(channel)};
    if (hasLc)
        values.push_back(SqlValue::Text(locationCode));
    StatementRun run = db_->Run(sitechan_.Text(hasLc), values);
    if (!run.Ran())
        return -1;
    const SQLRETURN rc = run.Fetch();
    if (rc == SQL_NO_DATA)
        return 0;
    double sps = 0;
    if (!SQL_SUCCEEDED(rc) || !run.Double(1, sps))
        return -1;
    return sps;
}

} // namespace kel
