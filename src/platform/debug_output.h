// The debug output channel: diagnostic lines meant for a developer watching the process,
// not for the log. On Linux they go to stderr, and only when KEL_DEBUG_OUTPUT is set.
#pragma once

#include <string_view>

namespace kel {

// Writes text unchanged (no line end is added) to stderr when the environment variable
// KEL_DEBUG_OUTPUT is set; otherwise does nothing.
void DebugOutput(std::string_view text);

} // namespace kel
