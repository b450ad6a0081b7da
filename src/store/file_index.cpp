// FileIndex: the FILELIST statements of a chunk's file and channel, and the load dates.
#include "store/file_index.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "store/channel_rows.h"
#include "store/db_connection.h"
#include "store/db_session.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {

// Builds and runs the SQL that reads, enters, changes and deletes the FILELIST rows of a channel
// or file, and turns each outcome into a StoreResult, an optional or a bool. The fixed look-ups go
// through filelist_, which Prepare must set up on the open connection first; the other statements
// are put together from the table's column names and run through session_. Offsets and lengths are
// tied by 4 bytes per sample, so durations, rates and FOFF values are converted into each other
// throughout. Insert and UpdateRow take their LDDATE from NextLoadDate, whose state is shared by
// all channels of the object and makes later writes sort as newer.
bool FileIndex::Prepare() {
    return filelist_.Prepare(session_.Connection(), session_.GetTables());
}

bool FileIndex::IsOpen() const {
    return session_.IsOpen();
}

// Serves both GetLastFOFF and GetMaxFOFF: maxFoff only picks the query and silences the debug
// lines. The row found is turned into the offset that follows it, computed from its length and
// rate because next is not read from the table.
Lookup<LoopIndexState> FileIndex::RunLoopIndexQuery(bool maxFoff, const Chunk& chunk) {
    if (!session_.IsOpen())
        return {StoreResult::kDbError};
    const BlockRecord& block = chunk.block;
    Lookup<FilelistRow> found;
    // The statements with a location code take one more value, bound before the path. Query and
    // params must be switched together, or the path would land in the wrong placeholder.
    if (block.HasLocationCode()) {
        const SqlValue params[] = {SqlValue::Text(block.station), SqlValue::Text(block.channel),
                                   SqlValue::Text(block.lcode), SqlValue::Text(chunk.path.text)};
        found =
            filelist_.Run(session_.Connection(),
                          maxFoff ? FilelistQuery::kMaxFoffLc : FilelistQuery::kLastFoffLc, params);
    } else {
        const SqlValue params[] = {SqlValue::Text(block.station), SqlValue::Text(block.channel),
                                   SqlValue::Text(chunk.path.text)};
        found = filelist_.Run(session_.Connection(),
                              maxFoff ? FilelistQuery::kMaxFoff : FilelistQuery::kLastFoff, params);
    }
    if (!found.Found())
        return {found.result};
    const FilelistRow& row = found.row;
    Lookup<LoopIndexState> state{StoreResult::kOk};
    LoopIndexState& out = state.row;
    // The row's samples were written at the block's rate when its SPS is that rate
    // rounded (3 decimals): counted with the rounded rate, a long row looks samples
    // short of its real end.
    const double rate = std::fabs(row.sps - block.sps) <= 0.0005 + 1e-9 ? block.sps : row.sps;
    // Rows come from outside: a count that is no sane number of samples adds one sample.
    double samples = rate * row.tqty;
    // The bound also protects the cast below: converting NaN or a huge double to int64_t is
    // undefined, while 4 times 1e15 still fits easily.
    if (!std::isfinite(samples) || samples < 0 || samples > 1e15)
        samples = 0;
    // Half a sample is added before rounding up, so the result is at least 1 sample: a count of 0
    // gives ceil(0.5) = 1 and 4 bytes, a count of 99.2 gives ceil(99.7) = 100 and 400 bytes.
    const int64_t added = 4 * static_cast<int64_t>(std::ceil(samples + 0.5));
    // An offset at the very end of the range has no next one: the ring turns there.
    out.next = row.foff > INT64_MAX - added ? INT64_MAX : row.foff + added;
    out.foff = row.foff;
    out.begin = row.tbegin;
    out.duration = row.tqty;
    out.nindex = row.nindex;
    if (!maxFoff && LogDebug()) {
        LogWrite("GetLastFOFF: nRealFOFF = foff + nDataLen*sps*round(dRecTQty, 4)");
        LogWrite("GetLastFOFF: nRealFOFF, foff, delt, nDataLen, sps, dRecTQty, round(dRecTQty, 4)");
        LogWriteF("GetLastFOFF: %lld , %lld, %lld, %d, %.4f, %.4f, %.4f",
                  static_cast<long long>(out.next), static_cast<long long>(row.foff),
                  static_cast<long long>(added), 4, row.sps, row.tqty,
                  std::floor(row.tqty * 10000.0) / 10000.0);
    }
    return state;
}

