// Times on the xfer wire: signed whole seconds and unsigned microseconds.
#pragma once

#include <cstdint>

namespace kel {

struct XferTime {
    int32_t seconds = 0;
    uint32_t microseconds = 0;
};

// Returns t split into whole seconds and microseconds, both truncated toward zero
// (1000.25 gives 1000 and 250000, -1.0 gives -1 and 0).
XferTime xfer_time(double t);

// Returns seconds plus microseconds x 0.000001.
double xfer_dtime(int32_t seconds, uint32_t microseconds);

} // namespace kel
