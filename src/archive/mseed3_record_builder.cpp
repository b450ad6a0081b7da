/*
 * Lays out a miniSEED 3 record in one byte vector: fixed header, source identifier, extra headers
 * and data area, back to back. Both public builders share one template, which sizes the vector
 * first, fills it at fixed offsets, then stores the sample count and last the CRC, which covers
 * the other bytes. The converter from miniSEED 2 has the template build a record without data,
 * appends the old data area and then rewrites count, length and CRC.
 */
#include "archive/mseed3_record_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <vector>

#include "archive/steim_encoder.h"
#include "proto/decode/mseed.h"
#include "proto/decode/mseed3.h"
#include "util/crc32c.h"

namespace kel::mseed_build {

namespace {

// The type of value sets how many bytes are written, so callers cast to the width of the field.
// memcpy copes with offsets not aligned for T; the bytes go in as the host holds them, and the
// vector must already reach offset + sizeof value.
template <typename T> void Put(std::vector<uint8_t>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Writes count values of samples as type T from data on; returns count.
template <typename T, typename Sample>
int PutValues(std::vector<uint8_t>& bytes, size_t data, std::span<const Sample> samples,
              int count) {
    for (int i = 0; i < count; ++i) {
        Put(bytes, data + static_cast<size_t>(i) * sizeof(T),
            static_cast<T>(samples[static_cast<size_t>(i)]));
    }
    return count;
}

// The Steim encodings also get 4 here, without effect: their data length is counted in frames and
// their sample count comes from EncodeSteim.
size_t ValueSize(Mseed3Encoding encoding) {
    switch (encoding) {
    case Mseed3Encoding::kInt16:
        return 2;
    case Mseed3Encoding::kFloat64:
        return 8;
    default:
        return 4;
    }
}

// The record of spec with as many leading samples as fit; Steim frames only of integers.
template <typename Sample>
Mseed3Record BuildRecord(const Mseed3RecordSpec& spec, std::span<const Sample> samples) {
    const bool steim =
        spec.encoding == Mseed3Encoding::kSteim1 || spec.encoding == Mseed3Encoding::kSteim2;
    // A negative size becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned number. In 448 bytes, 224 int16, 112 float32 or 56 float64 values fit.
    const size_t room = static_cast<size_t>(std::max(spec.dataBytes, 0));
    const int fitting = static_cast<int>(std::min(samples.size(), room / ValueSize(spec.encoding)));
    // Steim data take whole 64-byte frames, however few samples there are: 500 bytes of room give
    // 7 frames, 448 bytes.
    const size_t dataLength = steim ? room / 64 * 64 : fitting * ValueSize(spec.encoding);
    const size_t data = kMseed3FixedHeaderBytes + spec.sourceId.size() + spec.extraHeaders.size();

    Mseed3Record record;
    std::vector<uint8_t>& bytes = record.bytes;
    bytes.assign(data + dataLength, 0);
    bytes[0] = 'M';
    bytes[1] = 'S';
    bytes[2] = 3;
    bytes[3] = spec.flags;

    // floor, unlike a plain cast, keeps the fraction from going negative before 1970: -0.25
    // becomes second -1 and 750000000 nanoseconds.
    const double whole = std::floor(spec.startTime);
    int64_t nanosecond = std::llround((spec.startTime - whole) * 1e9);
    std::time_t seconds = static_cast<std::time_t>(whole);
    // A fraction that rounds up to a full second is carried, as the field holds at most 999999999.
    if (nanosecond >= 1'000'000'000) {
        nanosecond -= 1'000'000'000;
        ++seconds;
    }
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    Put(bytes, 4, static_cast<uint32_t>(nanosecond));
    Put(bytes, 8, static_cast<uint16_t>(utc.tm_year + 1900));
    Put(bytes, 10, static_cast<uint16_t>(utc.tm_yday + 1));
    bytes[12] = static_cast<uint8_t>(utc.tm_hour);
    bytes[13] = static_cast<uint8_t>(utc.tm_min);
    bytes[14] = static_cast<uint8_t>(utc.tm_sec);
    bytes[15] = static_cast<uint8_t>(spec.encoding);
    Put(bytes, 16, spec.rateField);
    bytes[32] = spec.publicationVersion;
    // This length has one byte and the next has two, so an identifier may take 255 bytes and the
    // extra headers 65535.
    bytes[33] = static_cast<uint8_t>(spec.sourceId.size());
    Put(bytes, 34, static_cast<uint16_t>(spec.extraHeaders.size()));
    Put(bytes, 36, static_cast<uint32_t>(dataLength));
    std::memcpy(bytes.data() + kMseed3FixedHeaderBytes, spec.sourceId.data(), spec.sourceId.size());
    std::memcpy(bytes.data() + kMseed3FixedHeaderBytes + spec.sourceId.size(),
                spec.extraHeaders.data(), spec.extraHeaders.size());

    const std::span<uint8_t> area = std::span(bytes).subspan(data);
    switch (spec.encoding) {
    case Mseed3Encoding::kInt16:
        // For float samples this branch is compiled out and the record keeps its count of 0.
        if constexpr (std::is_same_v<Sample, int32_t>)
            record.samples = PutValues<int16_t>(bytes, data, samples, fitting);
        break;
    case Mseed3Encoding::kInt32:
        if constexpr (std::is_same_v<Sample, int32_t>)
            record.samples = PutValues<int32_t>(bytes, data, samples, fitting);
        break;
    case Mseed3Encoding::kFloat32:
        record.samples = PutValues<float>(bytes, data, samples, fitting);
        break;
    case Mseed3Encoding::kFloat64:
        record.samples = PutValues<double>(bytes, data, samples, fitting);
        break;
    case Mseed3Encoding::kSteim1:
    case Mseed3Encoding::kSteim2:
        if constexpr (std::is_same_v<Sample, int32_t>)
            record.samples =
                EncodeSteim(spec.encoding == Mseed3Encoding::kSteim1 ? SteimLevel::kSteim1
                                                                     : SteimLevel::kSteim2,
                            samples, area, true);
        break;
    }
    Put(bytes, 24, static_cast<uint32_t>(record.samples));
    // The CRC is taken while its own four bytes are still zero from the assign above, as the
    // format demands. A field written after this line would make it wrong.
    Put(bytes, 28, Crc32c(bytes));
    return record;
}

} // namespace

Mseed3Record BuildMseed3Record(const Mseed3RecordSpec& spec, std::span<const int32_t> samples) {
    return BuildRecord(spec, samples);
}

Mseed3Record BuildMseed3Record(const Mseed3RecordSpec& spec, std::span<const float> samples) {
    return BuildRecord(spec, samples);
}

std::vector<uint8_t> Mseed3FromMseed2(std::span<const uint8_t> record) {
    if (record.size() < kSeedHeaderBytes)
        return {};
    const bool bigEndian = record[53] != 0;
    const auto get16 = [&](size_t at) {
        return static_cast<uint16_t>(bigEndian ? record[at] << 8 | record[at + 1]
                                               : record[at + 1] << 8 | record[at]);
    };
    if (get16(46) != 48 || get16(48) != 1000)
        return {};
    // A blank field gives an empty string: find_last_not_of returns npos, npos + 1 wraps to 0, and
    // the erase starts at the front.
    const auto code = [&](size_t at, size_t width) {
        std::string text(reinterpret_cast<const char*>(record.data()) + at, width);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    };
    const std::string channel = code(15, 3);
    if (channel.size() != 3)
        return {};
    const uint8_t encoding = record[52];
    // Byte 54 holds the length as a power of two, so 9 means 512. The cap keeps the shift in range
    // for any byte value.
    const size_t length = size_t{1} << std::min<uint8_t>(record[54], 16);
    const size_t dataOffset = get16(44);
    const int count = get16(30);
    if (length > record.size() || dataOffset >= length ||
        (encoding != 3 && encoding != 10 && encoding != 11))
        return {};

    std::tm utc{};
    utc.tm_year = get16(20) - 1900;
    utc.tm_mday = 1;
    utc.tm_hour = record[24];
    utc.tm_min = record[25];
    utc.tm_sec = record[26];
    // timegm gets 1 January and the day of the year is added in seconds, so no month is worked
    // out: day 32 adds 31 days and lands on 1 February. The field at byte 28 counts
    // ten-thousandths of a second.
    const double start =
        static_cast<double>(timegm(&utc)) + (get16(22) - 1) * 86400.0 + get16(28) * 0.0001;
    const double rate =
        SeedSampleRate(static_cast<int16_t>(get16(32)), static_cast<int16_t>(get16(34)));

    Mseed3RecordSpec spec;
    spec.sourceId = "FDSN:" + code(18, 2) + "_" + code(8, 5) + "_" + code(13, 2) + "_" +
                    channel[0] + "_" + channel[1] + "_" + channel[2];
    spec.startTime = start;
    // Rates below 1 are stored as a negative period: 0.1 samples per second becomes -10.
    spec.rateField = rate >= 1 ? rate : -1.0 / rate;
    spec.encoding = static_cast<Mseed3Encoding>(encoding);
    std::span<const uint8_t> area = record.subspan(dataOffset, length - dataOffset);
    // Drops the padding after the last integer; min covers a count larger than the area. Steim
    // frames are kept whole.
    if (encoding == 3)
        area = area.first(std::min(area.size(), static_cast<size_t>(count) * 4));
    spec.dataBytes = 0; // the data area follows as it is
    // Without data the record ends where its data area would begin, so its size is the offset at
    // which the old data go in.
    Mseed3Record built = BuildMseed3Record(spec, std::span<const int32_t>());
    std::vector<uint8_t>& bytes = built.bytes;
    const size_t data = bytes.size();
    bytes.insert(bytes.end(), area.begin(), area.end());
    // Steim words are big-endian in both versions; integers are little-endian in 3.
    const bool swap = (encoding == 3) == bigEndian;
    // True for big-endian integers and for little-endian Steim words; the other two combinations
    // already have the right order.
    if (swap) {
        for (size_t at = data; at + 4 <= bytes.size(); at += 4)
            std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
    Put(bytes, 24, static_cast<uint32_t>(count));
    Put(bytes, 36, static_cast<uint32_t>(area.size()));
    // The builder has stored a CRC for the record without data. It must be zero again before the
    // new one is computed.
    Put(bytes, 28, uint32_t{0});
    Put(bytes, 28, Crc32c(bytes));
    return bytes;
}

} // namespace kel::mseed_build
