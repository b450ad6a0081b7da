// DataStore: the block write path — checks, chunking, disk-loop ring and hourly
// segments, the file writes and the removal queue.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "store/data_fd.h"
#include "store/data_files.h"
#include "store/data_header.h"
#include "store/data_store.h"
#include "util/log.h"
#include "util/text.h"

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

void DataStore::SetBlock(std::span<const float> samples, const BlockInfo& block) {
    station_ = std::string(block.station);
    channel_ = std::string(block.channel);
    lcode_ = std::string(block.locationCode);
    creator_ = std::string(block.creator);
    tbegin_ = block.beginTime;
    tend_ = block.endTime;
    calib_ = block.calib;
    calper_ = block.calper;
    // Truncated to 4 decimals; the division gives the double nearest that decimal.
    sps_ = std::floor(block.sampleRate * 10000.0) / 10000.0;
    tqty_ = static_cast<double>(samples.size()) / sps_;
    currentPath_ = FullPath(block.loopPath);
}

int DataStore::WriteBlock(std::span<const float> samples, const BlockInfo& block) {
    SetBlock(samples, block);
    return WriteLoop(samples, -1);
}

int DataStore::WriteBlockAt(std::span<const float> samples, const BlockInfo& block,
                            int64_t startOffset) {
    SetBlock(samples, block);
    tqty_ = tend_ - tbegin_;
    return WriteLoop(samples, startOffset);
}

int DataStore::WriteLoop(std::span<const float> samples, int64_t startOffset) {
    const double count = static_cast<double>(samples.size());
    // A rate that is not a positive number cannot describe any count of samples.
    if (!(sps_ > 0) || !std::isfinite(sps_) || std::fabs(tqty_ * sps_ - count) > 1.5 / sps_)
        return kStoreCountMismatch;
    if (!(tend_ > tbegin_))
        return kStoreBadTimes;
    if (!CheckConnection())
        return kStoreNoConnection;
    const bool at = startOffset >= 0;
    if (at && !loopMode_)
        return kStoreOk;

    // Chunks of at most one row length follow each other without a gap, so that every
    // sample is written exactly once; each chunk's row covers just its own samples.
    // Capped at the block's count, which it never needs to pass, so that an absurd rate
    // cannot overflow the conversion.
    const double rowSamples = std::min(kRowLength * sps_ + 1e-6, count);
    const size_t chunkLength = std::max<size_t>(1, static_cast<size_t>(rowSamples));
    const double blockBegin = tbegin_;
    bool removalFailed = false;
    for (size_t start = 0; start < samples.size(); start += chunkLength) {
        const std::span<const float> chunk =
            samples.subspan(start, std::min(chunkLength, samples.size() - start));
        tbegin_ = blockBegin + static_cast<double>(start) / sps_;
        tqty_ = static_cast<double>(chunk.size()) / sps_;
        const int rc = loopMode_ ? WriteLoopChunk(chunk, start == 0, startOffset)
                                 : WriteSegmentChunk(chunk, removalFailed);
        if (rc != kStoreOk)
            return rc;
    }
    return removalFailed ? kStoreRemovalFailed : kStoreOk;
}

int DataStore::WriteLoopChunk(std::span<const float> chunk, bool first, int64_t startOffset) {
    LoopIndexState state;
    bool hasRow = false;
    if (first && startOffset > 0) {
        state.next = state.foff = startOffset;
    } else {
        const int rc = first && startOffset == 0 ? GetMaxFOFF(state) : GetLastFOFF(state);
        if (rc == kStoreDbError)
            return kStoreDbError;
        hasRow = rc == kStoreOk;
        if (!hasRow)
            state = LoopIndexState{};
    }
    // The ring turns where the next offset of the index passes the end of the file or
    // the maximum size.
    int64_t next = state.next;
    const bool continues = hasRow && state.duration >= 0 && state.duration < kRowLength &&
                           std::fabs(state.begin + state.duration - tbegin_) < 1.5 / sps_;
    if (next > FileSize(FullPath(currentPath_)))
        next = kLoopDataOffset;
    if (maxSize_ >= 0 && next > maxSize_)
        next = state.foff = kLoopDataOffset;
    // A chunk that extends the row goes right behind the row's own samples, so the row
    // still describes one unbroken run of them.
    if (continues && next != kLoopDataOffset)
        next = state.foff + 4 * std::llround(state.duration * sps_);
    // Nothing is ever written into the header area.
    if (next < kLoopDataOffset)
        next = kLoopDataOffset;

    // A new row behind the file's most recent one leaves a one-sample gap; an old row
    // that begins in the gap runs on into the new samples and goes with them.
    const int64_t deleteFrom =
        hasRow && !continues && next == state.next && next - 4 > state.foff ? next - 4 : next;

    int rc = Write2file(chunk, next, {});
    if (LogDebug())
        LogWriteF("Write2file (res=%d): %zu cnt, dTm=%.4f, off=%ld", rc, chunk.size(), tbegin_,
                  static_cast<long>(static_cast<uint32_t>(next)));
    if (rc != kStoreOk)
        return rc;
    rc = DeleteRange(deleteFrom, next + 4 * static_cast<int64_t>(chunk.size()));
    if (rc != kStoreOk)
        return rc;
    if (!continues || next == kLoopDataOffset)
        return Insert(next);
    rc = Update(state.begin, state.duration, state.foff);
    return rc == kStoreNoRowMatched ? kStoreOk : rc;
}

