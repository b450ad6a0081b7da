// DataStore: the FILELIST index of the current block's file and channel.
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
#include "util/log.h"
#include "util/text.h"

namespace kel {

bool DataStore::HasLocationCode() const {
    return !lcode_.empty() && lcode_ != "??";
}

std::string DataStore::LcodeCondition() const {
    const std::string lcode = tables_.F("LCODE");
    if (HasLocationCode())
        return FormatText("%s=?", lcode.c_str());
    return FormatText("(%s='??' or %s is null)", lcode.c_str(), lcode.c_str());
}

void DataStore::AppendLcode(std::vector<SqlValue>& values) const {
    if (HasLocationCode())
        values.push_back(SqlValue::Text(lcode_));
}

int DataStore::RunLoopIndexQuery(bool maxFoff, LoopIndexState& out) {
    const std::string rel = RelativePath(FullPath(currentPath_));
    FilelistRow row;
    int rc;
    if (HasLocationCode()) {
        const std::string_view params[] = {station_, channel_, lcode_, rel};
        rc = filelist_.Run(maxFoff ? FilelistQuery::kMaxFoffLc : FilelistQuery::kLastFoffLc, params,
                           row);
    } else {
        const std::string_view params[] = {station_, channel_, rel};
        rc = filelist_.Run(maxFoff ? FilelistQuery::kMaxFoff : FilelistQuery::kLastFoff, params,
                           row);
    }
    if (rc < 0)
        return kStoreDbError;
    if (rc == 0)
        return kStoreNoRow;
    // Rows come from outside: a count that is no sane number of samples adds one sample.
    double samples = row.sps * row.tqty;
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
    return kStoreOk;
}

int DataStore::GetLastFOFF(LoopIndexState& out) {
    return RunLoopIndexQuery(false, out);
}

int DataStore::GetMaxFOFF(LoopIndexState& out) {
    return RunLoopIndexQuery(true, out);
}

int DataStore::GetLastSegment(LastSegment& out) {
    FilelistRow row;
    int rc;
    if (HasLocationCode()) {
        const std::string_view params[] = {station_, channel_, lcode_};
        rc = filelist_.Run(FilelistQuery::kLastTimeLc, params, row);
    } else {
        const std::string_view params[] = {station_, channel_};
        rc = filelist_.Run(FilelistQuery::kLastTime, params, row);
    }
    if (rc < 0)
        return kStoreDbError;
    out = LastSegment{};
    if (rc == 1) {
        out.path = row.cpath;
        out.begin = row.tbegin;
        out.duration = row.tqty;
    }
    return kStoreOk;
}

namespace {

// Runs a bound statement; with the debug flag, or on failure, logs it with its values.
struct DirectResult {
    SQLRETURN rc = SQL_ERROR;
    SQLLEN rows = -1;
    std::string diagnostic;
};

DirectResult RunDirect(StatementCache& statements, SQLHDBC dbc, std::string_view text,
                       std::span<const SqlValue> values, bool logAlways) {
    DirectResult result;
    const StatementRun run = statements.Execute(dbc, text, values);
    result.rc = run.Result();
    if (SQL_SUCCEEDED(result.rc))
        SQLRowCount(run.Handle(), &result.rows);
    else
        result.diagnostic = run.Diagnostic();
    if (logAlways && result.rc != SQL_NO_DATA && !SQL_SUCCEEDED(result.rc)) {
        LogWrite(StatementForLog(text, values));
        LogWrite(result.diagnostic);
    }
    return result;
}

} // namespace

int DataStore::Insert(int64_t offset) {
    if (!dbc_)
        return kStoreDbError;
    const Tables& t = tables_;
    const double tq = std::min(tqty_, kRowLength);
    const bool withLcode = !lcode_.empty();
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
        SqlValue::Text(station_),
        SqlValue::Real(tbegin_, 4),
        SqlValue::Real(tq, 4),
        SqlValue::Real(sps_, 3),
        SqlValue::Text(RelativePath(FullPath(currentPath_))),
        SqlValue::Text(channel_),
        SqlValue::Text(creator_),
        SqlValue::Timestamp(NextLoadDate()),
        SqlValue::Integer(offset),
        SqlValue::Real(calib_, 2),
        SqlValue::Real(calper_, 2),
        SqlValue::Real(tbegin_ + tq, 4),
    };
    if (withLcode)
        values.push_back(SqlValue::Text(lcode_));
    if (LogDebug())
        LogWrite(StatementForLog(text, values));
    const DirectResult r = RunDirect(statements_, dbc_.get(), text, values, true);
    if (!SQL_SUCCEEDED(r.rc))
        return kStoreInsertFailed;
    if (tqty_ >= kRowLength) {
        tqty_ -= tq;
        tbegin_ += tq;
    }
    return kStoreOk;
}

