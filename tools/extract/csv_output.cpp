/*
 * Prints runs as text lines, stopping at the first failed write.
 */
#include "csv_output.h"

#include "archive/time_text.h"

namespace kel::extract {

bool WriteCsv(std::FILE* out, const std::vector<TraceRun>& runs) {
    bool ok = std::fputs("time,value\n", out) >= 0;
    for (const TraceRun& run : runs) {
        for (size_t k = 0; k < run.samples.size() && ok; ++k) {
            // Computed from the run's start each time, so rounding does not add up: k = 250 at 100
            // sps gives start + 2.5 s.
            const double t = run.start + static_cast<double>(k) / run.sps;
            ok = std::fprintf(out, "%s,%.9g\n", IsoTime(t).c_str(),
                              static_cast<double>(run.samples[k])) > 0;
        }
    }
    return ok;
}

} // namespace kel::extract
