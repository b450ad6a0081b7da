// The record in which a protocol client hands one run of decoded samples of one channel
// to the session loop. Fixed size: nothing in it is allocated per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/server_kind.h"
#include "proto/fixed_field.h"

namespace kel {

// Most samples one block carries (and one channel buffer holds).
inline constexpr int kMaxBlockSamples = 16384;
// Integer samples a client can stage in the block for conversion.
inline constexpr int kBlockIntArea = 4096;

struct SampleBlock {
    char station[8] = {};
    float xferStaInfo[4] = {};
    char channel[8] = {};
    char xferChanInfo[8] = {};
    double interval = 0;
    float calib = 0;
    float calper = 0;
    float xferChanValues[2] = {};
    double tbegin = 0;
    double tend = 0;
    int32_t xferPacketInfo = 0;
    int32_t nsamples = 0;
    // Integer samples (isi, xfer); null for the float clients. May point into intArea.
    const int32_t* intSamples = nullptr;
    int32_t intArea[kBlockIntArea] = {};
    // Four words every client leaves at 0, then the xfer sample word size.
    int32_t clientWords[4] = {};
    int32_t xferWordSize = 0;
    float floatSamples[kMaxBlockSamples] = {};
    char srvType[32] = {};
    // The kind of the server the block came from; kept by ResetBlock like srvType.
    ServerKind kind = ServerKind::kUnknown;
    char lcode[8] = {};
    char network[8] = {};
    // Every entry of floatSamples from this index on is zero. Whoever writes floatSamples
    // raises it (DecodeSeedPacket does), so that clearing the area before the next record
    // costs what the last one wrote instead of all 64 KiB.
    int32_t floatSamplesUsed = 0;
};

// Resets block before a receive call: texts empty except srvType, kind kept, numbers zero
// except interval and floatSamplesUsed, intSamples null. The sample areas keep their
// contents, since every client writes the samples it counts (see floatSamplesUsed).
void ResetBlock(SampleBlock& block);

// Zeroes all of block.floatSamples (only the part floatSamplesUsed says may be non-zero)
// and sets floatSamplesUsed to 0.
void ClearFloatSamples(SampleBlock& block);

} // namespace kel
