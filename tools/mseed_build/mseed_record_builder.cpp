/*
 * Builds miniSEED 2 data records and wraps them in SeedLink packets. The two Build functions
 * differ in how they size the buffer; both leave the header, the blockettes and the encoded
 * samples to WriteRecord. That function reports how many samples fitted, which a caller needs to
 * know where the next record starts. Numbers in the header follow the byte order of the spec,
 * while the SeedLink head is plain text.
 */
#include "mseed_build/mseed_record_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "archive/steim_encoder.h"

namespace kel::mseed_build {

namespace {

// Writes text into a blank-padded field of width bytes.
void PutText(uint8_t* field, const std::string& text, size_t width) {
    // Blanks first, then the text without a terminator: "AB" in a width of 5 gives "AB" and three
    // blanks, and longer text is cut.
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(text.size(), width));
}

void Put32(uint8_t* p, uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        // 0x01020304 is stored as 01 02 03 04 in big-endian order and as 04 03 02 01 otherwise.
        p[i] = static_cast<uint8_t>(bigEndian ? value >> (24 - 8 * i) : value >> (8 * i));
    }
}

// Writes the record of spec into bytes (2^power of them) with as many leading samples as fit;
// returns how many.
int WriteRecord(const MseedRecordSpec& spec, std::span<const int32_t> samples,
                std::span<uint8_t> bytes, uint8_t power) {
    uint8_t* r = bytes.data();
    int count = 0;
    const bool be = spec.bigEndian;
    char sequence[8];
    // The field has six digits, so 1000000 wraps to 000000. The terminator stays in the local
    // buffer.
    std::snprintf(sequence, sizeof sequence, "%06d", spec.sequence % 1000000);
    std::memcpy(r, sequence, 6);
    r[6] = static_cast<uint8_t>(spec.quality);
    r[7] = ' ';
    PutText(r + 8, spec.station, 5);
    PutText(r + 13, spec.location, 2);
    PutText(r + 15, spec.channel, 3);
    PutText(r + 18, spec.network, 2);

    // Start time to year, day of year, h:m:s and ten-thousandths.
    const double whole = std::floor(spec.startTime);
    int fraction = static_cast<int>(std::lround((spec.startTime - whole) * 10000.0));
    std::time_t seconds = static_cast<std::time_t>(whole);
    // Rounding can reach a full second: 5.99996 gives 10000, which becomes second 6 with fraction
    // 0. The carry comes before gmtime_r so that it also passes into minutes, days and years.
    if (fraction >= 10000) {
        fraction -= 10000;
        ++seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    PutRecord16(bytes, 20, static_cast<uint16_t>(utc.tm_year + 1900), be);
    // tm_yday counts from 0, the header's day of year from 1.
    PutRecord16(bytes, 22, static_cast<uint16_t>(utc.tm_yday + 1), be);
    r[24] = static_cast<uint8_t>(utc.tm_hour);
    r[25] = static_cast<uint8_t>(utc.tm_min);
    r[26] = static_cast<uint8_t>(utc.tm_sec);
    PutRecord16(bytes, 28, static_cast<uint16_t>(fraction), be);
    PutRecord16(bytes, 32, static_cast<uint16_t>(spec.rateFactor), be);
    PutRecord16(bytes, 34, static_cast<uint16_t>(spec.rateMultiplier), be);
    r[39] = 1; // blockettes that follow
    PutRecord16(bytes, 44, static_cast<uint16_t>(spec.dataOffset), be);
    // The first blockette follows directly after the 48-byte fixed header.
    PutRecord16(bytes, 46, 48, be);
    PutRecord16(bytes, 48, static_cast<uint16_t>(spec.blockette), be);

    // subspan needs an offset within the record. An offset of 600 in 512 bytes is cut to 512,
    // which leaves an empty area with no room for samples; the header field keeps the value from
    // the spec.
    const size_t offset = std::clamp(spec.dataOffset, 0, static_cast<int>(bytes.size()));
    const std::span<uint8_t> area = std::span(bytes).subspan(offset);
    // Blockette 1001 has no field for the encoding, so a record with it as the main blockette is
    // written as Steim1.
    const MseedEncoding encoding = spec.blockette == 1001 ? MseedEncoding::kSteim1 : spec.encoding;
    if (encoding == MseedEncoding::kInt32) {
        // With data from byte 64 of a 512-byte record, 448 / 4 = 112 samples fit.
        count = static_cast<int>(std::min(samples.size(), area.size() / 4));
        for (int i = 0; i < count; ++i) {
            Put32(area.data() + 4 * i, static_cast<uint32_t>(samples[static_cast<size_t>(i)]), be);
        }
    } else {
        count = EncodeSteim(encoding == MseedEncoding::kSteim1 ? SteimLevel::kSteim1
                                                               : SteimLevel::kSteim2,
                            samples, area, be);
    }
    // Written this late because the encoder decides how many samples fit.
    PutRecord16(bytes, 30, static_cast<uint16_t>(count), be);

    // Replaces the blockette type and count set above with a chain of two: 1001 at byte 48 points
    // to 1000 at byte 56, which ends at 64, so the data must not start before that.
    if (spec.blockette1001First) {
        r[39] = 2;
        PutRecord16(bytes, 48, 1001, be);
        PutRecord16(bytes, 50, 56, be);
        r[52] = 100; // timing quality
        // Number of 64-byte frames in the data area: 448 / 64 = 7.
        r[55] = static_cast<uint8_t>(area.size() / 64);
        PutRecord16(bytes, 56, 1000, be);
        r[60] = static_cast<uint8_t>(spec.encoding);
        r[61] = be ? 1 : 0;
        r[62] = power;
    } else if (spec.blockette == 1001) {
        r[52] = 100; // timing quality
        r[53] = 0;   // microseconds
        r[55] = static_cast<uint8_t>(area.size() / 64);
    } else {
        r[52] = static_cast<uint8_t>(spec.encoding);
        r[53] = be ? 1 : 0;
        // The record length as a power of two: 9 means 512 bytes.
        r[54] = power;
    }
    return count;
}

} // namespace

