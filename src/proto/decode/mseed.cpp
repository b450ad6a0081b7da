#include "proto/decode/mseed.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "proto/decode/steim.h"
#include "util/log.h"
#include "util/swap.h"
#include "util/text.h"
#include "util/timefunc.h"

namespace kel {

namespace {

// Field offsets of the fixed header and the first blockette.
constexpr int kQuality = 6;
constexpr int kStation = 8;
constexpr int kLocation = 13;
constexpr int kChannel = 15;
constexpr int kNetwork = 18;
constexpr int kYear = 20;
constexpr int kDay = 22;
constexpr int kHour = 24;
constexpr int kMinute = 25;
constexpr int kSecond = 26;
constexpr int kTenThousandths = 28;
constexpr int kSampleCount = 30;
constexpr int kRateFactor = 32;
constexpr int kRateMultiplier = 34;
constexpr int kDataOffset = 44;
constexpr int kFirstBlockette = 46;
constexpr int kBlocketteType = 48;
constexpr int kNextBlockette = 50;
constexpr int kEncoding = 52;
constexpr int kWordOrder = 53;
constexpr int kRecordLengthPower = 54;

constexpr uint16_t kBlockette1000 = 1000;
constexpr uint16_t kBlockette1001 = 1001;
constexpr uint8_t kEncodingInt32 = 3;
constexpr uint8_t kEncodingSteim1 = 10;
constexpr uint8_t kEncodingSteim2 = 11;
// Blockette 1001 records are always taken as records of the fixed size.
constexpr int64_t kBlockette1001Length = kFixedRecordSize;
// Room for the copy of a data area with an unknown encoding: the longest record.
constexpr size_t kDataCopyBytes = kMaxSeedRecordLength;

// Reads a 16-bit field in host (little-endian) order.
uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void Swap16(uint8_t* p) {
    std::swap(p[0], p[1]);
}

// Returns the code in a header field: its bytes up to the first blank (or NUL), at most width.
std::string_view CodeText(const uint8_t* header, int offset, int width) {
    const char* field = reinterpret_cast<const char*>(header + offset);
    int length = 0;
    while (length < width && field[length] != ' ' && field[length] != '\0') {
        ++length;
    }
    return {field, static_cast<size_t>(length)};
}

// 2 to the power of a blockette 1000 length byte.
int64_t RecordLength(uint8_t power) {
    return power < 63 ? int64_t{1} << power : INT64_MAX;
}

uint16_t Get16In(std::span<const uint8_t> record, size_t offset, bool bigEndian) {
    const uint16_t value = Get16(record.data() + offset);
    return bigEndian ? util_swap16(value) : value;
}

// True when the first blockette's type and the word-order byte mark a big-endian record:
// a set word-order byte, or a type that reads 1000/1001 only when swapped.
bool FirstBlocketteBigEndian(uint16_t type, uint8_t wordOrder) {
    return wordOrder != 0 || type == 0xE903 || type == 0xE803;
}

struct ChainedBlockette {
    bool found = false;
    size_t offset = 0;
    bool bigEndian = false;
};

// Looks for blockette 1000 along the blockette chain when the first blockette at byte 48
// is something else (a 1001 written before it). The byte order is the one in which the
// chain leads to it. Returns found = false when byte 48 holds a 1000 or no 1000 is found.
ChainedBlockette FindBlockette1000BehindFirst(std::span<const uint8_t> record) {
    constexpr int kMostBlockettes = 16;
    constexpr size_t kBlocketteHead = 8; // type, next, encoding, order, length, reserved
    ChainedBlockette result;
    if (Get16In(record, kBlocketteType, false) == kBlockette1000 ||
        Get16In(record, kBlocketteType, true) == kBlockette1000)
        return result;
    for (const bool bigEndian : {true, false}) {
        size_t offset = Get16In(record, kFirstBlockette, bigEndian);
        for (int i = 0; i < kMostBlockettes; ++i) {
            if (offset < kSeedFixedHeaderBytes || offset + kBlocketteHead > record.size())
                break;
            if (Get16In(record, offset, bigEndian) == kBlockette1000) {
                result.found = true;
                result.offset = offset;
                result.bigEndian = bigEndian;
                return result;
            }
            const size_t next = Get16In(record, offset + 2, bigEndian);
            if (next <= offset)
                break; // the end of the chain, or a loop
            offset = next;
        }
    }
    return result;
}

void ReportF(StatusLine* status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportF(StatusLine* status, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length >= 0) {
        // A NUL taken from the record ends the text, as it would end the C string.
        Report(status, std::string_view(text, std::strlen(text)));
    }
}

} // namespace

int SeedRecordLength(std::span<const uint8_t> record) {
    if (record.size() < kSeedHeaderBytes)
        return 0;
    size_t at = kBlocketteType;
    if (const ChainedBlockette chained = FindBlockette1000BehindFirst(record); chained.found) {
        at = chained.offset;
    } else {
        const uint16_t type = Get16(record.data() + kBlocketteType);
        const bool swapped = FirstBlocketteBigEndian(type, record[kWordOrder]);
        if ((swapped ? util_swap16(type) : type) != kBlockette1000)
            return 0;
    }
    const int64_t length = RecordLength(record[at + (kRecordLengthPower - kBlocketteType)]);
    return length >= kMinSeedRecordLength && length <= kMaxSeedRecordLength
               ? static_cast<int>(length)
               : 0;
}

double SeedStartTime(std::span<const uint8_t, kSeedFixedHeaderBytes> header) {
    const uint8_t* h = header.data();
    const float seconds =
        static_cast<float>(h[kSecond]) + static_cast<float>(Get16(h + kTenThousandths)) * 0.0001f;
    const int64_t wholeSeconds = DaysFromEpochToNewYear(Get16(h + kYear)) * 86400 +
                                 int64_t{h[kHour]} * 3600 + h[kMinute] * 60;
    const double time = static_cast<double>(wholeSeconds) + static_cast<double>(seconds);
    return time + (static_cast<double>(Get16(h + kDay)) - 1.0) * 86400.0;
}

double SeedSampleRate(int16_t factor, int16_t multiplier) {
    const double f = factor;
    const double m = multiplier;
    if (factor > 0 && multiplier > 0) {
        return f * m;
    }
    if (factor > 0 && multiplier < 0) {
        return -f / m;
    }
    if (factor < 0 && multiplier > 0) {
        return -m / f;
    }
    if (factor < 0 && multiplier < 0) {
        return m / f;
    }
    return 1.0;
}

namespace {

// The fixed header and the blockette 1000 or 1001 of a record, as the data decode and the
// block need them. The codes point into bytes, so a header is never copied.
struct SeedHeader {
    SeedHeader() = default;
    SeedHeader(const SeedHeader&) = delete;
    SeedHeader& operator=(const SeedHeader&) = delete;

