#include "store/filelist_queries.h"

#include <utility>

#include "store/db_connection.h"
#include "util/text.h"

namespace kel {

namespace {

// Prepares q on db; returns false with error set to "[name] phrase" and the driver's
// first diagnostic.
bool PrepareOne(DbConnection& db, const NamedQuery& q, std::string& error) {
    std::string diagnostic;
    if (db.Prepare(q.text, diagnostic))
        return true;
    error = FormatText("[%s] Prepare statement error", q.bindName);
    if (!diagnostic.empty())
        error += " : " + diagnostic;
    return false;
}

} // namespace

bool FilelistQueries::Prepare(DbConnection& db, const Tables& t) {
    const std::string foff = t.F("FOFF"), sps = t.F("SPS"), tbegin = t.F("TBEGIN"),
                      tqty = t.F("TQTY"), datatype = t.F("DATATYPE"), sta = t.F("STA"),
                      ch = t.F("CH"), lcode = t.F("LCODE"), cpath = t.F("CPATH"),
                      lddate = t.F("LDDATE"), nindex = t.F("NINDEX");
    const std::string& table = t.Name(TableId::kFilelist);
    auto set = [this](FilelistQuery which, const char* bindName, const char* runName,
                      std::string text) {
        queries_[static_cast<size_t>(which)] = {bindName, runName, std::move(text)};
    };
    set(FilelistQuery::kLastFoff, "bind_sel_last_foff", "select_last_foff",
        FormatText(
            "select %s,%s,%s,%s,%s,%s from %s where %s=? and %s=? and (%s='??' or %s is null) "
            "and %s=? order by %s desc,%s desc limit 1",
            foff.c_str(), sps.c_str(), tbegin.c_str(), tqty.c_str(), datatype.c_str(),
            nindex.c_str(), table.c_str(), sta.c_str(), ch.c_str(), lcode.c_str(), lcode.c_str(),
            cpath.c_str(), lddate.c_str(), foff.c_str()));
    set(FilelistQuery::kLastFoffLc, "bind_sel_last_foff_lc", "select_last_foff_lc",
        FormatText(
            "select %s,%s,%s,%s,%s,%s from %s where %s=? and %s=? and %s=? and %s=? order by "
            "%s desc,%s desc limit 1",
            foff.c_str(), sps.c_str(), tbegin.c_str(), tqty.c_str(), datatype.c_str(),
            nindex.c_str(), table.c_str(), sta.c_str(), ch.c_str(), lcode.c_str(), cpath.c_str(),
            lddate.c_str(), foff.c_str()));
    set(FilelistQuery::kMaxFoff, "bind_sel_max_foff", "select_max_foff",
        FormatText(
            "select %s,%s,%s,%s,%s from %s where %s=? and %s=? and (%s='??' or %s is null) and "
            "%s=? order by %s desc limit 1",
            foff.c_str(), sps.c_str(), tqty.c_str(), datatype.c_str(), nindex.c_str(),
            table.c_str(), sta.c_str(), ch.c_str(), lcode.c_str(), lcode.c_str(), cpath.c_str(),
            foff.c_str()));
    set(FilelistQuery::kMaxFoffLc, "bind_sel_max_foff_lc", "select_max_foff_lc",
        FormatText(
            "select %s,%s,%s,%s,%s from %s where %s=? and %s=? and %s=? and %s=? order by %s "
            "desc limit 1",
            foff.c_str(), sps.c_str(), tqty.c_str(), datatype.c_str(), nindex.c_str(),
            table.c_str(), sta.c_str(), ch.c_str(), lcode.c_str(), cpath.c_str(), foff.c_str()));
    set(FilelistQuery::kLastTime, "bind_sel_last_time", "select_last_time",
        FormatText(
            "select %s,%s,%s,%s from %s where %s=? and %s=? and (%s='??' or %s is null) order "
            "by %s desc,%s desc limit 1",
            cpath.c_str(), tbegin.c_str(), tqty.c_str(), nindex.c_str(), table.c_str(), sta.c_str(),
            ch.c_str(), lcode.c_str(), lcode.c_str(), lddate.c_str(), tbegin.c_str()));
    set(FilelistQuery::kLastTimeLc, "bind_sel_last_time_lc", "select_last_time_lc",
        FormatText("select %s,%s,%s,%s from %s where %s=? and %s=? and %s=? order by %s desc,%s "
                   "desc limit 1",
                   cpath.c_str(), tbegin.c_str(), tqty.c_str(), nindex.c_str(), table.c_str(),
                   sta.c_str(), ch.c_str(), lcode.c_str(), lddate.c_str(), tbegin.c_str()));
    for (const NamedQuery& q : queries_) {
        if (!PrepareOne(db, q, error_))
            return false;
    }
    return true;
}

Lookup<FilelistRow> FilelistQueries::Run(DbConnection& db, FilelistQuery which,
                                         std::span<const SqlValue> params) {
    const NamedQuery& q = queries_[static_cast<size_t>(which)];
    FilelistRow row;
    int column = 0;
    bool ok = true;
    {
        StatementRun run = db.Run(q.text, params);
        if (!run.Ran()) {
            error_ = FormatText("[%s] Execute statement error", q.runName);
            return {StoreResult::kDbError};
        }
        const Fetched fetched = run.FetchOne();
        if (fetched == Fetched::kNoRow)
            return {StoreResult::kNoRow};
        if (fetched == Fetched::kFailed) {
            ok = false;
        } else {
            auto next = [&column] { return ++column; };
            int64_t datatype = 0;
            switch (which) {
            case FilelistQuery::kLastFoff:
            case FilelistQuery::kLastFoffLc:
                ok = run.Int64(next(), row.foff) && run.Double(next(), row.sps) &&
                     run.Double(next(), row.tbegin) && run.Double(next(), row.tqty) &&
                     run.Int64(next(), datatype) && run.Int64(next(), row.nindex);
                break;
            case FilelistQuery::kMaxFoff:
            case FilelistQuery::kMaxFoffLc:
                ok = run.Int64(next(), row.foff) && run.Double(next(), row.sps) &&
                     run.Double(next(), row.tqty) && run.Int64(next(), datatype) &&
                     run.Int64(next(), row.nindex);
                break;
            case FilelistQuery::kLastTime:
            case FilelistQuery::kLastTimeLc:
                ok = run.Text(next(), row.cpath.text) && run.Double(next(), row.tbegin) &&
                     run.Double(next(), row.tqty) && run.Int64(next(), row.nindex);
                break;
            }
            row.datatype = static_cast<int32_t>(datatype);
        }
    }
    if (ok)
        return {StoreResult::kOk, std::move(row)};
    error_ = column == 0 ? FormatText("[%s] Fetch data error", q.runName)
                         : FormatText("[%s] Bind Col_%d error", q.runName, column);
    // A statement whose results could not be read is prepared afresh next time.
    db.Forget(q.text);
    return {StoreResult::kDbError};
}

bool SitechanQueries::Prepare(DbConnection& db, const Tables& t) {
    const std::string sps = t.S("SPS"), sta = t.S("STA"), chan = t.S("CHAN"), lcode = t.S("LCODE");
    const std::string& table = t.Name(TableId::kSitechan);
    queries_[0].bindName = "bind_sel_sps";
    queries_[0].runName = "select_sps";
    queries_[0].text =
        FormatText("select %s from %s where %s=? and %s=? and (%s='??' or %s is null)", sps.c_str(),
                   table.c_str(), sta.c_str(), chan.c_str(), lcode.c_str(), lcode.c_str());
    queries_[1].bindName = "bind_sel_sps_lc";
    queries_[1].runName = "select_sps_lc";
    queries_[1].text = FormatText("select %s from %s where %s=? and %s=? and %s=?", sps.c_str(),
                                  table.c_str(), sta.c_str(), chan.c_str(), lcode.c_str());
    for (const NamedQuery& q : queries_) {
        if (!PrepareOne(db, q, error_))
            return false;
    }
    return true;
}

} // namespace kel
