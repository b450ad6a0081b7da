#include "acquire/channel_state.h"

namespace kel {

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
