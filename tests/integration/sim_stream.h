// Reading the station simulator's stream as the logger does (ReadFixedRecord, then
// DecodeSeedPacket) and checking the decoded samples against the simulator's waveform.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/group_list.h"
#include "platform/net.h"
#include "proto/decode/mseed.h"
#include "proto/fixed_record_stream.h"
#include "proto/sample_block.h"
#include "proto/status_counters.h"
#include "sim/waveform.h"

namespace kel::test {

class SimStreamReader {
public:
    SimStreamReader(const GroupList& groups, const char* srvType)
        : groups_(groups), block_(std::make_unique<SampleBlock>()),
          stream_(ParseServerKind(srvType) == ServerKind::kSeed ? kSeedLinkPacketSize
                                                                : kFixedRecordSize) {
        SetFieldText(block_->srvType, srvType);
        block_->kind = ParseServerKind(srvType);
    }

    // Reads the next record from socket with timeout; returns ReadFixedRecord's result
    // (the socket is closed on a failure). On 0, accepted says whether the decoder took
    // the record into block().
    int Next(SocketHandle& socket, int timeout, bool& accepted) {
        accepted = false;
        const int result = ReadFixedRecord(socket, stream_, buffer_, block_->kind, timeout,
                                           running_, counters_, size_);
        if (result != 0) {
            socket.Close();
            return result;
        }
        ResetBlock(*block_);
        accepted =
            DecodeSeedPacket(std::span(buffer_).first(size_), *block_, groups_.index(), nullptr);
        return 0;
    }

    // Reads records until the next accepted one; returns 0, or the failing read's result.
    int NextAccepted(SocketHandle& socket, int timeout) {
        bool accepted = false;
        int result = 0;
        while ((result = Next(socket, timeout, accepted)) == 0 && !accepted) {
        }
        return result;
    }

    const SampleBlock& block() const { return *block_; }
    // The miniSEED record of the latest read.
    std::span<const uint8_t> record() const {
        const size_t head = StartsWithSeed() ? kSeedLinkHeaderBytes : 0;
        return std::span(buffer_).subspan(head, size_ - head);
    }
    // The latest read as received.
    std::span<const uint8_t> raw() const { return std::span(buffer_).first(size_); }

private:
    bool StartsWithSeed() const { return block_->kind == ServerKind::kSeed; }

    const GroupList& groups_;
    std::unique_ptr<SampleBlock> block_;
    // No more than one record is received ahead, so that a test may go on with another
    // connection between two records.
    ReceiveBuffer stream_;
    std::array<uint8_t, kReceiveBufferSize> buffer_{};
    // Bytes of the latest read.
    size_t size_ = 0;
    std::atomic<int> running_{1};
    StatusCounters counters_;
};

// Returns the index (since 1970) of the first sample of block, at rate.
inline int64_t FirstSampleIndex(const SampleBlock& block, double rate) {
    return std::llround(block.tbegin * rate);
}

// Success when block's samples are the waveform's samples of its station and channel
// for seed, from its first sample's index at rate on.
inline testing::AssertionResult MatchesWaveform(const SampleBlock& block, uint64_t seed,
                                                double rate) {
    const int64_t first = FirstSampleIndex(block, rate);
    if (std::fabs(block.tbegin * rate - static_cast<double>(first)) > 0.01)
        return testing::AssertionFailure() << "start " << block.tbegin << " is off the grid";
    for (int i = 0; i < block.nsamples; ++i) {
        const int32_t expected = sim::WaveformSample(seed, FieldText(block.station),
                                                     FieldText(block.channel), first + i);
        if (block.floatSamples[i] != static_cast<float>(expected))
            return testing::AssertionFailure()
                   << FieldText(block.channel) << " sample " << i << " of block at " << block.tbegin
                   << ": " << block.floatSamples[i] << " != " << expected;
    }
    return testing::AssertionSuccess();
}

} // namespace kel::test
