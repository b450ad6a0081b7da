#include "store/filelist_queries.h"

#include <algorithm>
#include <cstring>

#include "util/text.h"

namespace kel {

namespace {

// Returns the context "[name] phrase" and the handle's first diagnostic.
std::string ContextError(const char* name, std::string_view phrase, const OdbcHandle& stmt) {
    std::string text = FormatText("[%s] ", name) + std::string(phrase);
    const std::string diag = FirstDiagnostic(stmt);
    if (!diag.empty())
        text += " : " + diag;
    return text;
}

// Allocates, prepares and binds one statement to the parameter buffers; returns
// false with error set (and the handle released) at the first failing step.
bool PrepareOne(SQLHDBC dbc, PreparedQuery& q, char* buffers, size_t bufferSize, SQLLEN* indicators,
                std::string& error) {
    if (!q.stmt.Allocate(SQL_HANDLE_STMT, dbc)) {
        error = FormatText("[%s] Statement handle allocation error", q.bindName);
        q.stmt.Reset();
        return false;
    }
    if (!SQL_SUCCEEDED(SQLPrepare(q.stmt.get(), (SQLCHAR*)q.text.c_str(), SQL_NTS))) {
        error = ContextError(q.bindName, "Prepare statement error", q.stmt);
        q.stmt.Reset();
        return false;
    }
    for (int i = 0; i < q.params; ++i) {
        char* buffer = buffers + i * bufferSize;
        if (!SQL_SUCCEEDED(SQLBindParameter(
                q.stmt.get(), static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                SQL_VARCHAR, bufferSize - 1, 0, buffer, bufferSize, &indicators[i]))) {
            error = ContextError(q.bindName, FormatText("Bind parameter_%d error", i + 1), q.stmt);
            q.stmt.Reset();
            return false;
        }
    }
    return true;
}

} // namespace

int FilelistQueries::Prepare(SQLHDBC dbc, const Tables& t) {
    Release();
    const std::string foff = t.F("FOFF"), sps = t.F("SPS"), tbegin = t.F("TBEGIN"),
                      tqty = t.F("TQTY"), datatype = t.F("DATATYPE"), sta = t.F("STA"),
                      ch = t.F("CH"), lcode = t.F("LCODE"), cpath = t.F("CPATH"),
                      lddate = t.F("LDDATE");
    const std::string& table = t.Name(TableId::kFilelist);
    auto set = [this](FilelistQuery which, const char* bindName, const char* runName,
                      std::string text, int params) {
        PreparedQuery& q = queries_[static_cast<size_t>(which)];
        q.bindName = bindName;
        q.runName = runName;
        q.text = std::move(text);
        q.params = params;
    };
    set(FilelistQuery::kLastFoff, "bind_sel_last_foff", "select_last_foff",
        FormatText("select %s,%s,%s,%s,%s from %s where %s=? and %s=? and (%s='??' or %s is null) "
                   "and %s=? order by %s desc,%s desc",
                   foff.c_str(), sps.c_str(), tbegin.c_str(), tqty.c_str(), datatype.c_str(),
                   table.c_str(), sta.c_str(), ch.c_str(), lcode.c_str(), lcode.c_str(),
                   cpath.c_str(), lddate.c_str(), foff.c_str()),
        3);
    set(FilelistQuery::kLastFoffLc, "bind_sel_last_foff_lc", "select_last_foff_lc",
        FormatText("select %s,%s,%s,%s,%s from %s where %s=? and %s=? and %s=? and %s=? order by "
                   "%s desc,%s desc",
                   foff.c_str(), sps.c_str(), tbegin.c_str(), tqty.c_str(), datatype.c_str(),
                   table.c_str(), sta.c_str(), ch.c_str(), lcode.c_str(), cpath.c_str(),
                   lddate.c_str(), foff.c_str()),
        4);
    set(FilelistQuery::kMaxFoff, "bind_sel_max_foff", "select_max_foff",
        FormatText("select %s,%s,%s,%s from %s where %s=? and %s=? and (%s='??' or %s is null) and "
                   "%s=? order by %s desc",
                   foff.c_str(), sps.c_str(), tqty.c_str(), datatype.c_str(), table.c_str(),
                   sta.c_str(), ch.c_str(), lcode.c_str(), lcode.c_str(), cpath.c_str(),
                   foff.c_str()),
        3);
    set(FilelistQuery::kMaxFoffLc, "bind_sel_max_foff_lc", "select_max_foff_lc",
        FormatText("select %s,%s,%s,%s from %s where %s=? and %s=? and %s=? and %s=? order by %s "
                   "desc",
                   foff.c_str(), sps.c_str(), tqty.c_str(), datatype.c_str(), table.c_str(),
                   sta.c_str(), ch.c_str(), lcode.c_str(), cpath.c_str(), foff.c_str()),
        4);
    set(FilelistQuery::kLastTime, "bind_sel_last_time", "select_last_time",
        FormatText("select %s,%s,%s from %s where %s=? and %s=? and (%s='??' or %s is null) order "
                   "by %s desc,%s desc",
                   cpath.c_str(), tbegin.c_str(), tqty.c_str(), table.c_str(), sta.c_str(),
                   ch.c_str(), lcode.c_str(), lcode.c_str(), lddate.c_str(), tbegin.c_str()),
        2);
    set(FilelistQuery::kLastTimeLc, "bind_sel_last_time_lc", "select_last_time_lc",
        FormatText("select %s,%s,%s from %s where %s=? and %s=? and %s=? order by %s desc,%s desc",
                   cpath.c_str(), tbegin.c_str(), tqty.c_str(), table.c_str(), sta.c_str(),
                   ch.c_str(), lcode.c_str(), lddate.c_str(), tbegin.c_str()),
        3);
    for (PreparedQuery& q : queries_) {
        if (!PrepareOne(dbc, q, &params_[0][0], sizeof(params_[0]), indicators_, error_))
            return -101;
    }
    return 0;
}

void FilelistQueries::Release() {
    for (PreparedQuery& q : queries_)
        q.stmt.Reset();
}

int FilelistQueries::Run(FilelistQuery which, std::span<const std::string_view> params,
                         FilelistRow& row) {
    PreparedQuery& q = queries_[static_cast<size_t>(which)];
    row = FilelistRow{};
    if (!q.stmt) {
        error_ = FormatText("[%s] Execute statement error", q.runName);
        return -1;
    }
    const size_t count = std::min<size_t>(params.size(), static_cast<size_t>(q.params));
    for (size_t i = 0; i < count; ++i) {
        const size_t n = std::min(params[i].size(), sizeof(params_[i]) - 1);
        std::memcpy(params_[i], params[i].data(), n);
        params_[i][n] = '\0';
        indicators_[i] = SQL_NTS;
    }
    auto fail = [&](std::string phrase) {
        error_ = FormatText("[%s] ", q.runName) + phrase;
        q.stmt.Reset();
        return -1;
    };
    if (!SQL_SUCCEEDED(SQLExecute(q.stmt.get())))
        return fail("Execute statement error");
    SQLHSTMT s = q.stmt.get();
    SQLLEN ind[5] = {};
    char cpath[1024] = {};
    int column = 0;
    auto bind = [&](SQLSMALLINT type, SQLPOINTER target, SQLLEN size) {
        ++column;
        return SQL_SUCCEEDED(
            SQLBindCol(s, static_cast<SQLUSMALLINT>(column), type, target, size, &ind[column - 1]));
    };
    bool ok = true;
    switch (which) {
    case FilelistQuery::kLastFoff:
    case FilelistQuery::kLastFoffLc:
        ok = bind(SQL_C_SBIGINT, &row.foff, 0) && bind(SQL_C_DOUBLE, &row.sps, 0) &&
             bind(SQL_C_DOUBLE, &row.tbegin, 0) && bind(SQL_C_DOUBLE, &row.tqty, 0) &&
             bind(SQL_C_SLONG, &row.datatype, 0);
        break;
    case FilelistQuery::kMaxFoff:
    case FilelistQuery::kMaxFoffLc:
        ok = bind(SQL_C_SBIGINT, &row.foff, 0) && bind(SQL_C_DOUBLE, &row.sps, 0) &&
             bind(SQL_C_DOUBLE, &row.tqty, 0) && bind(SQL_C_SLONG, &row.datatype, 0);
        break;
    case FilelistQuery::kLastTime:
    case FilelistQuery::kLastTimeLc:
        ok = bind(SQL_C_CHAR, cpath, sizeof(cpath)) && bind(SQL_C_DOUBLE, &row.tbegin, 0) &&
             bind(SQL_C_DOUBLE, &row.tqty, 0);
        break;
    }
    if (!ok) {
        SQLFreeStmt(s, SQL_CLOSE);
        return fail(FormatText("Bind Col_%d error", column));
    }
    const SQLRETURN rc = SQLFetch(s);
    // The columns point into this frame; unbind them before it ends.
    SQLFreeStmt(s, SQL_UNBIND);
    if (rc == SQL_NO_DATA) {
        SQLFreeStmt(s, SQL_CLOSE);
        row = FilelistRow{};
        return 0;
    }
    if (!SQL_SUCCEEDED(rc)) {
        SQLFreeStmt(s, SQL_CLOSE);
        return fail("Fetch data error");
    }
    SQLFreeStmt(s, SQL_CLOSE);
    // A null column leaves its zeroed target as it was.
    row.cpath = cpath;
    return 1;
}

int SitechanQueries::Prepare(SQLHDBC dbc, const Tables& t) {
    Release();
    const std::string sps = t.S("SPS"), sta = t.S("STA"), chan = t.S("CHAN"), lcode = t.S("LCODE");
    const std::string& table = t.Name(TableId::kSitechan);
    queries_[0].bindName = "bind_sel_sps";
    queries_[0].runName = "select_sps";
    queries_[0].text =
        FormatText("select %s from %s where %s=? and %s=? and (%s='??' or %s is null)", sps.c_str(),
                   table.c_str(), sta.c_str(), chan.c_str(), lcode.c_str(), lcode.c_str());
    queries_[0].params = 2;
    queries_[1].bindName = "bind_sel_sps_lc";
    queries_[1].runName = "select_sps_lc";
    queries_[1].text = FormatText("select %s from %s where %s=? and %s=? and %s=?", sps.c_str(),
                                  table.c_str(), sta.c_str(), chan.c_str(), lcode.c_str());
    queries_[1].params = 3;
    for (PreparedQuery& q : queries_) {
        if (!PrepareOne(dbc, q, &params_[0][0], sizeof(params_[0]), indicators_, error_))
            return -101;
    }
    return 0;
}

void SitechanQueries::Release() {
    for (PreparedQuery& q : queries_)
        q.stmt.Reset();
}

} // namespace kel
