// The simulated station's waveform: for every (seed, station, channel) a deterministic
// signal, a random walk plus a sine, whose sample i is computed directly from those four
// values alone, so that a test can rebuild exactly what the simulator sent.
//
// Samples are numbered from 1970-01-01 00:00 UTC: sample i of a channel of rate r lies
// at i / r seconds. The walk is made of random steps on several time scales (2^3 to 2^14
// samples) joined by straight lines, which keeps every sample reachable without summing
// all earlier steps; neighbouring samples never differ by more than kMaxWaveformStep, so
// the Steim encoders always fit four differences (8 bits each) in a word, and ISI
// difference coding takes one byte for each.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace kel::sim {

// Bound of |sample(i + 1) - sample(i)|: sine 13, walk 26, jitter 16.
inline constexpr int kMaxWaveformStep = 55;

namespace waveform_detail {

// SplitMix64 finaliser: a well-mixed 64-bit value of x.
inline uint64_t Mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// FNV-1a of text.
inline uint64_t TextKey(std::string_view text) {
    uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

// A value in [-amplitude, amplitude] for node n of scale k.
inline int64_t Node(uint64_t key, int k, int64_t n, int64_t amplitude) {
    const uint64_t mixed = Mix64(key ^ Mix64((static_cast<uint64_t>(n) << 4) | uint64_t(k)));
    return static_cast<int64_t>(mixed % static_cast<uint64_t>(2 * amplitude + 1)) - amplitude;
}

// Returns the key of channel of station for seed, from which all its values derive.
inline uint64_t ChannelKey(uint64_t seed, std::string_view station, std::string_view channel) {
    return Mix64(seed ^ Mix64(TextKey(station) ^ Mix64(TextKey(channel))));
}

// Offset within +-1000, sine of amplitude 400 and a period of 200..1000 samples:
// at most 13 counts from one sample to the next.

// Returns the constant offset of key.
inline int64_t Offset(uint64_t key) {
    return static_cast<int64_t>((key >> 40) % 2001) - 1000;
}

// Returns the sine period of key in samples.
inline int64_t SinePeriod(uint64_t key) {
    return 200 + static_cast<int64_t>(key % 801);
}

// Returns the sine at position (0 <= position < period) of its period.
inline int64_t Sine(int64_t position, int64_t period) {
    constexpr double kTwoPi = 6.283185307179586;
    const double phase = kTwoPi * static_cast<double>(position) / static_cast<double>(period);
    return std::lround(400.0 * std::sin(phase));
}

// Scale k of the walk (kFirstScale..kLastScale): nodes every 2^k samples, amplitude
// 4 * 2^(k/2); each adds at most 3 counts per sample, 26 over the twelve scales.
inline constexpr int kFirstScale = 3;
inline constexpr int kLastScale = 14;

// Returns the amplitude of the nodes of scale k.
inline int64_t ScaleAmplitude(int k) {
    return int64_t{4} << (k / 2);
}

// Returns the part of scale k at offset r (0 <= r < 2^k) between nodes from and to.
inline int64_t Interpolate(int64_t from, int64_t to, int64_t r, int k) {
    return from + (to - from) * r / (int64_t{1} << k);
}

// White jitter of +-8: at most 16 counts. Returns it for sample index.
inline int64_t Jitter(uint64_t key, int64_t index) {
    return static_cast<int64_t>(Mix64(key ^ Mix64(static_cast<uint64_t>(index) * 2 + 1)) % 17) - 8;
}

} // namespace waveform_detail

// Returns sample index (index >= 0) of channel of station, for seed.
inline int32_t WaveformSample(uint64_t seed, std::string_view station, std::string_view channel,
                              int64_t index) {
    using namespace waveform_detail;
    const uint64_t key = ChannelKey(seed, station, channel);
    const int64_t period = SinePeriod(key);
    int64_t walk = 0;
    for (int k = kFirstScale; k <= kLastScale; ++k) {
        const int64_t amplitude = ScaleAmplitude(k);
        const int64_t n = index >> k;
        const int64_t r = index & ((int64_t{1} << k) - 1);
        walk += Interpolate(Node(key, k, n, amplitude), Node(key, k, n + 1, amplitude), r, k);
    }
    return static_cast<int32_t>(Offset(key) + Sine(index % period, period) + walk +
                                Jitter(key, index));
}

} // namespace kel::sim
