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
    if (at + count > capacity_) {
        const int capacity = StorageFor(at + count, flashSamples);
        auto storage = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(capacity));
        std::copy_n(storage_.get(), std::clamp(at, 0, capacity_), storage.get());
        storage_ = std::move(storage);
        capacity_ = capacity;
    }
    return storage_.get() + at;
}

float* BufferSamples::Restart(int count, double flashSamples) {
    const int capacity = StorageFor(count, flashSamples);
    if (capacity < capacity_ || count > capacity_) {
        storage_ = std::make_unique_for_overwrite<float[]>(static_cast<size_t>(capacity));
        capacity_ = capacity;
    }
    return storage_.get();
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
