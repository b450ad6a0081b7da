/*
 * Parses base-10 text with strtol, rejecting trailing characters; a number too large for long
 * saturates and fails the upper limit.
 */
#include "sim/option_number.h"

#include <cstdlib>
#include <string>

namespace kel::sim {

bool ParseCount(std::string_view text, int minimum, int& value) {
    const std::string copy(text);
    char* end = nullptr;
    const long parsed = std::strtol(copy.c_str(), &end, 10);
    if (copy.empty() || *end != '\0' || parsed < minimum || parsed > 1000000000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace kel::sim
