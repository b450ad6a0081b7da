#include "acquire/channel_state.h"

#include <algorithm>
#include <cmath>

namespace kel {

namespace {

// The storage for at least count samples and the flashSamples of a buffer, in whole
// blocks, at most a full buffer.
int StorageFor(int count, double flashSamples) {
    const double wanted = std::max(static_cast<double>(count), std::ceil(flashSamples));
    const double blocks = std::ceil(wanted / kBufferBlockSamples);
    return static_cast<int>(
        std::min(blocks * kBufferBlockSamples, static_cast<double>(kChannelBufferSamples)));
}

} // namespace

float* BufferSamples::Append(int at, int count, double flashSamples) {
    const int held = static_cast<int>(storage_.size());
    if (at + count > held) {
        // A vector of the exact size: resize would round the storage up to twice the old.
        std::vector<float> grown(static_cast<size_t>(StorageFor(at + count, flashSamples)));
        std::copy_n(storage_.begin(), std::clamp(at, 0, held), grown.begin());
        storage_.swap(grown);
    }
    return storage_.data() + at;
}

float* BufferSamples::Restart(int count, double flashSamples) {
    const int wanted = StorageFor(count, flashSamples);
    // A new vector, so that storage given back is freed (resize would keep it).
    const int held = static_cast<int>(storage_.size());
    if (wanted < held || count > held)
        storage_ = std::vector<float>(static_cast<size_t>(wanted));
    return storage_.data();
}

ChannelStates::ChannelStates(const GroupList& groups) {
    states_.resize(static_cast<size_t>(groups.count()));
    for (int g = 0; g < groups.count(); ++g) {
        for (const auto& channel : groups[g].channels) {
            auto state = std::make_unique<ChannelState>();
            state->buffer.sps = channel->sps;
            state->flashTimeout = channel->flashTimeout;
            state->savedFlashTimeout = channel->savedFlashTimeout;
            state->startOffset = channel->startOffset;
            state->lastBegin = channel->lastBegin;
            states_[static_cast<size_t>(g)].push_back(std::move(state));
        }
    }
}

} // namespace kel
