/*
 * Lays out time-series packets and IACP frames with big-endian header fields. BuildIsiPacket codes
 * the samples and hands the bytes to BuildIsiPacketRaw, which puts a 64-byte header in front of
 * them. IacpFrameBytes can then take that packet, or the bytes from ValuePayload, as its payload.
 * The Put helpers overwrite bytes at a given place and do not grow the vector, so it must be sized
 * before they are called.
 */
#include "packet_build/isi_packet_builder.h"

#include <cstring>

#include "packet_build/diff_encoder.h"

namespace kel::packet_build {

namespace {

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The bits pass through an integer so that the order of the bytes written does not depend on the
// host.
void PutDouble(std::vector<uint8_t>& out, size_t at, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

// A longer code is cut to width; a shorter one leaves the zeros already in the header behind it.
void PutCode(std::vector<uint8_t>& out, size_t at, const std::string& code, size_t width) {
    std::memcpy(out.data() + at, code.data(), code.size() < width ? code.size() : width);
}

// Seconds per sample: factor 20 with multiplier 1 gives 0.05, factor -10 with multiplier 1 gives
// 10.
double Interval(const IsiPacketSpec& spec) {
    if (spec.factor > 0 && spec.multiplier > 0)
        return static_cast<double>(spec.multiplier) / spec.factor;
    if (spec.factor > 0)
        return static_cast<double>(-spec.multiplier) / spec.factor;
    return static_cast<double>(-spec.factor) / spec.multiplier;
}

} // namespace

std::vector<uint8_t> BuildIsiPacketRaw(const IsiPacketSpec& spec, uint32_t samples,
                                       std::span<const uint8_t> data) {
    std::vector<uint8_t> out(64, 0);
    PutCode(out, 0, spec.station, 7);
    PutCode(out, 7, spec.channel, 3);
    PutCode(out, 10, spec.location, 2);
    Put16(out, 12, static_cast<uint16_t>(spec.factor));
    Put16(out, 14, static_cast<uint16_t>(spec.multiplier));
    PutDouble(out, 16, spec.tofs);
    // The test for no samples keeps samples - 1 from wrapping round to 4294967295. At the default
    // rate, 101 samples end 5 seconds after tofs.
    const double tols =
        spec.tols != 0 || samples == 0 ? spec.tols : spec.tofs + (samples - 1) * Interval(spec);
    PutDouble(out, 26, tols);
    Put32(out, 52, samples);
    Put32(out, 56, static_cast<uint32_t>(data.size()));
    out[60] = spec.compression;
    out[61] = spec.dataType;
    out[62] = spec.byteOrder;
    out[63] = 4;
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> BuildIsiPacket(const IsiPacketSpec& spec, std::span<const int32_t> samples) {
    std::vector<uint8_t> data;
    // Difference coding has no word order, so byteOrder shapes just the plain words below; the
    // header carries it either way.
    if (spec.compression == 2) {
        AppendDiffs32(samples, data);
    } else {
        data.resize(samples.size() * 4);
        for (size_t i = 0; i < samples.size(); ++i) {
            const uint32_t v = static_cast<uint32_t>(samples[i]);
            for (int b = 0; b < 4; ++b) {
                const int shift = spec.byteOrder == 0 ? 8 * b : 24 - 8 * b;
                data[4 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(v >> shift);
            }
        }
    }
    return BuildIsiPacketRaw(spec, static_cast<uint32_t>(samples.size()), data);
}

std::vector<uint8_t> IacpFrameBytes(uint32_t sequence, uint32_t type,
                                    std::span<const uint8_t> payload, uint32_t signatureLength) {
    std::vector<uint8_t> out(16, 0);
    std::memcpy(out.data(), "IACP", 4);
    Put32(out, 4, sequence);
    Put32(out, 8, type);
    Put32(out, 12, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    const size_t at = out.size();
    // The fill value also covers the 8 bytes of id and length, which the next two calls overwrite,
    // so it remains in the signature alone.
    out.resize(at + 8 + signatureLength, 0xA5);
    Put32(out, at, 0);
    Put32(out, at + 4, signatureLength);
    return out;
}

std::vector<uint8_t> ValuePayload(uint32_t value) {
    std::vector<uint8_t> out(4);
    Put32(out, 0, value);
    return out;
}

} // namespace kel::packet_build