Lookup<LoopIndexState> FileIndex::GetLastFOFF(const Chunk& chunk) {
    return RunLoopIndexQuery(false, chunk);
}

Lookup<LoopIndexState> FileIndex::GetMaxFOFF(const Chunk& chunk) {
    return RunLoopIndexQuery(true, chunk);
}

// No path is bound here, so the row may belong to another file than the one being written; its
// path is handed back for the caller to compare. When nothing is found, the result code of the
// look-up is passed on with a default row.
Lookup<LastSegment> FileIndex::GetLastSegment(const BlockRecord& block) {
    if (!session_.IsOpen())
        return {StoreResult::kDbError};
    Lookup<FilelistRow> found;
    if (block.HasLocationCode()) {
        const SqlValue params[] = {SqlValue::Text(block.station), SqlValue::Text(block.channel),
                                   SqlValue::Text(block.lcode)};
        found = filelist_.Run(session_.Connection(), FilelistQuery::kLastTimeLc, params);
    } else {
        const SqlValue params[] = {SqlValue::Text(block.station), SqlValue::Text(block.channel)};
        found = filelist_.Run(session_.Connection(), FilelistQuery::kLastTime, params);
    }
    if (!found.Found())
        return {found.result};
    return {StoreResult::kOk,
            LastSegment{found.row.cpath, found.row.tbegin, found.row.tqty, found.row.nindex}};
}

// The column list, the placeholder text and the values are three parallel lists. A column added to
// one has to be added to the others at the same position.
StoreResult FileIndex::Insert(const Chunk& chunk) {
    if (!session_.IsOpen())
        return StoreResult::kDbError;
    const BlockRecord& block = chunk.block;
    const Tables& t = session_.GetTables();
    // TEND is computed from this capped length too, so begin, duration and end of the row agree. A
    // chunk longer than kRowLength is entered only up to that length.
    const double tq = std::min(chunk.duration, kRowLength);
    const bool withLcode = !block.lcode.empty();
    std::string text = "insert into ";
    text += t.Name(TableId::kFilelist);
    char separator = '(';
    for (const char* column : {"STA", "TBEGIN", "TQTY", "SPS", "GAIN", "CPATH", "DATATYPE", "CH",
                               "CREATER", "LDDATE", "FOFF", "CALIB", "CALPER", "TEND", "LCODE"}) {
        // LCODE has to stay the last column: leaving it out is done by ending the loop, which
        // would also drop whatever came after it.
        if (!withLcode && std::string_view(column) == "LCODE")
            break;
        // The separator starts as the opening bracket and becomes a comma after the first column,
        // so no column needs special handling.
        text.push_back(separator);
        text += t.F(column);
        separator = ',';
    }
    // GAIN and DATATYPE are the literals 1 and 3 in the text, so the value list below has no
    // entries for them.
    text += withLcode ? ") values(?,?,?,?,1,?,3,?,?,?,?,?,?,?,?)"
                      : ") values(?,?,?,?,1,?,3,?,?,?,?,?,?,?)";
    std::vector<SqlValue> values = {
        SqlValue::Text(block.station),   SqlValue::Real(chunk.begin, 4),
        SqlValue::Real(tq, 4),           SqlValue::Real(block.sps, 3),
        SqlValue::Text(chunk.path.text), SqlValue::Text(block.channel),
        SqlValue::Text(block.creator),   SqlValue::Timestamp(NextLoadDate(block)),
        SqlValue::Integer(chunk.offset), SqlValue::Float(block.calib),
        SqlValue::Float(block.calper),   SqlValue::Real(chunk.begin + tq, 4),
    };
    // Goes last, matching the extra placeholder at the end of the longer text.
    if (withLcode)
        values.push_back(SqlValue::Text(block.lcode));
    return session_.RunLogged(text, values, true).Ran() ? StoreResult::kOk
                                                        : StoreResult::kInsertFailed;
}

