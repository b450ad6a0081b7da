// The simulated waveform of one channel, produced in runs of consecutive samples: the
// same values as WaveformSample, at a small cost per sample. The sine of a whole period
// is kept in a table and every scale of the walk keeps its two current nodes, so a run
// that goes on where the last one ended computes only the nodes it reaches; a run that
// starts elsewhere fetches the nodes it needs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sim/waveform.h"

namespace kel::sim {

class WaveformStream {
public:
    WaveformStream(uint64_t seed, std::string_view station, std::string_view channel)
        : key_(waveform_detail::ChannelKey(seed, station, channel)) {
        using namespace waveform_detail;
        const int64_t period = SinePeriod(key_);
        const int64_t offset = Offset(key_);
        level_.resize(static_cast<size_t>(period));
        for (int64_t j = 0; j < period; ++j)
            level_[static_cast<size_t>(j)] = static_cast<int32_t>(offset + Sine(j, period));
    }

    // Writes samples first, first + 1, ... (first >= 0) into out.
    void Fill(int64_t first, std::span<int32_t> out) {
        using namespace waveform_detail;
        const int64_t count = static_cast<int64_t>(out.size());
        if (count == 0)
            return;
        int32_t* values = out.data();

        // Offset and sine, from the table of one period.
        const int64_t period = static_cast<int64_t>(level_.size());
        int64_t position = first % period;
        for (int64_t i = 0; i < count;) {
            const int64_t run = std::min(count - i, period - position);
            for (int64_t j = 0; j < run; ++j)
                values[i + j] = level_[static_cast<size_t>(position + j)];
            i += run;
            position = 0;
        }

        // The walk, scale by scale over the stretches between its nodes. Every term is
        // well inside 32 bits (|to - from| <= 1024, r < 2^14), so 32-bit arithmetic gives
        // the same quotients as the 64-bit formula.
        for (int k = kFirstScale; k <= kLastScale; ++k) {
            Scale& scale = scales_[static_cast<size_t>(k - kFirstScale)];
            const int64_t span = int64_t{1} << k;
            for (int64_t i = 0; i < count;) {
                const int64_t index = first + i;
                Reach(scale, k, index >> k);
                const int64_t r = index & (span - 1);
                const int64_t run = std::min(count - i, span - r);
                const int32_t origin = scale.from;
                const int32_t step = scale.to - scale.from;
                const int32_t mask = static_cast<int32_t>(span - 1);
                int32_t* part = values + i;
                int32_t product = step * static_cast<int32_t>(r);
                for (int32_t j = 0; j < static_cast<int32_t>(run); ++j) {
                    // Division by 2^k rounded toward zero, as the formula's quotient.
                    part[j] += origin + ((product + ((product >> 31) & mask)) >> k);
                    product += step;
                }
                i += run;
            }
        }

        const uint64_t key = key_;
        for (int64_t i = 0; i < count; ++i)
            values[i] += static_cast<int32_t>(Jitter(key, first + i));
    }

private:
    struct Scale {
        int64_t node = -1; // index of from; to is node + 1
        int32_t from = 0;
        int32_t to = 0;
    };

    // Makes node n and n + 1 of scale k the current ones of scale.
    void Reach(Scale& scale, int k, int64_t n) const {
        using namespace waveform_detail;
        if (scale.node == n)
            return;
        const int64_t amplitude = ScaleAmplitude(k);
        scale.from = scale.node >= 0 && scale.node + 1 == n
                         ? scale.to
                         : static_cast<int32_t>(Node(key_, k, n, amplitude));
        scale.to = static_cast<int32_t>(Node(key_, k, n + 1, amplitude));
        scale.node = n;
    }

    uint64_t key_;
    // Offset plus sine at each position of the sine period.
    std::vector<int32_t> level_;
    std::array<Scale, waveform_detail::kLastScale - waveform_detail::kFirstScale + 1> scales_{};
};

} // namespace kel::sim
