/*
 * Serializes configurations, data packets and status reports by appending to a byte vector, so the
 * order of the Put calls is the wire layout and moving one shifts every field after it. A body is
 * built first, by XferConfigBody or AppendXferPacketBody, and AppendXferMessage then puts its
 * length in front. PutSamples codes the samples of a packet unless the caller supplies raw data.
 * AppendXferStatus writes its own lengths and needs no wrapping.
 */
#include "packet_build/xfer_message_builder.h"

#include "packet_build/diff_encoder.h"

namespace kel::packet_build {

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// An 8-byte name field: the text, NUL-filled (a text of 8 fills it without NUL).
void PutName(std::vector<uint8_t>& out, const std::string& name) {
    for (size_t i = 0; i < 8; ++i)
        out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

void PutSamples(const XferPacketSpec& spec, std::vector<uint8_t>& out) {
    if (spec.compression == 1) {
        if (spec.wordSize == 2) {
            // Each sample keeps its low 16 bits, so 70000 goes out as 4464.
            std::vector<int16_t> words(spec.samples.begin(), spec.samples.end());
            AppendDiffs16(words, out);
        } else {
            AppendDiffs32(spec.samples, out);
        }
        return;
    }
    for (const int32_t sample : spec.samples) {
        const uint32_t value = static_cast<uint32_t>(sample);
        for (int i = 0; i < spec.wordSize; ++i) {
            // For a 2-byte word the shifts are 8, 0 when big-endian and 0, 8 when little-endian;
            // the upper half of the sample is dropped.
            const int shift = spec.bigEndian ? 8 * (spec.wordSize - 1 - i) : 8 * i;
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
}

} // namespace

std::vector<uint8_t> XferConfigBody(std::span<const XferStationSpec> stations, uint16_t version) {
    std::vector<uint8_t> out;
    Put16(out, version);
    Put32(out, 0);
    // Each count precedes its entries, here and for the channels. A station takes 26 bytes and a
    // channel 62, so one station with one channel makes a body of 96 bytes.
    Put16(out, static_cast<uint16_t>(stations.size()));
    for (const XferStationSpec& station : stations) {
        PutName(out, station.name);
        for (const uint32_t value : station.values)
            Put32(out, value);
        Put16(out, static_cast<uint16_t>(station.channels.size()));
        for (const XferChannelSpec& channel : station.channels) {
            PutName(out, channel.name);
            PutName(out, channel.text);
            Put16(out, channel.wordSize);
            Put32(out, channel.wordOrder);
            Put32(out, channel.intervalMicroseconds);
            Put32(out, channel.calibDivisor);
            Put32(out, channel.calibDividend);
            Put32(out, channel.calper);
            Put32(out, channel.values[0]);
            Put32(out, channel.values[1]);
            for (const int32_t time : channel.times)
                Put32(out, static_cast<uint32_t>(time));
        }
    }
    return out;
}

void AppendXferPacketBody(const XferPacketSpec& spec, std::vector<uint8_t>& out) {
    // The data are coded ahead of the header because their length is written before them.
    std::vector<uint8_t> data;
    if (spec.useRawData)
        data = spec.rawData;
    else
        PutSamples(spec, data);
    Put16(out, spec.format);
    // Any other format has no header fields here: the data length follows the format directly.
    if (spec.format == 1) {
        Put16(out, spec.station);
        Put16(out, spec.channel);
        Put32(out, static_cast<uint32_t>(spec.seconds));
        Put32(out, spec.microseconds);
        Put16(out, spec.word);
        Put16(out, spec.compression);
        // The count may disagree with the data on purpose of the caller: a claimedSamples of 0 or
        // more replaces it, and with raw data the default is still the size of samples.
        Put32(out, static_cast<uint32_t>(spec.claimedSamples >= 0
                                             ? spec.claimedSamples
                                             : static_cast<int64_t>(spec.samples.size())));
    }
    Put32(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

void AppendXferMessage(std::span<const uint8_t> body, std::vector<uint8_t>& out) {
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// The same framing as AppendXferMessage, written out directly: code 5 gives the three words 0, 4,
// 5.
void AppendXferStatus(uint32_t code, std::vector<uint8_t>& out) {
    Put32(out, 0);
    Put32(out, 4);
    Put32(out, code);
}

} // namespace kel::packet_build
