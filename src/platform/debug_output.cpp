#include "platform/debug_output.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace kel {

void DebugOutput(std::string_view text) {
    if (std::getenv("KEL_DEBUG_OUTPUT") == nullptr) {
        return;
    }
    // One write per call keeps the lines of concurrent workers whole.
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
}

} // namespace kel
