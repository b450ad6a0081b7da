// DataStore: the headers of a chunk's file, rewritten from its index rows.
#include <array>

#include "store/data_header.h"
#include "store/data_store.h"
#include "store/db_connection.h"
#include "util/file_descriptor.h"
#include "util/log.h"
#include "util/text.h"
#include "util/write_all.h"

namespace kel {

namespace {

// Writes area at the start of the file at path, open as fd (-1 when it did not open);
// returns kOk, kOpenFailed when the file did not open, kShortWrite when the area was not
// written whole.
StoreResult WriteHeaderArea(const FullFilePath& path, int fd, std::span<const char> area,
                            const char* name, const std::string& durationText) {
    if (name != nullptr && LogDebug())
        LogWriteF("%s (open %s=%d) : %s", name, path.text.c_str(), fd, durationText.c_str());
    if (fd < 0)
        return StoreResult::kOpenFailed;
    if (WriteAt(fd, area.data(), area.size(), 0) < static_cast<int64_t>(area.size()))
        return StoreResult::kShortWrite;
    return StoreResult::kOk;
}

} // namespace

StoreResult DataStore::MakeLoopHeader(const Chunk& chunk) {
    if (!db_->IsOpen())
        return StoreResult::kDbError;
    const BlockRecord& block = chunk.block;
    const Tables& t = tables_;
    const std::string maxExpr = useTend_ ? t.F("TEND") : t.F("TBEGIN") + "+" + t.F("TQTY");
    const std::string text =
        "select min(" + t.F("TBEGIN") + ") as minT,max(" + maxExpr + ") as maxT from " +
        t.Name(TableId::kFilelist) + " where " + t.F("STA") + "=? and " + t.F("CH") + "=? and " +
        LcodeCondition(block) + " and " + t.F("CREATER") + "=? and " + t.F("CPATH") + "=?";
    std::vector<SqlValue> values = {SqlValue::Text(block.station), SqlValue::Text(block.channel)};
    AppendLcode(block, values);
    values.push_back(SqlValue::Text(block.creator));
    values.push_back(SqlValue::Text(chunk.path.text));
    double minT = 0, maxT = 0;
    {
        StatementRun run = db_->Run(text, values);
        if (!run.Ran())
            return StoreResult::kDbError;
        const SQLRETURN rc = run.Fetch();
        if (rc == SQL_NO_DATA)
            return StoreResult::kOk;
        if (SQL_SUCCEEDED(rc)) {
            if (!run.Double(1, minT))
                minT = 0;
            if (!run.Double(2, maxT))
                maxT = 0;
        }
    }
    std::array<char, kLoopHeaderSize> area;
    if (!FillHeaderArea(area,
                        {minT, maxT - minT, block.sps, block.station, block.channel, block.lcode}))
        return StoreResult::kOpenFailed;
    const FileUse fileUse(*this);
    const FullFilePath path = FullPath(chunk.path);
    return WriteHeaderArea(path, files_.Open(path), area, nullptr, {});
}

StoreResult DataStore::MakePHHeader(const Chunk& chunk, double pendingSeconds) {
    if (!db_->IsOpen())
        return StoreResult::kDbError;
    const BlockRecord& block = chunk.block;
    const Tables& t = tables_;
    const std::string text = "select " + t.F("SPS") + "," + t.F("FOFF") + "," + t.F("TBEGIN") +
                             "," + (useTend_ ? t.F("TEND") : t.F("TQTY")) + " from " +
                             t.Name(TableId::kFilelist) + " where " + t.F("STA") + "=? and " +
                             t.F("CH") + "=? and " + LcodeCondition(block) + " and " +
                             t.F("CREATER") + "=? and " + t.F("CPATH") + "=?";
    std::vector<SqlValue> values = {SqlValue::Text(block.station), SqlValue::Text(block.channel)};
    AppendLcode(block, values);
    values.push_back(SqlValue::Text(block.creator));
    values.push_back(SqlValue::Text(chunk.path.text));
    double rowSps = 0, begin = 0, fourth = 0;
    int64_t offset = 0;
    if (const OpenRow* row = OpenRowOf(chunk)) {
        // A row whose update waits for the commit is read as it will be.
        begin = row->begin;
        fourth = useTend_ ? row->tend : row->duration;
    } else {
        StatementRun run = db_->Run(text, values);
        if (!run.Ran())
            return StoreResult::kDbError;
        const SQLRETURN rc = run.Fetch();
        if (rc == SQL_NO_DATA)
            return StoreResult::kOk;
        if (!SQL_SUCCEEDED(rc) || !run.Double(1, rowSps) || !run.Int64(2, offset) ||
            !run.Double(3, begin) || !run.Double(4, fourth))
            return StoreResult::kDbError;
    }
    const double span = fourth + pendingSeconds - (useTend_ ? begin : 0.0);
    std::array<char, kSegmentHeaderSize> area;
    const bool fits =
        FillHeaderArea(area, {begin, span, block.sps, block.station, block.channel, block.lcode});
    if (!fits)
        return StoreResult::kOpenFailed;
    const FileUse fileUse(*this);
    const FullFilePath path = FullPath(chunk.path);
    return WriteHeaderArea(path, files_.Open(path), area, "MakePHHeader", DurationText(span));
}

void DataStore::ReportHeader(const char* name, const Chunk& chunk, StoreResult result) {
    // A header that could not be written leaves the samples and their row as they are,
    // so the block goes on; the operator learns of it here.
    if (result == StoreResult::kShortWrite || result == StoreResult::kOpenFailed)
        LogWriteF("ERROR: %s: header of (%s) not written (res=%d)", name,
                  FullPath(chunk.path).text.c_str(), Code(result));
}

} // namespace kel