    // The header in host order.
    uint8_t bytes[kSeedHeaderBytes] = {};
    uint16_t type = 0;
    uint8_t encoding = 0;
    // 0 when neither blockette says it.
    int64_t recordLength = 0;
    bool bigEndian = false;
    std::string_view station;
    std::string_view location;
    std::string_view channel;
    std::string_view network;
    int nsamples = 0;
    double sps = 0;
    double tbegin = 0;
    int dataOffset = 0;
};

// Unpacks the header of record into header: the byte order, the encoding and the record
// length from blockette 1000 (wherever the chain holds it) or 1001, then the codes,
// sample count, rate, start time and data offset in host order. The blockette type and
// next fields of a big-endian record are turned around in the record itself, as the data
// decode expects.
void UnpackSeedHeader(std::span<uint8_t> record, SeedHeader& header) {
    uint8_t* const bytes = header.bytes;
    std::memcpy(bytes, record.data(), sizeof header.bytes);
    uint16_t type = Get16(bytes + kBlocketteType);
    uint8_t wordOrder = bytes[kWordOrder];
    header.encoding = bytes[kEncoding];
    if (const ChainedBlockette chained = FindBlockette1000BehindFirst(record); chained.found) {
        // Blockette 1000 further down the chain (behind a 1001, say) tells encoding, word
        // order and record length; the first blockette alone would tell them wrong.
        type = kBlockette1000;
        header.bigEndian = chained.bigEndian;
        header.encoding = record[chained.offset + 4];
        header.recordLength = RecordLength(record[chained.offset + 6]);
    } else {
        // Byte order: a set word-order byte, or a blockette type that reads 1000/1001 only
        // when swapped, marks a big-endian record; its blockette fields are turned around in
        // the record itself.
        if (FirstBlocketteBigEndian(type, wordOrder)) {
            type = util_swap16(type);
            wordOrder = 1;
            for (uint8_t* h : {record.data(), bytes}) {
                Swap16(h + kBlocketteType);
                Swap16(h + kNextBlockette);
                h[kWordOrder] = wordOrder;
            }
        }
        if (type == kBlockette1001) {
            header.recordLength = kBlockette1001Length;
        } else if (type == kBlockette1000) {
            header.recordLength = RecordLength(bytes[kRecordLengthPower]);
        }
        header.bigEndian = wordOrder != 0 || type == kBlockette1001;
    }
    header.type = type;
    if (header.bigEndian) {
        for (const int field : {kSampleCount, kDataOffset, kFirstBlockette, kRateFactor, kYear,
                                kDay, kTenThousandths, kRateMultiplier}) {
            Swap16(bytes + field);
        }
    }

    header.station = CodeText(bytes, kStation, 5);
    header.location = CodeText(bytes, kLocation, 2);
    if (header.location.empty()) {
        header.location = "??";
    }
    header.channel = CodeText(bytes, kChannel, 3);
    header.network = CodeText(bytes, kNetwork, 2);
    header.nsamples = Get16(bytes + kSampleCount);
    header.sps = SeedSampleRate(static_cast<int16_t>(Get16(bytes + kRateFactor)),
                                static_cast<int16_t>(Get16(bytes + kRateMultiplier)));
    header.tbegin = SeedStartTime(
        std::span<const uint8_t, kSeedFixedHeaderBytes>(bytes, kSeedFixedHeaderBytes));
    header.dataOffset = Get16(bytes + kDataOffset);
}

// Unpacks the data area of record (from the data offset to the record length, which the
// caller has checked to lie inside it) into samples, by the encoding header names; a
// record of unknown encoding is tried as Steim2, then as Steim1. Returns whether the
// samples decoded.
bool UnpackSeedData(std::span<uint8_t> record, const SeedHeader& header, std::span<float> samples) {
    const int dataOffset = header.dataOffset;
    const int64_t recordLength = header.recordLength;
    const int nsamples = header.nsamples;
    const bool bigEndian = header.bigEndian;
    const std::span<uint8_t> area = record.subspan(static_cast<size_t>(dataOffset),
                                                   static_cast<size_t>(recordLength - dataOffset));
    if (header.type == kBlockette1001) {
        // Accepted whatever the count says.
        DecodeSteim1(area, dataOffset, kBlockette1001Length, nsamples, samples, bigEndian);
        return true;
    }
    switch (header.encoding) {
    case kEncodingInt32:
        return DecodeInt32(area, nsamples, samples, bigEndian);
    case kEncodingSteim1:
        return DecodeSteim1(area, dataOffset, recordLength, nsamples, samples, bigEndian);
    case kEncodingSteim2:
        // Steim1 sees the words that the Steim2 pass turned to host order.
        return DecodeSteim2(area, dataOffset, recordLength, nsamples, samples, bigEndian) ||
               DecodeSteim1(area, dataOffset, recordLength, nsamples, samples, bigEndian);
    default: {
        // Unknown encoding: Steim2 on a copy, so that Steim1 gets the words as received.
        std::array<uint8_t, kDataCopyBytes> copy;
        bool steim2 = false;
        if (area.size() <= copy.size()) {
            std::copy(area.begin(), area.end(), copy.begin());
            steim2 = DecodeSteim2(std::span(copy).first(area.size()), dataOffset, recordLength,
                                  nsamples, samples, bigEndian);
        }
        return steim2 || DecodeSteim1(area, dataOffset, recordLength, nsamples, samples, bigEndian);
    }
    }
}

} // namespace

bool DecodeSeedPacket(std::span<uint8_t> packet, SampleBlock& block, const ChannelIndex& channels,
                      StatusLine* status, SeedRefusal* refusal, LineLimiter* lines) {
    SeedRefusal ignored;
    SeedRefusal& why = refusal != nullptr ? *refusal : ignored;
    why = SeedRefusal::kUndecodable;
    const bool seed = block.kind == ServerKind::kSeed;
    const char* label = seed ? "SEED:" : "LISS:";
    const size_t start = seed ? kSeedLinkHeaderBytes : 0;
    if (packet.size() < start + kSeedHeaderBytes) {
        return false; // the reader delivers whole records; nothing to decode
    }
    const std::span<uint8_t> record = packet.subspan(start);

    if (record[kFirstBlockette] == 0 && record[kFirstBlockette + 1] == 0) {
        if (LogDebug()) {
            LogWriteF("%sHEARTBEAT received", label);
        }
        why = SeedRefusal::kKeepAlive;
        return false;
    }

    // 'M' marks data merged from several sources, valid since SEED 2.4.
    const uint8_t quality = record[kQuality];
    if (quality != 'D' && quality != 'R' && quality != 'Q' && quality != 'M') {
        // A control byte would end up raw in the log; it is shown in hexadecimal.
        if (std::isprint(quality))
            ReportF(status, "ERROR: %sUnknown_blockette_type = %c", label, quality);
        else
            ReportF(status, "ERROR: %sUnknown_blockette_type = 0x%02X", label, quality);
        return false;
    }

    SeedHeader header;
    UnpackSeedHeader(record, header);
    const int nsamples = header.nsamples;
    const double sps = header.sps;
    const double tbegin = header.tbegin;
    const int64_t recordLength = header.recordLength;
    SetFieldText(block.station, header.station);
    SetFieldText(block.channel, header.channel);
    SetFieldText(block.network, header.network);
    SetFieldText(block.lcode, header.location);
    SetFieldText(block.xferChanInfo, "");
    block.calib = 0;
    block.calper = 0;
    block.tbegin = tbegin;
    block.interval = 1.0 / sps;
    block.tend = tbegin + nsamples / sps;
    block.nsamples = nsamples;
    ClearFloatSamples(block);

    if (header.station.empty() || header.channel.empty()) {
        if (LogDebug()) {
            LogWriteF("ERROR: %sIllegal_blockette_param (sta||chan == NULL)", label);
        }
        return false;
    }
    if (sps <= 0 || nsamples <= 0 || tbegin <= 0) {
        if (LogDebug()) {
            LogWriteF("ERROR:%sIllegal_blockette_param (sps||nsampl||tstart <= 0)", label);
            ReportF(status, "ERROR: %s %s.%s.%s.%s -> %f : %d : %d", label, block.network,
                    block.station, block.channel, block.lcode, sps, nsamples,
                    Get16(header.bytes + kYear));
        }
        return false;
    }
    if (LogDebug()) {
        LogWriteF("%s SEED packet (%lld) -> %s.%s.%s.%s (sps=%.3f, cnt=%d, tbeg=%.3f)", label,
                  static_cast<long long>(recordLength), block.network, block.station, block.channel,
                  block.lcode, sps, nsamples, tbegin);
    }

    if (!channels.Find(header.station, header.location, header.channel, header.network).found()) {
        // A server may send any number of stations nobody asked for: a line per record
        // would fill the disk the data are on.
        const std::string kind =
            std::string(label) + ": Not found requested NET.STA.CHAN.LC in packet";
        const std::string text = FormatText("%s (%s.%s.%s.%s)!", kind.c_str(), block.network,
                                            block.station, block.channel, block.lcode);
        if (lines == nullptr || lines->Admit(kind, text))
            Report(status, text);
        why = SeedRefusal::kNotRequested;
        return false;
    }

    // A record longer than the packet has been cut short by the server or belongs to a
    // stream of another record size; its samples are not all there.
    if (recordLength > static_cast<int64_t>(record.size())) {
        ReportF(status, "ERROR:%s Record length %lld larger than the packet (%s.%s.%s.%s)!", label,
                static_cast<long long>(recordLength), block.network, block.station, block.channel,
                block.lcode);
        return false;
    }

    // A record that claims more samples than the block holds is refused rather than
    // decoded past its end.
    const bool fits =
        recordLength > 0 && header.dataOffset < recordLength && nsamples <= kMaxBlockSamples;
    bool decoded = false;
    if (fits) {
        block.floatSamplesUsed = nsamples;
        decoded = UnpackSeedData(record, header, block.floatSamples);
    }
    if (!decoded) {
        const bool steim2Message = header.type != kBlockette1001 &&
                                   header.encoding != kEncodingInt32 &&
                                   header.encoding != kEncodingSteim1;
        ReportF(status,
                steim2Message ? "ERROR:%s Incorrect data in steim2-SEED format (%s.%s.%s.%s)!"
                              : "ERROR:%s Incorrect data in steim-SEED format (%s.%s.%s.%s)!",
                label, block.network, block.station, block.channel, block.lcode);
        if (LogDebug()) {
            ReportF(status, "ERROR: Packet (%lld) -> %s.%s.%s.%s (sps=%.3f, cnt=%d, tbeg=%.3f)",
                    static_cast<long long>(recordLength), block.network, block.station,
                    block.channel, block.lcode, sps, nsamples, tbegin);
        }
        return false;
    }
    why = SeedRefusal::kNone;
    return true;
}

} // namespace kel