int DataStore::Update(double rowBegin, double rowDuration, int64_t offset) {
    if (!dbc_)
        return kStoreDbError;
    const Tables& t = tables_;
    const std::string text =
        "update " + t.Name(TableId::kFilelist) + " set " + t.F("TQTY") + "=?," + t.F("LDDATE") +
        "=?," + t.F("TEND") + "=? where " + t.F("STA") + "=? and " + t.F("CH") + "=? and " +
        (HasLocationCode() ? FormatText("(%s=?)", t.F("LCODE").c_str()) : LcodeCondition()) +
        " and " + t.F("TBEGIN") + "=? and " + t.F("TQTY") + "=? and " + t.F("FOFF") + "=?";
    std::vector<SqlValue> values = {
        SqlValue::Real(rowDuration + tqty_, 4),
        SqlValue::Timestamp(NextLoadDate()),
        SqlValue::Real(rowBegin + tqty_ + rowDuration, 4),
        SqlValue::Text(station_),
        SqlValue::Text(channel_),
    };
    AppendLcode(values);
    values.push_back(SqlValue::Real(rowBegin, 4));
    values.push_back(SqlValue::Real(rowDuration, 4));
    values.push_back(SqlValue::Integer(offset));
    if (LogDebug())
        LogWrite(StatementForLog(text, values));
    const DirectResult r = RunDirect(statements_, dbc_.get(), text, values, true);
    if (r.rc == SQL_NO_DATA || (SQL_SUCCEEDED(r.rc) && r.rows == 0)) {
        LogWrite(StatementForLog(text, values));
        LogWrite(r.diagnostic);
        return kStoreNoRowMatched;
    }
    if (!SQL_SUCCEEDED(r.rc))
        return kStoreUpdateFailed;
    return kStoreOk;
}

int DataStore::DeleteRange(int64_t from, int64_t to) {
    if (!dbc_)
        return kStoreDbError;
    const Tables& t = tables_;
    const std::string text = "delete from " + t.Name(TableId::kFilelist) + " where " + t.F("STA") +
                             "=? and " + t.F("CH") + "=? and " + LcodeCondition() + " and " +
                             t.F("CPATH") + "=? and " + t.F("FOFF") + ">=? and " + t.F("FOFF") +
                             "<?";
    std::vector<SqlValue> values = {SqlValue::Text(station_), SqlValue::Text(channel_)};
    AppendLcode(values);
    values.push_back(SqlValue::Text(RelativePath(FullPath(currentPath_))));
    values.push_back(SqlValue::Integer(from));
    values.push_back(SqlValue::Integer(to));
    if (LogDebug())
        LogWrite(StatementForLog(text, values));
    const DirectResult r = RunDirect(statements_, dbc_.get(), text, values, false);
    if (r.rc == SQL_NO_DATA || SQL_SUCCEEDED(r.rc))
        return kStoreOk;
    return kStoreDeleteFailed;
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
    std::string cpath;
};

} // namespace