namespace {

// The statement that sets a row's duration, found by its key while its duration is still
// the one stored: a row that changed meanwhile is not overwritten with a stale length.
std::string RowDurationText(const Tables& t) {
    // TQTY is bound twice: the first placeholder is the new duration, the last is the old one that
    // the row must still have.
    return "update " + t.Name(TableId::kFilelist) + " set " + t.F("TQTY") + "=?," + t.F("LDDATE") +
           "=?," + t.F("TEND") + "=? where " + t.F("NINDEX") + "=? and " + t.F("TQTY") + "=?";
}

} // namespace

// The end is worked out afresh from the row's begin and both durations, not from the chunk's
// begin, so a small gap or overlap between row and chunk does not show up in TEND. A row of 10 s
// that begins at 1000 and gets a chunk of 5 s becomes 15 s long and ends at 1015.
StoreResult FileIndex::Update(const Chunk& chunk, int64_t nindex, double rowBegin,
                              double rowDuration) {
    return UpdateRow(chunk.block, nindex, rowDuration, rowDuration + chunk.duration,
                     rowBegin + chunk.duration + rowDuration);
}

// Besides the length this renews LDDATE, so the changed row sorts as the newest of its channel.
// rowDuration must be the value read from the row, since it is part of the condition.
StoreResult FileIndex::UpdateRow(const BlockRecord& block, int64_t nindex, double rowDuration,
                                 double newDuration, double newEnd) {
    if (!session_.IsOpen())
        return StoreResult::kDbError;
    const std::string text = RowDurationText(session_.GetTables());
    // The order follows the placeholders of RowDurationText: new duration, load date, end, key,
    // old duration. The old duration is given to four decimals, the same precision as when it was
    // written.
    const SqlValue values[] = {SqlValue::Real(newDuration, 4),
                               SqlValue::Timestamp(NextLoadDate(block)), SqlValue::Real(newEnd, 4),
                               SqlValue::Integer(nindex), SqlValue::Real(rowDuration, 4)};
    const StatementRun run = session_.RunLogged(text, values, true);
    // A missing match can show up as no data or as a row count of 0. Both get a code of their own,
    // so that callers can tell a row that changed or went away from a statement that failed.
    if (run.NoData() || (run.Ran() && run.RowCount() == 0)) {
        LogWrite(StatementForLog(text, values));
        LogWrite(run.Diagnostic());
        return StoreResult::kNoRowMatched;
    }
    return run.Ran() ? StoreResult::kOk : StoreResult::kUpdateFailed;
}

