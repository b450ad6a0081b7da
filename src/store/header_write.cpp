// ChunkWriter: the headers of a chunk's file, rewritten from its index rows.
#include <array>

#include "store/chunk_writer.h"
#include "store/data_header.h"
#include "store/db_session.h"
#include "store/file_index.h"
#include "store/transaction_cache.h"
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

StoreResult ChunkWriter::MakeLoopHeader(const Chunk& chunk) {
    if (!session_.IsOpen())
        return StoreResult::kDbError;
    const BlockRecord& block = chunk.block;
    const Lookup<RowSpan> span = index_.LoopRowSpan(chunk);
    if (span.result == StoreResult::kNoRow)
        return StoreResult::kOk;
    if (span.result != StoreResult::kOk)
        return span.result;
    const double minT = span.row.first, maxT = span.row.last;
    std::array<char, kLoopHeaderSize> area;
    if (!FillHeaderArea(area,
                        {minT, maxT - minT, block.sps, block.station, block.channel, block.lcode}))
        return StoreResult::kOpenFailed;
    const FileUse fileUse(*this);
    const FullFilePath path = FullPath(chunk.path);
    return WriteHeaderArea(path, files_.Open(path), area, nullptr, {});
}

StoreResult ChunkWriter::MakePHHeader(const Chunk& chunk, double pendingSeconds) {
    if (!session_.IsOpen())
        return StoreResult::kDbError;
    const BlockRecord& block = chunk.block;
    const bool useTend = index_.UseTend();
    double begin = 0, fourth = 0;
    if (const OpenRow* row = cache_.RowOf(chunk)) {
        // A row whose update waits for the commit is read as it will be.
        begin = row->begin;
        fourth = useTend ? row->tend : row->duration;
    } else {
        const Lookup<HeaderRow> stored = index_.SegmentHeaderRow(chunk);
        if (stored.result == StoreResult::kNoRow)
            return StoreResult::kOk;
        if (stored.result != StoreResult::kOk)
            return stored.result;
        begin = stored.row.begin;
        fourth = stored.row.endOrDuration;
    }
    const double span = fourth + pendingSeconds - (useTend ? begin : 0.0);
    std::array<char, kSegmentHeaderSize> area;
    const bool fits =
        FillHeaderArea(area, {begin, span, block.sps, block.station, block.channel, block.lcode});
    if (!fits)
        return StoreResult::kOpenFailed;
    const FileUse fileUse(*this);
    const FullFilePath path = FullPath(chunk.path);
    return WriteHeaderArea(path, files_.Open(path), area, "MakePHHeader", DurationText(span));
}

void ChunkWriter::ReportHeader(const char* name, const Chunk& chunk, StoreResult result) {
    // A header that could not be written leaves the samples and their row as they are,
    // so the block goes on; the operator learns of it here.
    if (result == StoreResult::kShortWrite || result == StoreResult::kOpenFailed)
        LogWriteF("ERROR: %s: header of (%s) not written (res=%d)", name,
                  FullPath(chunk.path).text.c_str(), Code(result));
}

} // namespace kel
