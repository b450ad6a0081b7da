// The numbers of the simulator's command-line options.
#pragma once

#include <string_view>

namespace kel::sim {

// Reads text as a whole decimal number from minimum to 1000000000 into value. Returns
// whether it was one; value is unchanged when not.
bool ParseCount(std::string_view text, int minimum, int& value);

} // namespace kel::sim
