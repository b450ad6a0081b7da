#include "proto/decode/mseed.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "proto/decode/steim.h"
#include "util/log.h"
#include "util/swap.h"
#include "util/text.h"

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
// Room for the copy of a data area with an unknown encoding: the whole receive buffer.
constexpr size_t kReceiveBufferBytes = 2048;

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

// Days from 1970-01-01 to year-01-01 in the proleptic Gregorian calendar.
int64_t DaysToNewYear(int64_t year) {
    const int64_t y = year - 1; // January counts with the previous March-based year
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + 306;
    return era * 146097 + dayOfEra - 719468;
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

double SeedStartTime(std::span<const uint8_t, kSeedFixedHeaderBytes> header) {
    const uint8_t* h = header.data();
    const float seconds =
        static_cast<float>(h[kSecond]) + static_cast<float>(Get16(h + kTenThousandths)) * 0.0001f;
    const int64_t wholeSeconds =
        DaysToNewYear(Get16(h + kYear)) * 86400 + int64_t{h[kHour]} * 3600 + h[kMinute] * 60;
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

bool DecodeSeedPacket(std::span<uint8_t> packet, SampleBlock& block, const ChannelIndex& channels,
                      StatusLine* status) {
    const bool seed = block.kind == ServerKind::kSeed;
    const char* label = seed ? "SEED:" : "LISS:";
    const size_t start = seed ? kSeedLinkHeaderBytes : 0;
    if (packet.size() < start + kSeedHeaderBytes) {
        return false; // the reader delivers whole records; nothing to decode
    }
    const std::span<uint8_t> record = packet.subspan(start);

    uint8_t header[kSeedHeaderBytes];
    std::memcpy(header, record.data(), sizeof header);

    if (header[kFirstBlockette] == 0 && header[kFirstBlockette + 1] == 0) {
        if (LogDebug()) {
            LogWriteF("%sHEARTBEAT received", label);
        }
        return false;
    }

    const char quality = static_cast<char>(header[kQuality]);
    if (quality != 'D' && quality != 'R' && quality != 'Q') {
        ReportF(status, "ERROR: %sUnknown_blockette_type = %c", label, quality);
        return false;
    }

    // Byte order: a set word-order byte, or a blockette type that reads 1000/1001 only
    // when swapped, marks a big-endian record; its blockette fields are turned around in
    // the record itself.
    uint16_t type = Get16(header + kBlocketteType);
    uint8_t wordOrder = header[kWordOrder];
    if (wordOrder != 0 || type == 0xE903 || type == 0xE803) {
        type = util_swap16(type);
        wordOrder = 1;
        for (uint8_t* h : {record.data(), header}) {
            Swap16(h + kBlocketteType);
            Swap16(h + kNextBlockette);
            h[kWordOrder] = wordOrder;
        }
    }
    int64_t recordLength = 0;
    if (type == kBlockette1001) {
        recordLength = kBlockette1001Length;
    } else if (type == kBlockette1000) {
        const int power = header[kRecordLengthPower];
        recordLength = power < 63 ? int64_t{1} << power : INT64_MAX;
    }
    const bool bigEndian = wordOrder != 0 || type == kBlockette1001;
    if (bigEndian) {
        for (const int field : {kSampleCount, kDataOffset, kFirstBlockette, kRateFactor, kYear,
                                kDay, kTenThousandths, kRateMultiplier}) {
            Swap16(header + field);
        }
    }

    const std::string_view station = CodeText(header, kStation, 5);
    std::string_view location = CodeText(header, kLocation, 2);
    if (location.empty()) {
        location = "??";
    }
    const std::string_view channel = CodeText(header, kChannel, 3);
    const std::string_view network = CodeText(header, kNetwork, 2);

    const int nsamples = Get16(header + kSampleCount);
    const double sps = SeedSampleRate(static_cast<int16_t>(Get16(header + kRateFactor)),
                                      static_cast<int16_t>(Get16(header + kRateMultiplier)));
    const double tbegin = SeedStartTime(
        std::span<const uint8_t, kSeedFixedHeaderBytes>(header, kSeedFixedHeaderBytes));
    SetFieldText(block.station, station);
    SetFieldText(block.channel, channel);
    SetFieldText(block.network, network);
    SetFieldText(block.lcode, location);
    SetFieldText(block.xferChanInfo, "");
    block.calib = 0;
    block.calper = 0;
    block.tbegin = tbegin;
    block.interval = 1.0 / sps;
    block.tend = tbegin + nsamples / sps;
    block.nsamples = nsamples;
    ClearFloatSamples(block);

    if (station.empty() || channel.empty()) {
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
                    Get16(header + kYear));
        }
        return false;
    }
    if (LogDebug()) {
        LogWriteF("%s SEED packet (%lld) -> %s.%s.%s.%s (sps=%.3f, cnt=%d, tbeg=%.3f)", label,
                  static_cast<long long>(recordLength), block.network, block.station, block.channel,
                  block.lcode, sps, nsamples, tbegin);
    }

    if (!channels.Find(station, location, channel, network).found()) {
        ReportF(status, "%s: Not found requested NET.STA.CHAN.LC in packet (%s.%s.%s.%s)!", label,
                block.network, block.station, block.channel, block.lcode);
        return false;
    }

    // The data area runs from the data offset to the record length. A record that claims
    // more bytes than were received, or more samples than the block holds, is refused
    // rather than decoded from memory past its end.
    const int dataOffset = Get16(header + kDataOffset);
    const uint8_t encoding = header[kEncoding];
    const bool fits = recordLength > 0 && recordLength <= static_cast<int64_t>(record.size()) &&
                      dataOffset < recordLength && nsamples <= kMaxBlockSamples;
    const std::span<float> samples(block.floatSamples);
    bool decoded = false;
    if (fits) {
        const std::span<uint8_t> area = record.subspan(
            static_cast<size_t>(dataOffset), static_cast<size_t>(recordLength - dataOffset));
        block.floatSamplesUsed = nsamples;
        if (type == kBlockette1001) {
            // Accepted whatever the count says, so long as its frames are there.
            decoded =
                static_cast<size_t>(SteimFrameCount(kBlockette1001Length, kSteimFrameBytes)) <=
                area.size() / kSteimFrameBytes;
            if (decoded) {
                DecodeSteim1(area, kBlockette1001Length, nsamples, samples, bigEndian);
            }
        } else if (encoding == kEncodingInt32) {
            decoded = DecodeInt32(area, nsamples, samples, bigEndian);
        } else if (encoding == kEncodingSteim1) {
            decoded = DecodeSteim1(area, recordLength, nsamples, samples, bigEndian);
        } else if (encoding == kEncodingSteim2) {
            // Steim1 sees the words that the Steim2 pass turned to host order.
            decoded = DecodeSteim2(area, dataOffset, recordLength, nsamples, samples, bigEndian) ||
                      DecodeSteim1(area, recordLength, nsamples, samples, bigEndian);
        } else {
            // Unknown encoding: Steim2 on a copy, so that Steim1 gets the words as received.
            std::array<uint8_t, kReceiveBufferBytes> copy;
            bool steim2 = false;
            if (area.size() <= copy.size()) {
                std::copy(area.begin(), area.end(), copy.begin());
                steim2 = DecodeSteim2(std::span(copy).first(area.size()), dataOffset, recordLength,
                                      nsamples, samples, bigEndian);
            }
            decoded = steim2 || DecodeSteim1(area, recordLength, nsamples, samples, bigEndian);
        }
    }
    if (!decoded) {
        const bool steim2Message =
            type != kBlockette1001 && encoding != kEncodingInt32 && encoding != kEncodingSteim1;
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
    return true;
}

} // namespace kel