// Only the nearest row below offset is looked at, found by descending FOFF with limit 1. That is
// enough because rows do not overlap: an earlier one would have to run through this one to reach
// offset.
RowChange FileIndex::TrimRowAt(const Chunk& chunk, int64_t offset) {
    // The row of the chunk's file that begins before offset and reaches past it keeps
    // only its samples before offset.
    LoopIndexState row;
    const BlockRecord& block = chunk.block;
    const Tables& t = session_.GetTables();
    ChannelRows where(t, block);
    where.InFile(chunk.path);
    const std::string text = "select " + t.F("FOFF") + "," + t.F("TBEGIN") + "," + t.F("TQTY") +
                             "," + t.F("SPS") + "," + t.F("NINDEX") + " from " +
                             t.Name(TableId::kFilelist) + " where " + where.Text() + " and " +
                             t.F("FOFF") + "<? order by " + t.F("FOFF") + " desc limit 1";
    std::vector<SqlValue> values = where.Values();
    // The placeholder for offset comes after those of the channel and file conditions, so its
    // value is appended after theirs.
    values.push_back(SqlValue::Integer(offset));
    double sps = 0;
    {
        // The enclosing braces end this statement before UpdateRow runs the next one.
        StatementRun run = session_.RunLogged(text, values, false);
        if (!run.Ran())
            return {StoreResult::kDbError};
        const Fetched fetched = run.FetchOne();
        if (fetched == Fetched::kNoRow)
            return {StoreResult::kOk};
        if (fetched != Fetched::kRow || !run.Int64(1, row.foff) || !run.Double(2, row.begin) ||
            !run.Double(3, row.duration) || !run.Double(4, sps) || !run.Int64(5, row.nindex))
            return {StoreResult::kDbError};
    }
    // Same choice of rate as in RunLoopIndexQuery. With a block rate of 33.3333 and a stored SPS
    // of 33.333, a row of 3600 s counts 120000 samples at the block's rate but only 119999 at the
    // stored one.
    const double rate = std::fabs(sps - block.sps) <= 0.0005 + 1e-9 ? block.sps : sps;
    const int64_t samples = std::llround(row.duration * rate);
    // Whole samples only: the division drops a partial one. With FOFF 1000 and offset 1402, 402 /
    // 4 keeps 100 samples, which at 100 samples per second is a new duration of 1 s.
    const int64_t kept = (offset - row.foff) / 4;
    if (!(rate > 0) || samples <= kept)
        return {StoreResult::kOk};
    // A row that begins less than a sample before offset is the overwritten range's.
    if (kept <= 0)
        return {StoreResult::kOk};
    const double keptDuration = static_cast<double>(kept) / rate;
    const StoreResult update =
        UpdateRow(block, row.nindex, row.duration, keptDuration, row.begin + keptDuration);
    // A row that no longer matched is not a failure here: it was changed or removed since the
    // select.
    const bool failed = update == StoreResult::kUpdateFailed || update == StoreResult::kDbError;
    return {failed ? StoreResult::kUpdateFailed : StoreResult::kOk, true};
}

// The range is half open, so from and from + 1 select exactly the rows at one offset, as DropSpan
// uses it. Rows are chosen by where they begin; one that begins before from and runs into the
// range is not touched.
RowChange FileIndex::DeleteRange(const Chunk& chunk, int64_t from, int64_t to) {
    if (!session_.IsOpen())
        return {StoreResult::kDbError};
    const Tables& t = session_.GetTables();
    ChannelRows where(t, chunk.block);
    where.InFile(chunk.path);
    const std::string text = "delete from " + t.Name(TableId::kFilelist) + " where " +
                             where.Text() + " and " + t.F("FOFF") + ">=? and " + t.F("FOFF") + "<?";
    std::vector<SqlValue> values = where.Values();
    values.push_back(SqlValue::Integer(from));
    values.push_back(SqlValue::Integer(to));
    const StatementRun run = session_.RunLogged(text, values, true);
    if (!run.Ran())
        return {StoreResult::kDeleteFailed};
    // A driver that does not tell the count may have removed rows.
    return {StoreResult::kOk, !run.NoData() && run.RowCount() != 0};
}