int DataStore::KeepSegmentSpace(double lastDuration) {
    if (!dbc_)
        return kStoreDbError;
    const Tables& t = tables_;
    const std::string& table = t.Name(TableId::kFilelist);
    const std::string where = " where " + t.F("STA") + "=? and " + t.F("CH") + "=? and " +
                              LcodeCondition() + " and " + t.F("CREATER") + "=? and " +
                              t.F("FOFF") + "=?";
    std::vector<SqlValue> values = {SqlValue::Text(station_), SqlValue::Text(channel_)};
    AppendLcode(values);
    values.push_back(SqlValue::Text(creator_));
    values.push_back(SqlValue::Integer(kSegmentDataOffset));

    const std::string sizeText = "select sum(" + t.F("FOFF") + "+" + t.F("TQTY") + "*" +
                                 t.F("SPS") + "*4) as SIZE from " + table + where;
    double size = 0;
    {
        const StatementRun run = statements_.Execute(dbc_.get(), sizeText, values);
        if (!SQL_SUCCEEDED(run.Result()))
            return kStoreDeleteFailed;
        if (!SQL_SUCCEEDED(SQLFetch(run.Handle())))
            return kStoreDeleteFailed;
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(run.Handle(), 1, SQL_C_DOUBLE, &size, 0, &ind)))
            return kStoreDeleteFailed;
        if (ind == SQL_NULL_DATA)
            size = 0;
    }
    int64_t total = ByteCount(size);
    auto need = [&] { return total + ByteCount(lastDuration * sps_ * 4); };
    // Unknown free space does not by itself remove anything.
    std::optional<int64_t> freeBytes = FreeBytes(dataDir_);
    const bool removalNeeded =
        (freeBytes && *freeBytes < kMinFreeBytes) || (maxSize_ >= 0 && maxSize_ <= need());
    if (!removalNeeded)
        return kStoreOk;

    const std::string listText = "select " + t.F("FOFF") + "," + t.F("TQTY") + "," + t.F("SPS") +
                                 "," + t.F("CPATH") + " from " + table + where + " order by " +
                                 t.F("LDDATE") + "," + t.F("TBEGIN");
    std::vector<SegmentRow> rows;
    {
        const StatementRun run = statements_.Execute(dbc_.get(), listText, values);
        if (!SQL_SUCCEEDED(run.Result()))
            return kStoreDeleteFailed;
        const SQLHSTMT stmt = run.Handle();
        SegmentRow row;
        char cpath[1024];
        SQLLEN ind[4] = {};
        SQLBindCol(stmt, 1, SQL_C_SBIGINT, &row.foff, 0, &ind[0]);
        SQLBindCol(stmt, 2, SQL_C_DOUBLE, &row.tqty, 0, &ind[1]);
        SQLBindCol(stmt, 3, SQL_C_DOUBLE, &row.sps, 0, &ind[2]);
        SQLBindCol(stmt, 4, SQL_C_CHAR, cpath, sizeof(cpath), &ind[3]);
        for (;;) {
            row = SegmentRow{};
            cpath[0] = '\0';
            const SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                return kStoreDeleteFailed;
            row.tqty = std::floor(row.tqty * 10000.0) / 10000.0;
            row.cpath = ind[3] == SQL_NULL_DATA ? std::string() : std::string(cpath);
            rows.push_back(row);
        }
    }

    bool removalFailed = false;
    const std::string deleteText = "delete from " + table + " where " + t.F("CPATH") + "=?";
    for (const SegmentRow& row : rows) {
        const std::string full = FullPath(row.cpath);
        RemovalRecord record{};
        record.time = static_cast<int32_t>(std::time(nullptr));
        std::strncpy(record.path, full.c_str(), sizeof(record.path) - 1);
        // Only files of the data directory are ever deleted; a row that names a file
        // elsewhere is dropped from the index and its file left alone.
        const bool inside = InsideDirectory(dataDir_, full);
        record.result = inside && ::unlink(full.c_str()) == 0 ? 1 : 0;
        if (!inside)
            LogWriteF("KeepSegmentSpace: file (%s) lies outside the data directory, not removed",
                      full.c_str());
        removalFailed = removalFailed || record.result == 0;
        removals_.push_back(record);

        const SqlValue pathValue[] = {SqlValue::Text(row.cpath)};
        if (LogDebug())
            LogWrite(StatementForLog(deleteText, pathValue));
        const DirectResult r = RunDirect(statements_, dbc_.get(), deleteText, pathValue, false);
        if (r.rc != SQL_NO_DATA && !SQL_SUCCEEDED(r.rc))
            return kStoreDeleteFailed;
        total -= row.foff + ByteCount(row.tqty * row.sps * 4);
        freeBytes = FreeBytes(dataDir_);
        const bool goOn =
            (maxSize_ >= 0 && maxSize_ <= need()) || (freeBytes && *freeBytes <= kMinFreeBytes);
        if (!goOn)
            break;
    }
    return removalFailed ? kStoreRemovalFailed : kStoreOk;
}

double DataStore::LookupSps(std::string_view station, std::string_view channel,
                            std::string_view locationCode) {
    if (!dbc_)
        return -1;
    const Tables& t = tables_;
    const bool hasLc = !locationCode.empty() && locationCode != "??";
    const std::string lcode = t.S("LCODE");
    const std::string text =
        "select " + t.S("SPS") + " from " + t.Name(TableId::kSitechan) + " where " + t.S("STA") +
        "=? and " + t.S("CHAN") + "=? and " +
        (hasLc ? FormatText("%s=?", lcode.c_str())
               : FormatText("(%s='??' or %s is null)", lcode.c_str(), lcode.c_str()));
    std::vector<SqlValue> values = {SqlValue::Text(station), SqlValue::Text(channel)};
    if (hasLc)
        values.push_back(SqlValue::Text(locationCode));
    OdbcHandle stmt;
    if (!SQL_SUCCEEDED(ExecuteBound(dbc_.get(), stmt, text, values)))
        return -1;
    const SQLRETURN rc = SQLFetch(stmt.get());
    if (rc == SQL_NO_DATA)
        return 0;
    if (!SQL_SUCCEEDED(rc))
        return -1;
    double sps = 0;
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt.get(), 1, SQL_C_DOUBLE, &sps, 0, &ind)))
        return -1;
    return ind == SQL_NULL_DATA ? 0 : sps;
}

} // namespace kel
