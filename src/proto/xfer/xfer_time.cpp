#include "proto/xfer/xfer_time.h"

#include <cmath>

namespace kel {

XferTime xfer_time(double t) {
    const double whole = std::trunc(t);
    XferTime split;
    split.seconds = static_cast<int32_t>(whole);
    // A negative fraction has no unsigned microseconds; only -1.0 (open end) is sent.
    const double fraction = std::trunc((t - whole) * 1000000.0);
    split.microseconds = fraction > 0 ? static_cast<uint32_t>(fraction) : 0;
    return split;
}

double xfer_dtime(int32_t seconds, uint32_t microseconds) {
    return static_cast<double>(seconds) + static_cast<double>(microseconds) * 0.000001;
}

} // namespace kel
