// DataStore: the headers of the current block's file, rewritten from its index rows.
#include <array>

#include "store/data_fd.h"
#include "store/data_header.h"
#include "store/data_store.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

int DataStore::MakeLoopHeader() {
    if (!dbc_)
        return kStoreDbError;
    const Tables& t = tables_;
    const std::string maxExpr = useTend_ ? t.F("TEND") : t.F("TBEGIN") + "+" + t.F("TQTY");
    const std::string text = "select min(" + t.F("TBEGIN") + ") as minT,max(" + maxExpr +
                             ") as maxT from " + t.Name(TableId::kFilelist) + " where " +
                             t.F("STA") + "=? and " + t.F("CH") + "=? and " + LcodeCondition() +
                             " and " + t.F("CREATER") + "=? and " + t.F("CPATH") + "=?";
    std::vector<SqlValue> values = {SqlValue::Text(station_), SqlValue::Text(channel_)};
    AppendLcode(values);
    values.push_back(SqlValue::Text(creator_));
    values.push_back(SqlValue::Text(RelativePath(FullPath(currentPath_))));
    double minT = 0, maxT = 0;
    {
        const StatementRun run = statements_.Execute(dbc_.get(), text, values);
        if (!SQL_SUCCEEDED(run.Result()))
            return kStoreDbError;
        const SQLHSTMT stmt = run.Handle();
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            return kStoreOk;
        if (SQL_SUCCEEDED(rc)) {
            SQLLEN ind = 0;
            if (!SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_DOUBLE, &minT, 0, &ind)) ||
                ind == SQL_NULL_DATA)
                minT = 0;
            if (!SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_DOUBLE, &maxT, 0, &ind)) ||
                ind == SQL_NULL_DATA)
                maxT = 0;
        }
    }
    std::array<char, kLoopHeaderSize> area;
    if (!FillHeaderArea(area, {minT, maxT - minT, sps_, station_, channel_, lcode_}))
        return kStoreOpenFailed;
    DataFd fd(::open(FullPath(currentPath_).c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd)
        return kStoreOpenFailed;
    WriteAt(fd.get(), area.data(), area.size(), 0);
    return kStoreOk;
}

int DataStore::MakePHHeader(double pendingSeconds) {
    if (!dbc_)
        return kStoreDbError;
    const Tables& t = tables_;
    const std::string text = "select " + t.F("SPS") + "," + t.F("FOFF") + "," + t.F("TBEGIN") +
                             "," + (useTend_ ? t.F("TEND") : t.F("TQTY")) + " from " +
                             t.Name(TableId::kFilelist) + " where " + t.F("STA") + "=? and " +
                             t.F("CH") + "=? and " + LcodeCondition() + " and " + t.F("CREATER") +
                             "=? and " + t.F("CPATH") + "=?";
    std::vector<SqlValue> values = {SqlValue::Text(station_), SqlValue::Text(channel_)};
    AppendLcode(values);
    values.push_back(SqlValue::Text(creator_));
    values.push_back(SqlValue::Text(RelativePath(FullPath(currentPath_))));
    double rowSps = 0, begin = 0, fourth = 0;
    int64_t offset = 0;
    {
        const StatementRun run = statements_.Execute(dbc_.get(), text, values);
        if (!SQL_SUCCEEDED(run.Result()))
            return kStoreDbError;
        const SQLHSTMT stmt = run.Handle();
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            return kStoreOk;
        if (!SQL_SUCCEEDED(rc))
            return kStoreDbError;
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_DOUBLE, &rowSps, 0, &ind)) ||
            !SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_SBIGINT, &offset, 0, &ind)) ||
            !SQL_SUCCEEDED(SQLGetData(stmt, 3, SQL_C_DOUBLE, &begin, 0, &ind)) ||
            !SQL_SUCCEEDED(SQLGetData(stmt, 4, SQL_C_DOUBLE, &fourth, 0, &ind)))
            return kStoreDbError;
    }
    const double span = fourth + pendingSeconds - (useTend_ ? begin : 0.0);
    std::array<char, kSegmentHeaderSize> area;
    const bool fits = FillHeaderArea(area, {begin, span, sps_, station_, channel_, lcode_});
    const std::string full = FullPath(currentPath_);
    DataFd fd(::open(full.c_str(), O_WRONLY | O_CLOEXEC));
    if (LogDebug())
        LogWriteF("MakePHHeader (open %s=%d) : %s", full.c_str(), fd.get(),
                  DurationText(span).c_str());
    if (!fd || !fits)
        return kStoreOpenFailed;
    WriteAt(fd.get(), area.data(), area.size(), 0);
    return kStoreOk;
}

} // namespace kel
