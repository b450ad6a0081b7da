// The rows of one channel that reach into a time window, for the programs that read the
// data back; the logger itself never runs this statement.
#include "store/data_store.h"
#include "store/db_connection.h"
#include "util/text.h"

namespace kel {

StoreResult DataStore::ReadWindow(std::string_view station, std::string_view channel,
                                  std::string_view locationCode, double from, double to,
                                  std::vector<FilelistRow>& rows) {
    rows.clear();
    if (!db_->IsOpen())
        return StoreResult::kDbError;
    const Tables& t = tables_;
    const std::string tbegin = t.F("TBEGIN"), tqty = t.F("TQTY"), lcode = t.F("LCODE");
    // Rows end at TEND where the table has a usable one, else at TBEGIN + TQTY.
    const std::string end =
        useTend_ ? t.F("TEND") : FormatText("%s+%s", tbegin.c_str(), tqty.c_str());
    const bool withLcode = !locationCode.empty() && locationCode != "??";
    const std::string lcodeCondition =
        withLcode ? lcode + "=?"
                  : FormatText("(%s='??' or %s is null)", lcode.c_str(), lcode.c_str());
    const std::string text = FormatText(
        "select %s,%s,%s,%s,%s,%s from %s where %s=? and %s=? and %s and %s>? and %s<? order "
        "by %s",
        tbegin.c_str(), t.F("SPS").c_str(), tqty.c_str(), t.F("DATATYPE").c_str(),
        t.F("FOFF").c_str(), t.F("CPATH").c_str(), t.Name(TableId::kFilelist).c_str(),
        t.F("STA").c_str(), t.F("CH").c_str(), lcodeCondition.c_str(), end.c_str(), tbegin.c_str(),
        tbegin.c_str());
    std::vector<SqlValue> values{SqlValue::Text(station), SqlValue::Text(channel)};
    if (withLcode)
        values.push_back(SqlValue::Text(locationCode));
    values.push_back(SqlValue::Real(from, 6));
    values.push_back(SqlValue::Real(to, 6));

    bool ok = true;
    {
        StatementRun run = db_->Run(text, values);
        if (!run.Ran())
            return StoreResult::kDbError;
        SQLRETURN rc = SQL_ERROR;
        while (ok && SQL_SUCCEEDED(rc = run.Fetch())) {
            FilelistRow row;
            int64_t datatype = 0;
            ok = run.Double(1, row.tbegin) && run.Double(2, row.sps) && run.Double(3, row.tqty) &&
                 run.Int64(4, datatype) && run.Int64(5, row.foff) && run.Text(6, row.cpath.text);
            row.datatype = static_cast<int32_t>(datatype);
            rows.push_back(std::move(row));
        }
        ok = ok && rc == SQL_NO_DATA;
    }
    if (!ok) {
        // Its results could not be read: the next run prepares it afresh.
        db_->Forget(text);
        rows.clear();
        return StoreResult::kDbError;
    }
    return StoreResult::kOk;
}

} // namespace kel
