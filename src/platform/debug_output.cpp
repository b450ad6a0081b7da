#include "platform/debug_output.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "util/write_all.h"

namespace kel {

void DebugOutput(std::string_view text) {
    if (std::getenv("KEL_DEBUG_OUTPUT") == nullptr) {
        return;
    }
    // One write per call keeps the lines of concurrent workers whole.
    WriteAll(STDERR_FILENO, text.data(), text.size());
}

} // namespace kel
