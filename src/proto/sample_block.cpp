#include "proto/sample_block.h"

#include <algorithm>

namespace kel {

void ResetBlock(SampleBlock& block) {
    SetFieldText(block.station, "");
    std::fill(std::begin(block.xferStaInfo), std::end(block.xferStaInfo), 0.0f);
    SetFieldText(block.channel, "");
    SetFieldText(block.xferChanInfo, "");
    block.calib = 0;
    block.calper = 0;
    std::fill(std::begin(block.xferChanValues), std::end(block.xferChanValues), 0.0f);
    block.tbegin = 0;
    block.tend = 0;
    block.xferPacketInfo = 0;
    block.nsamples = 0;
    // intArea and floatSamples are left to their writers: intSamples points into intArea
    // only after a client filled the entries it counts, and the decoder clears what the
    // last record wrote to floatSamples before it decodes.
    block.intSamples = nullptr;
    std::fill(std::begin(block.clientWords), std::end(block.clientWords), 0);
    block.xferWordSize = 0;
    SetFieldText(block.lcode, "");
    SetFieldText(block.network, "");
}

void ClearFloatSamples(SampleBlock& block) {
    // The clamp keeps an out-of-range mark from making the fill run past the array.
    const int used = std::clamp(block.floatSamplesUsed, 0, kMaxBlockSamples);
    std::fill_n(block.floatSamples, used, 0.0f);
    block.floatSamplesUsed = 0;
}

} // namespace kel
