// FDSN source identifiers ("FDSN:NET_STA_LOC_B_S_SS") as SEED codes: network, station,
// location and the three-letter channel that band, source and subsource spell.
#pragma once

#include <string_view>

namespace kel {

// Longest network, station and location codes the logger keeps (its code fields).
inline constexpr size_t kMostSourceCodeLength = 7;

struct SeedCodes {
    std::string_view network;
    std::string_view station;
    // Empty when the identifier has no location.
    std::string_view location;
    // Band, source and subsource, one character each.
    char channel[4] = {};
    // Why the identifier was refused; null when it was taken.
    const char* refusal = nullptr;
};

// Returns the codes of identifier, which the fields point into. Refused (refusal set) when
// it does not begin with "FDSN:", has other than six '_'-separated fields, an empty network,
// station or band, a code longer than kMostSourceCodeLength, or a band, source or subsource
// that is not one character (such a channel has no three-letter SEED name).
SeedCodes ParseSourceId(std::string_view identifier);

} // namespace kel