// Works in two steps whose order matters: first the row running past to is moved behind the range,
// then DeleteRange removes what still begins inside it. Deleting first would lose the samples
// behind to.
RowChange FileIndex::FreeRange(const Chunk& chunk, int64_t from, int64_t to) {
    if (!session_.IsOpen())
        return {StoreResult::kDbError};
    // Rows do not overlap: only the last row that begins in the range can run on past it.
    // It keeps its samples behind the range, and its load date, so that it keeps its
    // place in the ring.
    const BlockRecord& block = chunk.block;
    const Tables& t = session_.GetTables();
    ChannelRows where(t, block);
    where.InFile(chunk.path);
    const std::string text = "select " + t.F("FOFF") + "," + t.F("TBEGIN") + "," + t.F("TQTY") +
                             "," + t.F("SPS") + " from " + t.Name(TableId::kFilelist) + " where " +
                             where.Text() + " and " + t.F("FOFF") + ">=? and " + t.F("FOFF") +
                             "<? order by " + t.F("FOFF") + " desc limit 1";
    std::vector<SqlValue> values = where.Values();
    values.push_back(SqlValue::Integer(from));
    values.push_back(SqlValue::Integer(to));
    LoopIndexState row;
    double sps = 0;
    bool found = false;
    {
        StatementRun run = session_.RunLogged(text, values, true);
        if (!run.Ran())
            return {StoreResult::kDbError};
        const Fetched fetched = run.FetchOne();
        // A row whose columns cannot be read counts as a database error, and nothing has been
        // changed at that point. No row at all is fine and leaves only the delete to run.
        if (fetched == Fetched::kRow && run.Int64(1, row.foff) && run.Double(2, row.begin) &&
            run.Double(3, row.duration) && run.Double(4, sps))
            found = true;
        else if (fetched != Fetched::kNoRow)
            return {StoreResult::kDbError};
    }
    bool cut = false;
    if (found) {
        const double rate = std::fabs(sps - block.sps) <= 0.0005 + 1e-9 ? block.sps : sps;
        const double count = row.duration * rate;
        // Rounded up, so a sample that to cuts through is dropped whole and the new FOFF is never
        // below to. With FOFF 1000 and to 1402, (402 + 3) / 4 drops 101 samples and the row moves
        // to 1404.
        const int64_t dropped = (to - row.foff + 3) / 4;
        // Only a row with samples left behind the range is moved; one that ends within it is left
        // for DeleteRange. The finite and upper bound checks come before llround, whose result is
        // unspecified for values out of range.
        if (rate > 0 && std::isfinite(count) && count < 1e15 && std::llround(count) > dropped) {
            // Begin moves forward by the dropped samples and the duration shrinks by as many, so
            // the end stays put. At 100 samples per second, a 10 s row with 101 dropped begins
            // 1.01 s later and lasts 8.99 s.
            const int64_t kept = std::llround(count) - dropped;
            const double begin = row.begin + static_cast<double>(dropped) / rate;
            const double duration = static_cast<double>(kept) / rate;
            // The old offset, begin and duration are in the condition, so a row changed since the
            // select is not overwritten. LDDATE is left out of the set list on purpose of the ring
            // order described above.
            std::string update = "update " + t.Name(TableId::kFilelist) + " set " + t.F("FOFF") +
                                 "=?," + t.F("TBEGIN") + "=?," + t.F("TQTY") + "=?," + t.F("TEND") +
                                 "=? where " + where.Text() + " and " + t.F("FOFF") + "=? and " +
                                 t.F("TBEGIN") + "=? and " + t.F("TQTY") + "=?";
            std::vector<SqlValue> updateValues = {
                SqlValue::Integer(row.foff + 4 * dropped), SqlValue::Real(begin, 4),
                SqlValue::Real(duration, 4), SqlValue::Real(begin + duration, 4)};
            // The values follow the text: the four new ones, then those of the channel and file
            // conditions, then the three old ones.
            for (const SqlValue& value : where.Values())
                updateValues.push_back(value);
            updateValues.push_back(SqlValue::Integer(row.foff));
            updateValues.push_back(SqlValue::Real(row.begin, 4));
            updateValues.push_back(SqlValue::Real(row.duration, 4));
            if (!session_.RunLogged(update, updateValues, true).Ran())
                return {StoreResult::kUpdateFailed};
            cut = true;
        }
    }
    RowChange deleted = DeleteRange(chunk, from, to);
    // The moved row counts as a change even when the delete found nothing or failed.
    deleted.changed = deleted.changed || cut;
    return deleted;
}