int DataStore::WriteSegmentChunk(std::span<const float> chunk, bool& removalFailed) {
    LastSegment last;
    if (GetLastSegment(last) != kStoreOk)
        return kStoreDbError;
    int rc = KeepSegmentSpace(last.duration);
    if (rc == kStoreRemovalFailed)
        removalFailed = true;
    else if (rc != kStoreOk)
        return rc;
    const double gap = std::fabs(last.begin + last.duration - tbegin_);
    // Append only to a segment file that holds exactly its row's samples: a row of a
    // disk loop, or a file that took samples its row does not cover, starts a new one.
    const bool append = last.duration >= 0 && last.duration < kRowLength && gap < 1.5 / sps_ &&
                        !forceNewSegment_ && !last.path.empty() &&
                        FileSize(FullPath(last.path)) ==
                            kSegmentDataOffset + 4 * std::llround(last.duration * sps_);
    if (append) {
        rc = Write2file(chunk, 0, last.path);
        if (LogDebug())
            LogWriteF("Write2file  (res=%d) : %zu cnt, dTm=%.4f", rc, chunk.size(), gap);
        if (rc != kStoreOk)
            return rc;
        const int update = Update(last.begin, last.duration, kSegmentDataOffset);
        if (LogDebug())
            LogWriteF("Update(%.4f, %.4f, 512) (res=%d)", last.begin, last.duration, update);
        MakePHHeader(0);
        return update == kStoreNoRowMatched ? kStoreOk : update;
    }
    rc = Write2file(chunk, 1, {});
    if (LogDebug())
        LogWriteF("Write2file  (res=%d) : %zu cnt, dTm=%.4f", rc, chunk.size(), gap);
    if (rc != kStoreOk)
        return rc;
    const int insert = Insert(kSegmentDataOffset);
    if (LogDebug())
        LogWriteF("Insert(512) (res=%d)", insert);
    MakePHHeader(0);
    currentPath_ = RelativePath(currentPath_);
    return insert;
}

int DataStore::CheckFile() {
    const std::string full = FullPath(currentPath_);
    DataFd fd(::open(full.c_str(), O_WRONLY | O_CLOEXEC));
    if (LogDebug())
        LogWriteF("CheckFile: try open(%s, _O_WRONLY | _O_BINARY) = %d", full.c_str(), fd.get());
    return fd ? kStoreOk : kStoreNoLoopFile;
}

int DataStore::Write2file(std::span<const float> samples, int64_t offset,
                          std::string_view appendPath) {
    const int64_t bytes = static_cast<int64_t>(samples.size() * sizeof(float));
    try {
        DataFd fd;
        int64_t written = 0;
        if (loopMode_) {
            if (CheckFile() != kStoreOk)
                return kStoreNoLoopFile;
            MakeLoopHeader();
            fd = DataFd(::open(FullPath(currentPath_).c_str(), O_WRONLY | O_CLOEXEC));
            if (!fd)
                return kStoreOpenFailed;
            written = WriteSamples(fd.get(), samples, offset);
        } else if (offset != 0) {
            MakeSegmentDirectories(dataDir_, station_, std::trunc(tbegin_));
            currentPath_ = SegmentPath(dataDir_, station_, channel_, lcode_, std::trunc(tbegin_));
            fd = DataFd(
                ::open(currentPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
            if (!fd)
                return kStoreOpenFailed;
            const char zeros[kSegmentHeaderSize] = {};
            if (WriteAt(fd.get(), zeros, sizeof(zeros), 0) < static_cast<int64_t>(sizeof(zeros)))
                return kStoreShortWrite;
            written = WriteSamples(fd.get(), samples, kSegmentDataOffset);
        } else {
            currentPath_ = std::string(appendPath);
            fd = DataFd(::open(FullPath(currentPath_).c_str(), O_WRONLY | O_CLOEXEC));
            if (!fd)
                return kStoreOpenFailed;
            const off_t end = ::lseek(fd.get(), 0, SEEK_END);
            if (end < 0)
                return kStoreOpenFailed;
            written = WriteSamples(fd.get(), samples, end);
        }
        if (written < bytes) {
            LogWriteF("Write2file: ERROR - wrote %ld bytes (try %ld)", static_cast<long>(written),
                      static_cast<long>(bytes));
            return kStoreShortWrite;
        }
        if (LogDebug())
            LogWriteF("Write2file: wrote %ld bytes (off=%ld)", static_cast<long>(written),
                      static_cast<long>(static_cast<uint32_t>(offset)));
        if (!loopMode_)
            MakePHHeader(tqty_);
        if (LogDebug())
            LogWriteF("Write2file: wrote %ld b(%zu cnt) to %s[%d] (off=%lld)",
                      static_cast<long>(written), samples.size(), FullPath(currentPath_).c_str(),
                      fd.get(), static_cast<long long>(offset));
        return kStoreOk;
    } catch (const std::exception&) {
        return kStoreException;
    }
}

int DataStore::PopRemoval(std::span<char, sizeof(RemovalRecord)> out) {
    if (removals_.empty())
        return 0;
    std::memcpy(out.data(), &removals_.back(), sizeof(RemovalRecord));
    removals_.pop_back();
    return static_cast<int>(removals_.size());
}

} // namespace kel
