// A channel as maps and caches key it: station, location code and channel code, as
// the owner of the map spells them (some compare without case, some keep the case).
#pragma once

#include <compare>
#include <string>

namespace kel {

struct ChannelKey {
    std::string station;
    std::string lcode;
    std::string channel;

    friend auto operator<=>(const ChannelKey&, const ChannelKey&) = default;
    friend bool operator==(const ChannelKey&, const ChannelKey&) = default;
};

} // namespace kel