// Rows that touch the span are read first and then handled one by one. For a span from 100 to 200,
// a row from 150 to 260 is deleted whole, one from 90 to 150 is cut to 10 s, and one from 90 to
// 260 stays as it is. A failure midway leaves the rows already handled changed.
StoreResult FileIndex::DropSpan(const Chunk& chunk, double from, double to) {
    if (!session_.IsOpen())
        return StoreResult::kDbError;
    const BlockRecord& block = chunk.block;
    const Tables& t = session_.GetTables();
    ChannelRows where(t, block);
    where.InFile(chunk.path);
    const std::string text = "select " + t.F("FOFF") + "," + t.F("TBEGIN") + "," + t.F("TQTY") +
                             "," + t.F("NINDEX") + " from " + t.Name(TableId::kFilelist) +
                             " where " + where.Text() + " and " + t.F("TBEGIN") + "<? and " +
                             t.F("TBEGIN") + "+" + t.F("TQTY") + ">?";
    // Times as stored, to four decimals.
    constexpr double kStoredTime = 0.00005;
    // The bounds are drawn in by half of the last stored decimal, so that rows which merely touch
    // the span at one end are not meant to be picked up.
    std::vector<SqlValue> values = where.Values();
    values.push_back(SqlValue::Real(to - kStoredTime, 4));
    values.push_back(SqlValue::Real(from + kStoredTime, 4));
    // All rows are collected before the first change, so the deletes and updates below do not run
    // while the select is still being fetched.
    std::vector<LoopIndexState> rows;
    {
        StatementRun run = session_.RunLogged(text, values, true);
        if (!run.Ran())
            return StoreResult::kDbError;
        for (;;) {
            const Fetched fetched = run.FetchOne();
            if (fetched == Fetched::kNoRow)
                break;
            LoopIndexState row;
            if (fetched != Fetched::kRow || !run.Int64(1, row.foff) || !run.Double(2, row.begin) ||
                !run.Double(3, row.duration) || !run.Int64(4, row.nindex))
                return StoreResult::kDbError;
            rows.push_back(row);
        }
    }
    for (const LoopIndexState& row : rows) {
        // The tolerance lets a row whose stored begin was rounded slightly below from count as
        // beginning in the span; otherwise it would be cut to a length of almost nothing.
        if (row.begin >= from - kStoredTime) {
            if (DeleteRange(chunk, row.foff, row.foff + 1).result != StoreResult::kOk)
                return StoreResult::kDeleteFailed;
        } else if (row.begin + row.duration <= to + kStoredTime) {
            const StoreResult update =
                UpdateRow(block, row.nindex, row.duration, from - row.begin, from);
            // No match means that the row changed since it was read, and the remaining rows are
            // still handled. Other failures end the loop.
            if (update != StoreResult::kOk && update != StoreResult::kNoRowMatched)
                return update;
        }
    }
    return StoreResult::kOk;
}

namespace {

// The condition of a channel's segment rows of its creator, with its values.
struct SegmentRows {
    // Begins with the word where and holds placeholders only, so it can be appended straight after
    // the table name. The values must be bound in their stored order.
    std::string where;
    std::vector<SqlValue> values;
};

// Segment rows are told from the others by their FOFF, which equals kSegmentDataOffset. The space
// sum and the list share this condition, so both speak of the same rows.
SegmentRows SegmentRowsOf(const Tables& t, const BlockRecord& block) {
    ChannelRows rows(t, block);
    rows.OfCreator();
    SegmentRows out{" where " + rows.Text() + " and " + t.F("FOFF") + "=?", rows.Values()};
    out.values.push_back(SqlValue::Integer(kSegmentDataOffset));
    return out;
}

} // namespace

// The database does the adding: each row counts its FOFF, the bytes before its data, plus 4 bytes
// per sample. A row of 3600 s at 100 samples per second adds 1440000 bytes to its FOFF.
std::optional<double> FileIndex::SegmentBytes(const BlockRecord& block) {
    const Tables& t = session_.GetTables();
    const SegmentRows rows = SegmentRowsOf(t, block);
    const std::string sizeText = "select sum(" + t.F("FOFF") + "+" + t.F("TQTY") + "*" +
                                 t.F("SPS") + "*4) as SIZE from " + t.Name(TableId::kFilelist) +
                                 rows.where;
    double size = 0;
    StatementRun run = session_.Run(sizeText, rows.values);
    if (!run.Ran() || run.FetchOne() != Fetched::kRow || !run.Double(1, size))
        return std::nullopt;
    return size;
}