// Does no range check of its own: offset and offset + 1 must both lie within the record.
void PutRecord16(std::span<uint8_t> record, int offset, uint16_t value, bool bigEndian) {
    record[static_cast<size_t>(offset)] = static_cast<uint8_t>(bigEndian ? value >> 8 : value);
    record[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>(bigEndian ? value : value >> 8);
}

MseedRecord BuildMseedRecord(const MseedRecordSpec& spec, std::span<const int32_t> samples) {
    MseedRecord record;
    record.samples = WriteRecord(spec, samples, record.bytes, 9);
    return record;
}

MseedRecordBytes BuildMseedRecordOfLength(const MseedRecordSpec& spec,
                                          std::span<const int32_t> samples, int length) {
    // The length is rounded up to a power of two, at least 128: 1000 gives 1024. resize fills the
    // new bytes with zeros, so parts that WriteRecord does not set are 0.
    uint8_t power = 7;
    while ((1 << power) < length)
        ++power;
    MseedRecordBytes record;
    record.bytes.resize(size_t{1} << power);
    record.samples = WriteRecord(spec, samples, record.bytes, power);
    return record;
}

void PutSeedLinkHead(std::span<uint8_t, kSeedLinkHeaderBytes> head, int sequence) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    head[0] = 'S';
    head[1] = 'L';
    // Keeps 24 bits, which is six hexadecimal digits, so larger sequence numbers wrap around.
    unsigned value = static_cast<unsigned>(sequence) & 0xFFFFFF;
    // Fills the digits from the last back to index 2, leading zeros included: sequence 26 gives
    // SL00001A.
    for (size_t i = kSeedLinkHeaderBytes; i-- > 2; value >>= 4)
        head[i] = static_cast<uint8_t>(kDigits[value & 15]);
}

std::array<uint8_t, kSeedLinkPacketSize>
SeedLinkPacket(const std::array<uint8_t, kFixedRecordSize>& record, int sequence) {
    std::array<uint8_t, kSeedLinkPacketSize> packet{};
    PutSeedLinkHead(std::span(packet).first<kSeedLinkHeaderBytes>(), sequence);
    std::copy(record.begin(), record.end(), packet.begin() + kSeedLinkHeaderBytes);
    return packet;
}

} // namespace kel::mseed_build
