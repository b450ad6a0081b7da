#include "util/last_error.h"

namespace kel {
namespace {

// Per thread, so that one worker's failure never shows up as another's.
thread_local int lastError = 0;

} // namespace

int util_last_error() {
    return lastError;
}

void util_set_last_error(int code) {
    lastError = code;
}

} // namespace kel