// Age is judged by LDDATE, with TBEGIN settling ties. An empty list means that the channel has no
// segments, while nullopt means that the answer is unknown.
std::optional<std::vector<SegmentRow>> FileIndex::SegmentsOldestFirst(const BlockRecord& block) {
    const Tables& t = session_.GetTables();
    const SegmentRows where = SegmentRowsOf(t, block);
    const std::string listText = "select " + t.F("FOFF") + "," + t.F("TQTY") + "," + t.F("SPS") +
                                 "," + t.F("CPATH") + "," + t.F("TBEGIN") + " from " +
                                 t.Name(TableId::kFilelist) + where.where + " order by " +
                                 t.F("LDDATE") + "," + t.F("TBEGIN");
    std::vector<SegmentRow> rows;
    StatementRun run = session_.Run(listText, where.values);
    if (!run.Ran())
        return std::nullopt;
    for (;;) {
        const Fetched fetched = run.FetchOne();
        if (fetched == Fetched::kNoRow)
            break;
        SegmentRow row;
        // One unreadable row discards the whole list, so a caller never works from a partial one.
        if (fetched != Fetched::kRow || !run.Int64(1, row.foff) || !run.Double(2, row.tqty) ||
            !run.Double(3, row.sps) || !run.Text(4, row.cpath.text) || !run.Double(5, row.tbegin))
            return std::nullopt;
        // Cut off, not rounded: 12.34567 becomes 12.3456.
        row.tqty = std::floor(row.tqty * 10000.0) / 10000.0;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The path is the only condition, so rows go whatever their channel, location code or creator.
bool FileIndex::DeleteFileRows(const StoredPath& path) {
    const Tables& t = session_.GetTables();
    const std::string deleteText =
        "delete from " + t.Name(TableId::kFilelist) + " where " + t.F("CPATH") + "=?";
    const SqlValue pathValue[] = {SqlValue::Text(path.text)};
    return session_.RunLogged(deleteText, pathValue, true).Ran();
}

// min and max without grouping yield one row even when no row matches, so kOk alone does not prove
// that the file has rows. Callers have to look at the times as well.
Lookup<RowSpan> FileIndex::LoopRowSpan(const Chunk& chunk) {
    const BlockRecord& block = chunk.block;
    const Tables& t = session_.GetTables();
    // Without TEND the end is computed per row before the maximum is taken, since the row that
    // begins last need not be the one that ends last.
    const std::string maxExpr = useTend_ ? t.F("TEND") : t.F("TBEGIN") + "+" + t.F("TQTY");
    ChannelRows where(t, block);
    where.OfCreator().InFile(chunk.path);
    const std::string text = "select min(" + t.F("TBEGIN") + ") as minT,max(" + maxExpr +
                             ") as maxT from " + t.Name(TableId::kFilelist) + " where " +
                             where.Text();
    StatementRun run = session_.Run(text, where.Values());
    if (!run.Ran())
        return {StoreResult::kDbError};
    const Fetched fetched = run.FetchOne();
    if (fetched == Fetched::kNoRow)
        return {StoreResult::kNoRow};
    Lookup<RowSpan> span{StoreResult::kOk};
    if (fetched == Fetched::kRow) {
        // Each time falls back to 0 by itself, so one can be valid while the other is not.
        if (!run.Double(1, span.row.first))
            span.row.first = 0;
        if (!run.Double(2, span.row.last))
            span.row.last = 0;
    }
    return span;
}

// The fourth column is TEND or TQTY depending on useTend_, and the result does not say which. The
// caller has to read endOrDuration by the same setting. Without an order, the first row fetched is
// taken.
Lookup<HeaderRow> FileIndex::SegmentHeaderRow(const Chunk& chunk) {
    const BlockRecord& block = chunk.block;
    const Tables& t = session_.GetTables();
    ChannelRows where(t, block);
    where.OfCreator().InFile(chunk.path);
    const std::string text = "select " + t.F("SPS") + "," + t.F("FOFF") + "," + t.F("TBEGIN") +
                             "," + (useTend_ ? t.F("TEND") : t.F("TQTY")) + " from " +
                             t.Name(TableId::kFilelist) + " where " + where.Text();
    StatementRun run = session_.Run(text, where.Values());
    if (!run.Ran())
        return {StoreResult::kDbError};
    const Fetched fetched = run.FetchOne();
    if (fetched == Fetched::kNoRow)
        return {StoreResult::kNoRow};
    double rowSps = 0;
    int64_t offset = 0;
    Lookup<HeaderRow> row{StoreResult::kOk};
    // The rate and offset are read but not returned; they serve as a check, since a row where
    // either is unreadable gives kDbError.
    if (fetched != Fetched::kRow || !run.Double(1, rowSps) || !run.Int64(2, offset) ||
        !run.Double(3, row.row.begin) || !run.Double(4, row.row.endOrDuration))
        return {StoreResult::kDbError};
    return row;
}

namespace {

// Microseconds of local wall-clock time now (counted as if it were UTC).
int64_t LocalMicrosNow() {
    timeval now{};
    gettimeofday(&now, nullptr);
    const std::time_t utc = now.tv_sec;
    std::tm local{};
    localtime_r(&utc, &local);
    // Adding the zone's offset puts the value on the same scale as ParseLoadDate: at two hours
    // east of UTC, 7200 s are added. The two can then be compared directly.
    return (static_cast<int64_t>(utc) + local.tm_gmtoff) * 1000000 + now.tv_usec;
}

// Reads "YYYY-MM-DD HH:MM:SS[.ffffff]" as microseconds of wall-clock time; false for
// another text.
bool ParseLoadDate(const std::string& text, int64_t& micros) {
    std::tm tm{};
    int fraction = 0;
    char digits[8] = {};
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%7[0-9]", &tm.tm_year,
                              &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, digits);
    // Six fields are the date and time without a fraction, seven with one. The fraction may be
    // missing, fewer are rejected.
    if (n < 6)
        return false;
    // Always takes six places, with missing digits as 0, so the result is in microseconds: a
    // fraction of .25 becomes 250000. A seventh digit is read but ignored.
    for (int i = 0; i < 6; ++i)
        fraction = fraction * 10 + (digits[i] >= '0' && digits[i] <= '9' ? digits[i] - '0' : 0);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm takes the fields as UTC, so no zone or summer time rule shifts them.
    micros = static_cast<int64_t>(timegm(&tm)) * 1000000 + fraction;
    return true;
}

} // namespace

// Returns the clock's time or, when that is not later, the last date given out plus one
// microsecond. Each call uses up a date, also when the statement it is meant for fails afterwards.
std::string FileIndex::NextLoadDate(const BlockRecord& block) {
    // Rows are ordered by LDDATE to find the most recent one, so every row is loaded
    // after each row of its channel that is already there: after the last one of this
    // process, and after the newest the index held when this process first wrote the
    // channel, also when the local clock now reads earlier (the repeated hour at the end
    // of summer time, a clock set back, a restart in another time zone). LDDATE then
    // holds still until the local time has caught up.
    int64_t micros = LocalMicrosNow();
    const ChannelKey key = block.Key();
    // The look-up of the newest stored date is needed once per channel; after that lastLoadMicros_
    // covers it. The subscript enters an unknown channel as false.
    if (!loadDateChecked_[key]) {
        const Tables& t = session_.GetTables();
        const ChannelRows where(t, block);
        const std::string text = "select max(" + t.F("LDDATE") + ") from " +
                                 t.Name(TableId::kFilelist) + " where " + where.Text();
        StatementRun run = session_.Run(text, where.Values());
        std::string newest;
        int64_t newestMicros = 0;
        // The channel is marked only after a successful read, so a failed query is tried again at
        // the next write. A text that ParseLoadDate rejects still marks it and leaves
        // lastLoadMicros_ as it was.
        if (run.Ran() && run.FetchOne() == Fetched::kRow && run.Text(1, newest)) {
            loadDateChecked_[key] = true;
            if (ParseLoadDate(newest, newestMicros))
                lastLoadMicros_ = std::max(lastLoadMicros_, newestMicros);
        }
    }
    // Equal times are moved on too, so two writes within one microsecond still get different
    // dates. If the last date was 10:30:00.000005 and the clock reads 10:00:00, the result is
    // 10:30:00.000006.
    if (micros <= lastLoadMicros_)
        micros = lastLoadMicros_ + 1;
    lastLoadMicros_ = micros;
    // micros counts local wall-clock time; broken down as UTC it gives the local fields.
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return FormatText("%04d-%02d-%02d %02d:%02d:%02d.%06d", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(micros % 1000000));
}

} // namespace kel
