/*
 * Splits an identifier at its underscores into views and checks them step by step, stopping at the
 * first rule broken with a fixed text in refusal. Nothing is copied except the three channel
 * characters, so the identifier's bytes must outlive the result.
 */
#include "proto/decode/source_id.h"

#include <array>

namespace kel {

SeedCodes ParseSourceId(std::string_view identifier) {
    constexpr std::string_view kPrefix = "FDSN:";
    SeedCodes codes;
    if (!identifier.starts_with(kPrefix)) {
        codes.refusal = "the identifier does not begin with FDSN:";
        return codes;
    }
    std::string_view rest = identifier.substr(kPrefix.size());
    std::array<std::string_view, 6> fields;
    size_t count = 0;
    while (true) {
        const size_t separator = rest.find('_');
        // Tested before the store, so a seventh field is refused instead of written past the
        // array. Empty fields count: "FDSN:XX_ABC__B_H_Z" has six, the third being an empty
        // location.
        if (count == fields.size()) {
            codes.refusal = "the identifier has more than six fields";
            return codes;
        }
        fields[count++] = rest.substr(0, separator);
        if (separator == std::string_view::npos)
            break;
        rest.remove_prefix(separator + 1);
    }
    if (count != fields.size()) {
        codes.refusal = "the identifier has fewer than six fields";
        return codes;
    }
    codes.network = fields[0];
    codes.station = fields[1];
    codes.location = fields[2];
    if (codes.network.empty() || codes.station.empty()) {
        codes.refusal = "the identifier has no network or station";
        return codes;
    }
    for (const std::string_view code : {codes.network, codes.station, codes.location}) {
        if (code.size() > kMostSourceCodeLength) {
            codes.refusal = "a network, station or location code is longer than 7 characters";
            return codes;
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        if (fields[3 + i].size() != 1) {
            codes.refusal = "band, source and subsource are not one character each";
            return codes;
        }
        // That example spells "BHZ"; channel[3] keeps its initial zero and ends the text.
        codes.channel[i] = fields[3 + i][0];
    }
    return codes;
}

} // namespace kel
