// ChunkWriter: checks, chunks, the disk-loop ring, hourly segments, file writes, commit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "store/chunk_writer.h"
#include "store/data_files.h"
#include "store/data_header.h"
#include "store/db_session.h"
#include "store/file_index.h"
#include "store/sql_value.h"
#include "store/transaction_cache.h"
#include "util/file_descriptor.h"
#include "util/log.h"
#include "util/text.h"
#include "util/write_all.h"

namespace kel {

namespace {

// Size of the file at path, 0 when it cannot be read.
int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

// Writes the samples as 32-bit little-endian floats at offset; returns the bytes written.
int64_t WriteSamples(int fd, std::span<const float> samples, int64_t offset) {
    const size_t bytes = samples.size() * sizeof(float);
    if constexpr (std::endian::native == std::endian::little) {
        return WriteAt(fd, samples.data(), bytes, offset);
    } else {
        std::vector<uint32_t> swapped(samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            swapped[i] = __builtin_bswap32(std::bit_cast<uint32_t>(samples[i]));
        return WriteAt(fd, swapped.data(), bytes, offset);
    }
}

} // namespace

StoreResult ChunkWriter::WriteChunks(std::span<const float> samples, const BlockRecord& block,
                                     double begin, double end, double duration,
                                     const std::string& loopPath, int64_t startOffset,
                                     bool callerCommits, bool rowsWait) {
    const double sps = block.sps;
    const double count = static_cast<double>(samples.size());
    // A rate that is not a positive number cannot describe any count of samples.
    if (!(sps > 0) || !std::isfinite(sps) || std::fabs(duration * sps - count) > 1.5 / sps)
        return StoreResult::kCountMismatch;
    if (!(end > begin))
        return StoreResult::kBadTimes;
    if (!session_.CheckForBlock())
        return StoreResult::kNoConnection;
    fileError_ = 0;
    loopRowsEnd_ = committedLoopRowsEnd_ = 0;
    const bool at = startOffset >= 0;
    if (at && !settings_.loopMode)
        return StoreResult::kOk;
    // The disk loop's file in the form the index stores; a segment chunk names its own.
    const StoredPath loopFile =
        RelativePath(FullFilePath{kel::FullPath(settings_.dataDir, loopPath)});
    if (settings_.loopMode)
        currentPath_ = FullPath(loopFile).text;

    // Chunks of at most one row length follow each other without a gap, so that every
    // sample is written exactly once; each chunk's row covers just its own samples.
    // Capped at the block's count, which it never needs to pass, so that an absurd rate
    // cannot overflow the conversion.
    const double rowSamples = std::min(kRowLength * sps + 1e-6, count);
    const size_t chunkLength = std::max<size_t>(1, static_cast<size_t>(rowSamples));
    bool removalFailed = false;
    StoreResult rc = StoreResult::kOk;
    // All statements of the block in one transaction (with those of the blocks before it
    // while the caller commits); a driver that refuses runs each on its own as before. A
    // disk-loop chunk that overwrites indexed samples commits the removal of their rows
    // (and what ran before) before its file write.
    session_.JoinTransaction();
    // Each file stays open while the block writes its chunks and headers.
    inBlock_ = true;
    filesWaitForCommit_ = callerCommits && rowsWait;
    rowsWaitInBlock_ = rowsWait;
    const FileUse fileUse(*this);
    struct BlockEnd {
        bool& inBlock;
        bool& rowsWait;
        ~BlockEnd() { inBlock = rowsWait = false; }
    } const blockEnd{inBlock_, rowsWaitInBlock_};
    for (size_t start = 0; start < samples.size();) {
        const std::span<const float> part =
            samples.subspan(start, std::min(chunkLength, samples.size() - start));
        Chunk chunk{block, begin + static_cast<double>(start) / sps,
                    static_cast<double>(part.size()) / sps, loopFile, 0};
        // A loop chunk may end early, at the ring's end.
        size_t taken = part.size();
        rc = settings_.loopMode ? WriteLoopChunk(part, chunk, start == 0, startOffset, taken)
                                : WriteSegmentChunk(part, chunk, removalFailed, rowsWait);
        if (rc != StoreResult::kOk)
            break;
        start += taken;
    }
    // A block that failed part way stores none of its rows: the caller asks for its
    // samples again, and rows of its earlier chunks would have them twice. Rows count as
    // stored only after the commit, so the caller stores the resume time only after a
    // block that returned 0.
    if (rc != StoreResult::kOk) {
        RollBack();
        if (committedLoopRowsEnd_ > begin)
            DropCommittedLoopRows(block, loopFile, begin);
    }
    session_.EndBlock();
    if (!callerCommits && !Commit() && rc == StoreResult::kOk)
        rc = StoreResult::kDbError;
    // A database that keeps failing while its check statement still runs is rebuilt by
    // the caller's reconnect (CheckConnection reports it after a few such blocks).
    const bool dbFailure = rc == StoreResult::kDbError || rc == StoreResult::kInsertFailed ||
                           rc == StoreResult::kUpdateFailed || rc == StoreResult::kDeleteFailed;
    session_.CountBlock(dbFailure);
    if (rc != StoreResult::kOk)
        return rc;
    return removalFailed ? StoreResult::kRemovalFailed : StoreResult::kOk;
}

bool ChunkWriter::Commit() {
    for (const ChannelKey& key : cache_.TakeExtended()) {
        OpenRow* const row = cache_.FindRow(key);
        if (row == nullptr)
            continue;
        const StoreResult update = WriteOpenRow(*row);
        // A row the index does not hold as kept is looked up afresh by the next block.
        if (update == StoreResult::kNoRowMatched)
            cache_.DropRow(row->block);
        else if (update != StoreResult::kOk) {
            RollBack();
            break;
        }
    }
    CloseWaitingFiles();
    createdSinceCommit_.clear();
    // The rows stay for the channels' next blocks, which need not look them up then; after
    // a failed commit the index may hold them as they were before.
    if (session_.Commit())
        return true;
    cache_.ClearRows();
    return false;
}

void ChunkWriter::RollBack() {
    session_.RollBack();
    cache_.ClearRows();
    cache_.ForgetSizes();
    CloseWaitingFiles();
    // The rows of the segments the transaction created are gone with it, and so go their
    // files: the samples are asked for again and take the same names.
    for (const FullFilePath& file : createdSinceCommit_)
        RemoveUnindexedFile(file);
    createdSinceCommit_.clear();
}

void ChunkWriter::RemoveUnindexedFile(const FullFilePath& file) {
    files_.Forget(file);
    ::unlink(file.text.c_str());
}

void ChunkWriter::CloseWaitingFiles() {
    filesWaitForCommit_ = false;
    if (!inBlock_)
        files_.CloseAll();
}

bool ChunkWriter::CommitSoFar() {
    // The blocks this commits count as stored even when the block that asks for it fails
    // later, so the updates of their rows go in with them.
    for (auto& [key, row] : cache_.Rows()) {
        const StoreResult update = WriteOpenRow(row);
        if (update != StoreResult::kOk && update != StoreResult::kNoRowMatched) {
            RollBack();
            return false;
        }
    }
    if (session_.CommitSoFar()) {
        committedLoopRowsEnd_ = loopRowsEnd_;
        createdSinceCommit_.clear();
        return true;
    }
    cache_.ClearRows();
    return false;
}

FullFilePath ChunkWriter::FullPath(const StoredPath& path) const {
    return kel::FullPath(settings_.dataDir, path);
}

StoredPath ChunkWriter::RelativePath(const FullFilePath& path) const {
    return kel::RelativePath(settings_.dataDir, path);
}

bool ChunkWriter::WritableDataFile(const StoredPath& path) {
    const std::string full = FullPath(path).text;
    std::error_code ec;
    if (ResolvesInside(settings_.dataDir, full) && !std::filesystem::is_symlink(full, ec))
        return true;
    if (refusedPaths_.insert(full).second)
        LogWriteF(
            "WriteSegmentChunk: file (%s) of the channel's last row is a link or lies outside "
            "the data directory, not written; a new segment starts",
            full.c_str());
    return false;
}

StoreResult ChunkWriter::WriteLoopChunk(std::span<const float> samples, Chunk& chunk, bool first,
                                        int64_t startOffset, size_t& taken) {
    const double sps = chunk.block.sps;
    LoopIndexState state;
    bool hasRow = false;
    const bool placed = first && startOffset > 0;
    if (placed) {
        state.next = state.foff = startOffset;
    } else {
        const Lookup<LoopIndexState> found =
            first && startOffset == 0 ? index_.GetMaxFOFF(chunk) : index_.GetLastFOFF(chunk);
        if (found.result == StoreResult::kDbError)
            return StoreResult::kDbError;
        hasRow = found.Found();
        state = hasRow ? found.row : LoopIndexState{};
    }
    // The file must hold the samples of its rows before any row goes: a file that is away
    // for a while, or one put in its place, would otherwise turn the ring and lose the
    // index of what it held. An offset at the very end of the range is no row of ours.
    const int64_t rowsEnd =
        hasRow && state.next != INT64_MAX && state.foff >= kLoopDataOffset ? state.next - 4 : 0;
    int64_t fileBytes = 0;
    if (const StoreResult check = CheckLoopFile(chunk, rowsEnd, fileBytes);
        check != StoreResult::kOk)
        return check;
    // The ring turns where the next offset of the index passes the end of the file or
    // the maximum size.
    int64_t next = state.next;
    const bool continues = hasRow && state.duration >= 0 && state.duration < kRowLength &&
                           std::fabs(state.begin + state.duration - chunk.begin) < 1.5 / sps;
    if (next > fileBytes)
        next = kLoopDataOffset;
    if (settings_.maxSize >= 0 && next > settings_.maxSize)
        next = state.foff = kLoopDataOffset;
    // A chunk that extends the row goes right behind the row's own samples, so the row
    // still describes one unbroken run of them.
    if (continues && next != kLoopDataOffset)
        next = state.foff + 4 * std::llround(state.duration * sps);
    // The ring ends at the maximum size: where not one sample fits before it, the ring
    // turns, and a chunk that would run past it ends there, closing its row, so that no
    // row reaches past the end and the file keeps its size. The rest of the chunk starts
    // the next turn.
    if (settings_.maxSize >= 0 && next + 4 > settings_.maxSize)
        next = kLoopDataOffset;
    // Nothing is ever written into the header area.
    if (next < kLoopDataOffset)
        next = kLoopDataOffset;
    chunk.offset = next;
    if (const int64_t room = settings_.maxSize >= 0 ? (settings_.maxSize - next) / 4 : -1;
        room >= 1 && room < static_cast<int64_t>(samples.size())) {
        samples = samples.first(static_cast<size_t>(room));
        chunk.duration = static_cast<double>(room) / sps;
    }
    taken = samples.size();

    // A new row behind the file's most recent one leaves a one-sample gap; an old row
    // that begins in the gap loses its samples up to the end of the new ones.
    // A start placed less than a sample behind an old row's FOFF takes that row's first
    // sample, so that row belongs to the overwritten range.
    const int64_t deleteFrom = placed ? next - 3
                               : hasRow && !continues && next == state.next && next - 4 > state.foff
                                   ? next - 4
                                   : next;

    // The rows of the samples about to be overwritten go first, and for good (a row that
    // runs on past them keeps the rest): a process killed during the write must not
    // leave a committed row that claims the new samples. The new row follows the write,
    // so a kill in between only loses the index of samples that have not been confirmed
    // yet. A start placed inside an old row cuts that row short at the new samples.
    bool removed = false;
    if (placed) {
        const RowChange trimmed = index_.TrimRowAt(chunk, next);
        if (trimmed.result != StoreResult::kOk)
            return trimmed.result;
        removed = trimmed.changed;
    }
    const RowChange deleted =
        index_.FreeRange(chunk, deleteFrom, next + 4 * static_cast<int64_t>(samples.size()));
    if (deleted.result != StoreResult::kOk)
        return deleted.result;
    if ((removed || deleted.changed) && !CommitSoFar())
        return StoreResult::kDbError;

    StoreResult rc = Write2file(samples, chunk, SegmentWrite::kNew);
    if (LogDebug())
        LogWriteF("Write2file (res=%d): %zu cnt, dTm=%.4f, off=%ld", Code(rc), samples.size(),
                  chunk.begin, static_cast<long>(static_cast<uint32_t>(next)));
    if (rc != StoreResult::kOk)
        return rc;
    if (!continues || next == kLoopDataOffset) {
        rc = index_.Insert(chunk);
    } else {
        rc = index_.Update(chunk, state.nindex, state.begin, state.duration);
        if (rc == StoreResult::kNoRowMatched)
            rc = StoreResult::kOk;
    }
    if (rc == StoreResult::kOk)
        loopRowsEnd_ = chunk.begin + chunk.duration;
    return rc;
}

void ChunkWriter::DropCommittedLoopRows(const BlockRecord& block, const StoredPath& loopFile,
                                        double begin) {
    // The caller asks for the samples of the failed block again: what a commit of a later
    // chunk stored of the rows of its earlier ones goes, or those samples would be indexed
    // twice. Outside the rolled-back transaction, each statement on its own.
    const StoreResult dropped =
        index_.DropSpan(Chunk{block, begin, 0, loopFile, 0}, begin, committedLoopRowsEnd_);
    if (dropped != StoreResult::kOk)
        LogWriteF("ERROR: Couldn't drop the rows of a failed block from (%s)!",
                  FullPath(loopFile).text.c_str());
    loopRowsEnd_ = committedLoopRowsEnd_ = 0;
}

StoreResult ChunkWriter::WriteSegmentChunk(std::span<const float> samples, Chunk& chunk,
                                           bool& removalFailed, bool rowWaits) {
    const double sps = chunk.block.sps;
    LastSegment last;
    bool refused = false;
    if (const OpenRow* open = cache_.FindRow(chunk.block)) {
        last = LastSegment{open->path, open->begin, open->duration, open->nindex};
    } else {
        const Lookup<LastSegment> found = index_.GetLastSegment(chunk.block);
        if (found.result == StoreResult::kDbError)
            return StoreResult::kDbError;
        last = found.row;
        refused = found.Found() && !WritableDataFile(last.path);
    }
    const int64_t chunkBytes = 4 * static_cast<int64_t>(samples.size());
    // Counted as if the chunk began a new segment, header and all.
    StoreResult rc = keeper_.Keep(chunk.block, kSegmentDataOffset + chunkBytes);
    if (rc == StoreResult::kRemovalFailed)
        removalFailed = true;
    else if (rc != StoreResult::kOk)
        return rc;
    // The row still counts for the channel's space, but its file is never written: the
    // block goes to a new segment as if there were no row.
    if (refused)
        last = LastSegment{};
    const double gap = std::fabs(last.begin + last.duration - chunk.begin);
    // Append only to a segment file that holds exactly its row's samples: a row of a
    // disk loop, or a file that took samples its row does not cover, starts a new one.
    OpenRow* const open = cache_.FindRow(chunk.block);
    // The size of a file this transaction has written is known without asking for it.
    const int64_t fileBytes = open != nullptr && open->fileBytes >= 0
                                  ? open->fileBytes
                                  : FileSize(FullPath(last.path).text);
    // A segment grows to at most half the size limit: the keeper removes whole files, and
    // a file of the whole limit would have to go with the limit just reached, leaving the
    // channel next to nothing.
    const bool withinLimit =
        settings_.maxSize < 0 || 2 * (fileBytes + chunkBytes) <= settings_.maxSize;
    const bool append = last.duration >= 0 && last.duration < kRowLength && gap < 1.5 / sps &&
                        !settings_.forceNewSegment && !last.path.text.empty() &&
                        fileBytes == kSegmentDataOffset + 4 * std::llround(last.duration * sps) &&
                        withinLimit;
    chunk.offset = kSegmentDataOffset;
    if (append) {
        chunk.path = last.path;
        currentPath_ = chunk.path.text;
        rc = Write2file(samples, chunk, SegmentWrite::kAppend);
        if (LogDebug())
            LogWriteF("Write2file  (res=%d) : %zu cnt, dTm=%.4f", Code(rc), samples.size(), gap);
        if (rc != StoreResult::kOk)
            return rc;
        StoreResult update = StoreResult::kOk;
        if (rowWaits || open != nullptr) {
            OpenRow& row =
                open != nullptr
                    ? *open
                    : cache_.SetRow(OpenRow{chunk.block, last.path, last.begin, last.duration,
                                            last.duration, 0, false, -1, last.nindex});
            // Rounded as the index stores each step, so that one update at the commit
            // leaves the row as one update per block would.
            row.tend = SqlValue::Real(row.begin + chunk.duration + row.duration, 4).real;
            row.duration = SqlValue::Real(row.duration + chunk.duration, 4).real;
            if (!row.extended)
                cache_.NoteExtended(row);
            row.extended = true;
            row.fileBytes = fileBytes + 4 * static_cast<int64_t>(samples.size());
            if (!rowWaits)
                update = WriteOpenRow(row);
        } else {
            update = index_.Update(chunk, last.nindex, last.begin, last.duration);
            if (LogDebug())
                LogWriteF("Update(%.4f, %.4f, 512) (res=%d)", last.begin, last.duration,
                          Code(update));
        }
        cache_.NoteSegmentGrowth(chunk.block, 4 * static_cast<int64_t>(samples.size()));
        if (!rowWaits)
            ReportHeader("MakePHHeader", chunk, MakePHHeader(chunk, 0));
        return update == StoreResult::kNoRowMatched ? StoreResult::kOk : update;
    }
    // The channel's row gets no more samples: a waiting update goes in before the new one.
    if (open != nullptr) {
        const StoreResult update = WriteOpenRow(*open);
        cache_.DropRow(chunk.block);
        if (update != StoreResult::kOk && update != StoreResult::kNoRowMatched)
            return update;
    }
    rc = Write2file(samples, chunk, SegmentWrite::kNew);
    if (LogDebug())
        LogWriteF("Write2file  (res=%d) : %zu cnt, dTm=%.4f", Code(rc), samples.size(), gap);
    if (rc != StoreResult::kOk)
        return rc;
    const StoreResult insert = index_.Insert(chunk);
    cache_.NoteSegmentGrowth(chunk.block,
                             kSegmentDataOffset + 4 * static_cast<int64_t>(samples.size()));
    if (LogDebug())
        LogWriteF("Insert(512) (res=%d)", Code(insert));
    // The new row is the channel's most recent one: its key lets the blocks that extend
    // it before the commit update it. Without the key they look the row up as usual.
    const Lookup<LastSegment> inserted = insert == StoreResult::kOk && rowWaits
                                             ? index_.GetLastSegment(chunk.block)
                                             : Lookup<LastSegment>{StoreResult::kNoRow};
    if (inserted.Found() && inserted.row.path.text == chunk.path.text) {
        // As the insert stores it.
        const double duration = SqlValue::Real(std::min(chunk.duration, kRowLength), 4).real;
        const double begin = SqlValue::Real(chunk.begin, 4).real;
        cache_.SetRow(OpenRow{
            chunk.block, chunk.path, begin, duration, duration,
            SqlValue::Real(chunk.begin + std::min(chunk.duration, kRowLength), 4).real, false,
            kSegmentDataOffset + 4 * static_cast<int64_t>(samples.size()), inserted.row.nindex});
    }
    ReportHeader("MakePHHeader", chunk, MakePHHeader(chunk, 0));
    currentPath_ = chunk.path.text;
    return insert;
}

StoreResult ChunkWriter::WriteOpenRow(OpenRow& row) {
    if (!row.extended)
        return StoreResult::kOk;
    const StoreResult update =
        index_.UpdateRow(row.block, row.nindex, row.storedDuration, row.duration, row.tend);
    if (LogDebug())
        LogWriteF("Update(%.4f, %.4f, 512) (res=%d)", row.begin, row.storedDuration, Code(update));
    row.storedDuration = row.duration;
    row.extended = false;
    // The file's header follows its row.
    const Chunk chunk{row.block, row.begin, 0, row.path, kSegmentDataOffset};
    ReportHeader("MakePHHeader", chunk, MakePHHeader(chunk, 0));
    return update;
}

StoreResult ChunkWriter::CheckFile(const Chunk& chunk) {
    const FileUse fileUse(*this);
    const FullFilePath full = FullPath(chunk.path);
    const int fd = files_.Open(full);
    if (fd < 0)
        fileError_ = errno;
    if (LogDebug())
        LogWriteF("CheckFile: try open(%s, _O_WRONLY | _O_BINARY) = %d", full.text.c_str(), fd);
    return fd >= 0 ? StoreResult::kOk : StoreResult::kNoLoopFile;
}

StoreResult ChunkWriter::CheckLoopFile(const Chunk& chunk, int64_t rowsEnd, int64_t& fileBytes) {
    const FileUse fileUse(*this);
    if (CheckFile(chunk) != StoreResult::kOk)
        return StoreResult::kNoLoopFile;
    struct stat st {};
    if (::fstat(files_.Open(FullPath(chunk.path)), &st) != 0) {
        fileError_ = errno;
        return StoreResult::kNoLoopFile;
    }
    fileBytes = static_cast<int64_t>(st.st_size);
    return fileBytes < rowsEnd ? StoreResult::kShortLoopFile : StoreResult::kOk;
}

namespace {

// Opens a new segment file for the chunk: the segment name of its first second when no
// file has it yet, else that name with the first free suffix ".1", ".2", ..., so that a
// second segment starting in the same second never overwrites the samples of the first.
FileDescriptor CreateSegmentFile(const std::string& name, std::string& opened) {
    for (int n = 0; n < 1000; ++n) {
        opened = n == 0 ? name : name + FormatText(".%d", n);
        FileDescriptor fd(
            ::open(opened.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (fd || errno != EEXIST)
            return fd;
    }
    return FileDescriptor();
}

} // namespace

StoreResult ChunkWriter::Write2file(std::span<const float> samples, Chunk& chunk,
                                    SegmentWrite mode) {
    const BlockRecord& block = chunk.block;
    const int64_t bytes = static_cast<int64_t>(samples.size() * sizeof(float));
    // Outside a disk loop the offset only tells the mode: non-zero opens a new segment.
    const int64_t offset = settings_.loopMode ? chunk.offset : mode == SegmentWrite::kNew ? 1 : 0;
    const FileUse fileUse(*this);
    try {
        int fd = -1;
        int64_t written = 0;
        if (settings_.loopMode) {
            if (CheckFile(chunk) != StoreResult::kOk)
                return StoreResult::kNoLoopFile;
            ReportHeader("MakeLoopHeader", chunk, MakeLoopHeader(chunk));
            fd = files_.Open(FullPath(chunk.path));
            if (fd < 0) {
                fileError_ = errno;
                return StoreResult::kOpenFailed;
            }
            errno = 0;
            written = WriteSamples(fd, samples, offset);
        } else if (mode == SegmentWrite::kNew) {
            MakeSegmentDirectories(settings_.dataDir, block.station, std::trunc(chunk.begin));
            const std::string name = SegmentPath(settings_.dataDir, block.station, block.channel,
                                                 block.lcode, std::trunc(chunk.begin));
            std::string opened;
            currentPath_ = name;
            FileDescriptor created = CreateSegmentFile(name, opened);
            if (!created) {
                fileError_ = errno;
                return StoreResult::kOpenFailed;
            }
            fd = files_.Keep(FullFilePath{opened}, std::move(created));
            chunk.path = RelativePath(FullFilePath{opened});
            currentPath_ = opened;
            const char zeros[kSegmentHeaderSize] = {};
            errno = 0;
            const bool headerWritten =
                WriteAt(fd, zeros, sizeof(zeros), 0) == static_cast<int64_t>(sizeof(zeros));
            if (headerWritten) {
                errno = 0;
                written = WriteSamples(fd, samples, kSegmentDataOffset);
            }
            if (written < bytes) {
                // The removal must not change the reason the write failed for.
                fileError_ = errno;
                RemoveUnindexedFile(FullFilePath{opened});
                errno = fileError_;
                if (!headerWritten)
                    return StoreResult::kShortWrite;
            } else {
                createdSinceCommit_.push_back(FullFilePath{opened});
            }
        } else {
            fd = files_.Open(FullPath(chunk.path));
            const off_t end = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
            if (end < 0) {
                fileError_ = errno;
                return StoreResult::kOpenFailed;
            }
            errno = 0;
            written = WriteSamples(fd, samples, end);
        }
        if (written < bytes) {
            fileError_ = errno;
            LogWriteF("Write2file: ERROR - wrote %ld bytes (try %ld)%s", static_cast<long>(written),
                      static_cast<long>(bytes), FileErrorSuffix(fileError_).c_str());
            return StoreResult::kShortWrite;
        }
        if (LogDebug())
            LogWriteF("Write2file: wrote %ld bytes (off=%ld)", static_cast<long>(written),
                      static_cast<long>(static_cast<uint32_t>(offset)));
        if (LogDebug())
            LogWriteF("Write2file: wrote %ld b(%zu cnt) to %s[%d] (off=%lld)",
                      static_cast<long>(written), samples.size(), FullPath(chunk.path).text.c_str(),
                      fd, static_cast<long long>(offset));
        return StoreResult::kOk;
    } catch (const std::exception&) {
        return StoreResult::kException;
    }
}

} // namespace kel
