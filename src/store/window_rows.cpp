// FileIndex: a channel's rows in a time window, for the programs that read the data back.
#include "store/channel_rows.h"
#include "store/db_connection.h"
#include "store/db_session.h"
#include "store/file_index.h"
#include "util/text.h"

namespace kel {

// Selects one channel's rows that overlap the window, reads them in order of begin time and
// returns them as a vector. Both bounds are strict, so a row that only touches the window stays
// out: for 100 to 200, a row from 90 to 100 is skipped and one from 90 to 101 is taken. An empty
// vector means that the query ran and matched nothing; a closed session, a statement that does not
// run or a failed read gives nullopt.
std::optional<std::vector<FilelistRow>> FileIndex::ReadWindow(std::string_view station,
                                                              std::string_view channel,
                                                              std::string_view locationCode,
                                                              double from, double to) {
    if (!session_.IsOpen())
        return std::nullopt;
    const Tables& t = session_.GetTables();
    const std::string tbegin = t.F("TBEGIN"), tqty = t.F("TQTY");
    // Rows end at TEND where the table has a usable one, else at TBEGIN + TQTY.
    const std::string end =
        useTend_ ? t.F("TEND") : FormatText("%s+%s", tbegin.c_str(), tqty.c_str());
    BlockRecord block;
    block.station = std::string(station);
    block.channel = std::string(channel);
    block.lcode = std::string(locationCode);
    const ChannelRows where(t, block);
    // The column order here fixes the indexes 1 to 6 used by the reads below.
    const std::string text =
        FormatText("select %s,%s,%s,%s,%s,%s from %s where %s and %s>? and %s<? order by %s",
                   tbegin.c_str(), t.F("SPS").c_str(), tqty.c_str(), t.F("DATATYPE").c_str(),
                   t.F("FOFF").c_str(), t.F("CPATH").c_str(), t.Name(TableId::kFilelist).c_str(),
                   where.Text().c_str(), end.c_str(), tbegin.c_str(), tbegin.c_str());
    // Values bind in the order of the question marks: the channel condition's first, then from,
    // then to.
    std::vector<SqlValue> values = where.Values();
    values.push_back(SqlValue::Real(from, 6));
    values.push_back(SqlValue::Real(to, 6));

    std::vector<FilelistRow> rows;
    bool ok = true;
    {
        StatementRun run = session_.Run(text, values);
        if (!run.Ran())
            return std::nullopt;
        Fetched fetched = Fetched::kFailed;
        while (ok && (fetched = run.FetchOne()) == Fetched::kRow) {
            FilelistRow row;
            int64_t datatype = 0;
            ok = run.Double(1, row.tbegin) && run.Double(2, row.sps) && run.Double(3, row.tqty) &&
                 run.Int64(4, datatype) && run.Int64(5, row.foff) && run.Text(6, row.cpath.text);
            row.datatype = static_cast<int32_t>(datatype);
            rows.push_back(std::move(row));
        }
        // The loop also stops on a failed fetch, and rows cut short that way must not pass as the
        // full result.
        ok = ok && fetched == Fetched::kNoRow;
    }
    if (!ok) {
        // Its results could not be read: the next run prepares it afresh.
        session_.Connection().Forget(text);
        return std::nullopt;
    }
    return rows;
}

} // namespace kel
