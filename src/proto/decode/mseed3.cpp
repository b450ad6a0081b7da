/*
 * Turns the bytes of one record into a filled SampleBlock or a reason for refusing it.
 * DecodeMseed3Record bounds the record with Mseed3RecordLength, checks the CRC, splits the
 * identifier with ParseSourceId, fills the block's header fields, looks the channel up and lets
 * DecodeData unpack the samples by encoding. The order matters: the CRC must see the bytes before
 * the Steim decoders turn words in place, and the helpers that read header fields check no bounds
 * themselves, so they rely on the length tests made before them.
 */
#include "proto/decode/mseed3.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "proto/decode/source_id.h"
#include "proto/decode/steim.h"
#include "util/crc32c.h"
#include "util/log.h"
#include "util/text.h"
#include "util/timefunc.h"

namespace kel {

namespace {

// Field offsets of the fixed header.
constexpr size_t kVersion = 2;
constexpr size_t kNanosecond = 4;
constexpr size_t kYear = 8;
constexpr size_t kDay = 10;
constexpr size_t kHour = 12;
constexpr size_t kMinute = 13;
constexpr size_t kSecond = 14;
constexpr size_t kEncoding = 15;
constexpr size_t kRate = 16;
constexpr size_t kSampleCount = 24;
constexpr size_t kCrc = 28;
constexpr size_t kIdentifierLength = 33;
constexpr size_t kExtraLength = 34;
constexpr size_t kDataLength = 36;

constexpr uint8_t kEncodingInt16 = 1;
constexpr uint8_t kEncodingInt32 = 3;
constexpr uint8_t kEncodingFloat32 = 4;
constexpr uint8_t kEncodingFloat64 = 5;
constexpr uint8_t kEncodingSteim1 = 10;
constexpr uint8_t kEncodingSteim2 = 11;

// Get copies bytes as they lie and swaps nothing, so on a big-endian host the multi-byte fields
// would come out reversed.
static_assert(std::endian::native == std::endian::little, "the header is read in host order");

// Copies with memcpy because a field may lie at an address not aligned for T. The caller must make
// sure that offset + sizeof(T) stays within bytes.
template <typename T> T Get(std::span<const uint8_t> bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The CRC of record with its CRC field read as zero, as the writer computed it.
uint32_t RecordCrc(std::span<const uint8_t> record) {
    constexpr uint8_t kZeros[4] = {};
    // One checksum is chained over bytes 0 to 27, four zeros standing for bytes 28 to 31, and the
    // rest from byte 32. The span must end where the record ends, since trailing bytes would be
    // summed too.
    uint32_t crc = Crc32c(record.first(kCrc));
    crc = Crc32c(kZeros, crc);
    return Crc32c(record.subspan(kCrc + sizeof kZeros), crc);
}

// Converts count little-endian values of type T in data into samples; false when data
// holds fewer or a value is not a finite number.
template <typename T>
bool DecodeLittleEndian(std::span<const uint8_t> data, int count, std::span<float> samples) {
    // Data may be longer than needed: 100 doubles take 800 bytes, and what follows is ignored. The
    // room in samples is not tested here, so the caller has to limit count.
    if (static_cast<size_t>(count) * sizeof(T) > data.size())
        return false;
    for (int i = 0; i < count; ++i) {
        // The types used here all fit a double exactly, so one finite test serves them all. Values
        // stored before a refused one stay in samples.
        const double value = Get<T>(data, static_cast<size_t>(i) * sizeof(T));
        if (!std::isfinite(value))
            return false;
        samples[static_cast<size_t>(i)] = static_cast<float>(value);
    }
    return true;
}

bool DecodeData(std::span<uint8_t> data, uint8_t encoding, int count, std::span<float> samples) {
    // The Steim decoders count frames from a record length and a data offset: a data area
    // of its own is a "record" whose frames begin at 64.
    const int64_t steimLength = kSteimFrameBytes + static_cast<int64_t>(data.size());
    // Steim words are big-endian although the header and plain encodings are little-endian, hence
    // true for Steim and false for DecodeInt32. With 448 data bytes steimLength is 512, which
    // gives (512 - 64) / 64 = 7 frames.
    switch (encoding) {
    case kEncodingInt16:
        return DecodeLittleEndian<int16_t>(data, count, samples);
    case kEncodingInt32:
        return DecodeInt32(data, count, samples, false);
    case kEncodingFloat32:
        return DecodeLittleEndian<float>(data, count, samples);
    case kEncodingFloat64:
        return DecodeLittleEndian<double>(data, count, samples);
    case kEncodingSteim1:
        return DecodeSteim1(data, kSteimFrameBytes, steimLength, count, samples, true);
    case kEncodingSteim2:
        // Checked before the decode turns the words to host order.
        return Steim2SubcodesValid(data) &&
               DecodeSteim2(data, kSteimFrameBytes, steimLength, count, samples, true);
    default:
        return false;
    }
}

// Seconds since 1970 of the header's start time; NaN when a field is out of its range (a
// year beyond 2262 has no time in the field's nanosecond clocks).
double StartTime(std::span<const uint8_t> header) {
    constexpr uint16_t kLastYear = 2262;
    const uint32_t nanosecond = Get<uint32_t>(header, kNanosecond);
    const uint16_t year = Get<uint16_t>(header, kYear);
    const uint16_t day = Get<uint16_t>(header, kDay);
    const uint8_t hour = header[kHour];
    const uint8_t minute = header[kMinute];
    const uint8_t second = header[kSecond];
    // Second 60 admits a leap second, which counts as the first second of the next minute.
    if (year > kLastYear || nanosecond > 999'999'999u || day < 1 || day > 366 || hour > 23 ||
        minute > 59 || second > 60)
        return NAN;
    // Day 1 is New Year itself, hence the - 1: day 32 at 01:00:00 lies 31 * 86400 + 3600 = 2682000
    // seconds after it.
    const int64_t days = DaysFromEpochToNewYear(year) + day - 1;
    const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return static_cast<double>(seconds) + nanosecond * 1e-9;
}

// Samples per second of the header's rate field: a rate when positive, a period in seconds
// when negative; 0 when the record gives none.
double SampleRate(double field) {
    if (!std::isfinite(field) || field == 0)
        return 0;
    // A field of -10 means one sample every 10 seconds and gives 0.1.
    return field > 0 ? field : -1.0 / field;
}

const char* Label(const SampleBlock& block) {
    return block.kind == ServerKind::kSeed ? "SEED:" : "LISS:";
}

} // namespace

int64_t Mseed3RecordLength(std::span<const uint8_t> record) {
    if (record.size() < kMseed3FixedHeaderBytes || record[0] != 'M' || record[1] != 'S' ||
        record[kVersion] != 3)
        return 0;
    // Summed in 64 bits because the data length alone can fill 32. The result may exceed
    // record.size(), which the caller has to compare.
    return kMseed3FixedHeaderBytes + int64_t{record[kIdentifierLength]} +
           Get<uint16_t>(record, kExtraLength) + int64_t{Get<uint32_t>(record, kDataLength)};
}

bool DecodeMseed3Record(std::span<uint8_t> record, SampleBlock& block, const ChannelIndex& channels,
                        StatusLine* status, SeedRefusal* refusal, LineLimiter* lines) {
    SeedRefusal ignored;
    SeedRefusal& why = refusal != nullptr ? *refusal : ignored;
    // Set up front so that an early return needs no reason of its own; only the unmatched channel
    // and the final success change it.
    why = SeedRefusal::kUndecodable;
    const char* label = Label(block);
    const int64_t length = Mseed3RecordLength(record);
    if (length == 0) {
        Report(status, FormatText("ERROR:%s Not a miniSEED 3 record!", label));
        return false;
    }
    if (length > static_cast<int64_t>(record.size())) {
        Report(status, FormatText("ERROR:%s miniSEED 3 record length %lld larger than the packet!",
                                  label, static_cast<long long>(length)));
        return false;
    }
    // From here on the header, identifier, extra headers and data are known to lie within whole.
    // Bytes behind the record stay out of the CRC and the data.
    const std::span<uint8_t> whole = record.first(static_cast<size_t>(length));
    const size_t identifierLength = record[kIdentifierLength];
    // A view into the record without a terminating zero, so it is printed with an explicit length.
    const std::string_view identifier(
        reinterpret_cast<const char*>(whole.data()) + kMseed3FixedHeaderBytes, identifierLength);
    // Decoding big-endian Steim data rewrites the record, so running this function again on the
    // same buffer would generally fail here.
    if (RecordCrc(whole) != Get<uint32_t>(whole, kCrc)) {
        Report(status, FormatText("ERROR:%s miniSEED 3 record with a wrong CRC (%.*s)!", label,
                                  static_cast<int>(identifier.size()), identifier.data()));
        return false;
    }
    const SeedCodes codes = ParseSourceId(identifier);
    if (codes.refusal != nullptr) {
        Report(status,
               FormatText("ERROR:%s miniSEED 3 source identifier %.*s refused: %s!", label,
                          static_cast<int>(identifier.size()), identifier.data(), codes.refusal));
        return false;
    }
    const std::string_view location = codes.location.empty() ? "??" : codes.location;
    const std::string_view channel(codes.channel, 3);
    SetFieldText(block.station, codes.station);
    SetFieldText(block.channel, channel);
    SetFieldText(block.network, codes.network);
    SetFieldText(block.lcode, location);
    SetFieldText(block.xferChanInfo, "");
    const double sps = SampleRate(Get<double>(whole, kRate));
    const uint32_t count = Get<uint32_t>(whole, kSampleCount);
    const double tbegin = StartTime(whole);
    block.calib = 0;
    block.calper = 0;
    block.tbegin = tbegin;
    block.interval = sps > 0 ? 1.0 / sps : 0;
    // A count too large for the block is held as 0 here, which keeps the cast and tend in range;
    // the record is refused further down.
    block.nsamples = count <= kMaxBlockSamples ? static_cast<int32_t>(count) : 0;
    // The end lies one interval behind the last sample: 100 samples at 100 per second end at
    // tbegin + 1, the last one being at tbegin + 0.99.
    block.tend = sps > 0 ? tbegin + block.nsamples / sps : tbegin;
    // Has to precede the decode, which need not write behind the last sample.
    ClearFloatSamples(block);
    // Written as negated comparisons so that a NaN start time from StartTime is refused too;
    // tbegin <= 0 would let it through.
    if (!(sps > 0) || count == 0 || !(tbegin > 0)) {
        if (LogDebug()) {
            LogWriteF(
                "ERROR:%s miniSEED 3 record without rate, samples or start time (%s.%s.%s.%s)",
                label, block.network, block.station, block.channel, block.lcode);
        }
        return false;
    }

    if (!channels.Find(codes.station, location, channel, codes.network).found()) {
        // The kind holds no channel codes, so lines about different channels reach the limiter
        // under the same kind.
        const std::string kind =
            std::string(label) + ": Not found requested NET.STA.CHAN.LC in packet";
        const std::string text = FormatText("%s (%s.%s.%s.%s)!", kind.c_str(), block.network,
                                            block.station, block.channel, block.lcode);
        if (lines == nullptr || lines->Admit(kind, text))
            Report(status, text);
        why = SeedRefusal::kNotRequested;
        return false;
    }

    const uint8_t encoding = whole[kEncoding];
    // The same sum as in Mseed3RecordLength without the data length, so the rest of whole is
    // exactly the data area.
    const size_t dataStart =
        kMseed3FixedHeaderBytes + identifierLength + Get<uint16_t>(whole, kExtraLength);
    bool decoded = false;
    // Keeps count within the block before DecodeLittleEndian writes, and within int for the cast.
    if (count <= kMaxBlockSamples) {
        block.floatSamplesUsed = static_cast<int32_t>(count);
        decoded = DecodeData(whole.subspan(dataStart), encoding, static_cast<int>(count),
                             block.floatSamples);
    }
    if (!decoded) {
        // Reached for too many samples, an encoding DecodeData does not take, and data that fail
        // to decode.
        Report(status,
               FormatText("ERROR:%s Incorrect data in miniSEED 3 record, encoding %u, %u samples "
                          "(%s.%s.%s.%s)!",
                          label, encoding, count, block.network, block.station, block.channel,
                          block.lcode));
        return false;
    }
    why = SeedRefusal::kNone;
    return true;
}

} // namespace kel
