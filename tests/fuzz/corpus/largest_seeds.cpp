// The seeds of the largest message each fuzz target's protocol carries, so that the fuzzer
// starts from inputs of that size (it seldom grows inputs that far by itself). Every seed is
// built from known samples, channels or windows and is checked to decode back to them, so
// that it reaches the decoder's deep path.
//
//   kel_fuzz_largest_seeds write DIR                writes DIR/<target>/<seed>
//   kel_fuzz_largest_seeds check DIR target=N ...   fails unless the files in DIR are the
//       seeds built here and the largest seed of each target is N bytes, its -max_len
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/fdsnws/fdsn_request.h"
#include "app/gui/window_placement.h"
#include "archive/mseed3_record_builder.h"
#include "archive/steim_encoder.h"
#include "config/settings_keys.h"
#include "mseed_build/mseed_record_builder.h"
#include "packet_build/diff_encoder.h"
#include "packet_build/isi_packet_builder.h"
#include "packet_build/xfer_message_builder.h"
#include "platform/profile.h"
#include "proto/decode/mseed.h"
#include "proto/decode/mseed3.h"
#include "proto/decode/steim.h"
#include "proto/isi/iacp.h"
#include "proto/isi/isi.h"
#include "proto/isi/isi_packet.h"
#include "proto/server_record.h"
#include "proto/xfer/xfer_packet.h"
#include "proto/xfer/xfer_session.h"
#include "seed_fuzz_groups.h"
#include "server_bytes.h"
#include "util/compress.h"
#include "xfer_fuzz_config.h"

namespace {

using namespace kel;
using Bytes = std::vector<uint8_t>;

// SeedLink servers send records of up to 4096 bytes (blockette 1000 length 2^12).
constexpr size_t kLargestRecord = 4096;
constexpr uint8_t kLargestRecordPower = 12;
// The window reads WINPOSITION and HDRSIZE into text buffers of 128 bytes.
constexpr size_t kLongestWindowText = 127;
// A read keeps at most this many characters of a settings value.
constexpr size_t kLongestSettingsValue = 1023;
// The settings file: every key the profile target reads with a value past the cut above
// fills about 86 KB; the next power of two.
constexpr size_t kLargestSettingsFile = 131072;

struct Seed {
    std::string target;
    std::string name;
    Bytes bytes;
};

void Require(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "kel_fuzz_largest_seeds: %s\n", what.c_str());
        std::exit(1);
    }
}

// A random walk of n samples with steps in [-step, step], the same on every run.
std::vector<int32_t> Walk(size_t n, int32_t step, uint32_t state) {
    std::vector<int32_t> samples(n);
    int32_t value = 0;
    for (int32_t& sample : samples) {
        state = state * 1664525u + 1013904223u;
        value += static_cast<int32_t>((state >> 8) % (2u * static_cast<uint32_t>(step) + 1)) - step;
        sample = value;
    }
    return samples;
}

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

void Put32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutDouble(Bytes& out, double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(bits >> shift));
}

// ISI: one generic time-series packet filling the 32 KiB payload of a frame.
Bytes IsiPacket(const packet_build::IsiPacketSpec& spec, const std::vector<int32_t>& samples) {
    const Bytes packet = packet_build::BuildIsiPacket(spec, samples);
    Require(packet.size() == kIsiPayloadBytes, "an ISI packet does not fill the payload");
    // In 32-bit words, as the session's receive buffer.
    std::vector<int32_t> words(packet.size() / 4);
    std::memcpy(words.data(), packet.data(), packet.size());
    IsiRawPacket raw;
    IsiConvertedPacket converted;
    Require(IsiUnpackGenericTS({reinterpret_cast<uint8_t*>(words.data()), packet.size()}, raw) &&
                IsiConvertPacket(raw, converted) && converted.header.nsamp == samples.size() &&
                converted.header.nbytes == 4 * samples.size() &&
                std::memcmp(converted.data, samples.data(), 4 * samples.size()) == 0,
            "an ISI packet does not decode to its samples");
    return packet;
}

std::vector<Seed> IsiSeeds() {
    constexpr size_t kDataBytes = kIsiPayloadBytes - kIsiGenericTsHeaderBytes;
    packet_build::IsiPacketSpec diffs;
    packet_build::IsiPacketSpec plainLittle;
    plainLittle.compression = kIsiCompressNone;
    packet_build::IsiPacketSpec plainBig = plainLittle;
    plainBig.byteOrder = 1;
    // One byte per difference: the most samples a packet can hold.
    const Bytes diffPacket = IsiPacket(diffs, Walk(kDataBytes, 63, 1));
    std::vector<Seed> seeds = {
        {"isi_packet", "largest_diffs", diffPacket},
        {"isi_packet", "largest_none_le", IsiPacket(plainLittle, Walk(kDataBytes / 4, 100000, 2))},
        {"isi_packet", "largest_none_be", IsiPacket(plainBig, Walk(kDataBytes / 4, 100000, 3))},
    };

    // The frame reader: the payload buffer size, then that packet in a frame with the
    // longest signature.
    const Bytes frame =
        packet_build::IacpFrameBytes(1, kIsiGenericTsFrame, diffPacket, kIacpMaxSignature);
    {
        fuzz::ServerBytes server(frame);
        const std::atomic<int> running{1};
        IacpConnection connection("seed", 1, IacpAttributes{}, running);
        connection.socket = server.TakeReadEnd();
        Bytes payload(kIsiPayloadBytes);
        IacpFrame read;
        Require(iacpRecvFrame(connection, read, payload) && read.type == kIsiGenericTsFrame &&
                    payload == diffPacket && read.signatureLength == kIacpMaxSignature &&
                    !iacpRecvFrame(connection, read, payload),
                "the largest IACP frame does not read back");
    }
    Bytes frameInput = {static_cast<uint8_t>(kIsiPayloadBytes >> 8),
                        static_cast<uint8_t>(kIsiPayloadBytes)};
    Append(frameInput, frame);
    seeds.push_back({"iacp_frame", "largest_packet", frameInput});

    // The handshake reply: a count and parameters filling its 64 bytes, the last one of a
    // type the client does not know.
    const uint32_t parameters[][2] = {{2, 4242}, {3, 45000}, {4, 65536}, {5, 131072}, {77, 1}};
    Bytes reply;
    Put32(reply, static_cast<uint32_t>(std::size(parameters)));
    for (const auto& [type, value] : parameters) {
        Put32(reply, type);
        Put32(reply, 4);
        Put32(reply, value);
    }
    IacpAttributes attributes;
    uint32_t pid = 0;
    IacpReadHandshakeParameters(reply, attributes, pid, 60000);
    Require(reply.size() == kIacpHandshakeReplyBytes && pid == 4242 &&
                attributes.ioTimeout == 45000 && attributes.sendBufferSize == 65536 &&
                attributes.receiveBufferSize == 131072,
            "the largest handshake reply does not read back");
    seeds.push_back({"iacp_handshake", "largest_reply", reply});
    return seeds;
}

// The acknowledgement of the largest request, one time window per channel slot of a
// server (with a heartbeat of the largest payload in front when heartbeat is set), and
// the check that the reader takes every window.
Bytes Acknowledgement(size_t windows, bool heartbeat) {
    Bytes out;
    uint32_t sequence = 1;
    for (const uint32_t type : {kIsiParameter1004, kIsiParameter1005, kIsiParameter1006})
        Append(out, packet_build::IacpFrameBytes(sequence++, type, packet_build::ValuePayload(2)));
    if (heartbeat) {
        const Bytes payload(kIsiPayloadBytes, 0x5A);
        Append(out, packet_build::IacpFrameBytes(sequence++, kIsiHeartbeatFrame, payload,
                                                 kIacpMaxSignature));
    }
    for (size_t w = 0; w < windows; ++w) {
        // Station (7 bytes, NUL-filled), channel (3) and location (2).
        char station[8];
        char channel[4];
        std::snprintf(station, sizeof station, "ST%03zu", w / kMaxChannelSlots);
        std::snprintf(channel, sizeof channel, "H%02zu", w % kMaxChannelSlots);
        Bytes payload(kIsiStreamNameBytes, 0);
        std::memcpy(payload.data(), station, std::strlen(station));
        std::memcpy(payload.data() + 7, channel, 3);
        std::memcpy(payload.data() + 10, "00", 2);
        PutDouble(payload, 1500000000.0 + static_cast<double>(w));
        PutDouble(payload, kIsiNoEnd);
        Append(out, packet_build::IacpFrameBytes(sequence++, kIsiTimeWindowFrame, payload));
    }
    Append(out,
           packet_build::IacpFrameBytes(sequence, kIsiEndFrame, packet_build::ValuePayload(0)));

    fuzz::ServerBytes server(out);
    const std::atomic<int> running{1};
    IsiSession session("seed", true, running);
    session.iacp = std::make_unique<IacpConnection>("seed", 1, IacpAttributes{}, running);
    session.iacp->socket = server.TakeReadEnd();
    IsiDataRequest request;
    request.kind = IsiRequestKind::kTimeWindows;
    request.windows.resize(windows);
    Require(ReceiveDataRequestAcknowledgment(session, request) &&
                session.acknowledgementResult == 0 &&
                session.acknowledged.windows.size() == windows &&
                std::string(session.acknowledged.windows.back().name.station) ==
                    (windows == kMaxStationSlots * kMaxChannelSlots ? "ST127" : "ST000"),
            "an acknowledgement does not read back");
    return out;
}

std::vector<Seed> AcknowledgementSeeds() {
    return {
        {"isi_ack", "largest_request", Acknowledgement(kMaxStationSlots * kMaxChannelSlots, false)},
        {"isi_ack", "largest_heartbeat", Acknowledgement(2, true)},
    };
}

// miniSEED: a record of the largest length, its Steim frames behind the 64-byte header.
std::vector<Seed> SeedLinkSeeds() {
    std::vector<Seed> seeds;
    const struct {
        const char* name;
        mseed_build::MseedEncoding encoding;
        bool bigEndian;
        bool seedLink;
    } kinds[] = {
        {"largest_steim2_seed", mseed_build::MseedEncoding::kSteim2, true, true},
        {"largest_steim1_liss", mseed_build::MseedEncoding::kSteim1, false, false},
    };
    const auto block = std::make_unique<SampleBlock>();
    for (const auto& kind : kinds) {
        const bool steim1 = kind.encoding == mseed_build::MseedEncoding::kSteim1;
        const std::vector<int32_t> samples = Walk(kMaxBlockSamples, steim1 ? 100 : 7, 4);
        mseed_build::MseedRecordSpec spec;
        spec.location = "00";
        spec.encoding = kind.encoding;
        spec.bigEndian = kind.bigEndian;
        const mseed_build::MseedRecord small = mseed_build::BuildMseedRecord(spec, samples);
        Bytes record(kLargestRecord, 0);
        std::copy_n(small.bytes.begin(), kSeedHeaderBytes, record.begin());
        record[54] = kLargestRecordPower;
        const int n = mseed_build::EncodeSteim(
            steim1 ? mseed_build::SteimLevel::kSteim1 : mseed_build::SteimLevel::kSteim2, samples,
            std::span(record).subspan(kSeedHeaderBytes), kind.bigEndian);
        mseed_build::PutRecord16(record, 30, static_cast<uint16_t>(n), kind.bigEndian);

        Bytes input = {static_cast<uint8_t>(kind.seedLink ? 1 : 0)};
        if (kind.seedLink) {
            std::array<uint8_t, kSeedLinkHeaderBytes> head;
            mseed_build::PutSeedLinkHead(head, 1);
            input.insert(input.end(), head.begin(), head.end());
        }
        Append(input, record);
        Bytes packet(input.begin() + 1, input.end());
        block->kind = kind.seedLink ? ServerKind::kSeed : ServerKind::kLiss;
        Require(DecodeSeedPacket(packet, *block, fuzz::SeedFuzzGroups().index(), nullptr) &&
                    block->nsamples == n &&
                    std::equal(samples.begin(), samples.begin() + n, block->floatSamples),
                std::string(kind.name) + " does not decode to its samples");
        seeds.push_back({"seed_packet", kind.name, input});
    }
    return seeds;
}

// The miniSEED 3 target: its control byte, then a record of each encoding and one of the
// longest length taken (Steim2 frames behind extra headers that fill it exactly).
std::vector<Seed> Mseed3Seeds() {
    using mseed_build::Mseed3Encoding;
    std::vector<Seed> seeds;
    const struct {
        const char* name;
        Mseed3Encoding encoding;
        int dataBytes;
        size_t extraHeaders;
    } kinds[] = {
        {"largest_steim2", Mseed3Encoding::kSteim2, 8064, 68},
        {"steim1", Mseed3Encoding::kSteim1, 448, 0},
        {"int16", Mseed3Encoding::kInt16, 448, 0},
        {"int32", Mseed3Encoding::kInt32, 448, 0},
        {"float32", Mseed3Encoding::kFloat32, 448, 0},
        {"float64", Mseed3Encoding::kFloat64, 448, 0},
    };
    const auto block = std::make_unique<SampleBlock>();
    block->kind = ServerKind::kSeed;
    for (const auto& kind : kinds) {
        const std::vector<int32_t> samples = Walk(kMaxBlockSamples, 7, 4);
        mseed_build::Mseed3RecordSpec spec;
        spec.sourceId = "FDSN:XX_ABC_00_B_H_Z";
        spec.encoding = kind.encoding;
        spec.dataBytes = kind.dataBytes;
        if (kind.extraHeaders > 0) {
            spec.extraHeaders = R"({"FDSN":{"Time":{"Quality":100}},"Pad":")";
            spec.extraHeaders.append(kind.extraHeaders - spec.extraHeaders.size() - 2, 'x');
            spec.extraHeaders += "\"}";
        }
        mseed_build::Mseed3Record record = mseed_build::BuildMseed3Record(spec, samples);
        Bytes input = {0};
        Append(input, record.bytes);
        Require(
            DecodeMseed3Record(record.bytes, *block, fuzz::SeedFuzzGroups().index(), nullptr) &&
                block->nsamples == record.samples &&
                std::equal(samples.begin(), samples.begin() + record.samples, block->floatSamples),
            std::string(kind.name) + " does not decode to its samples");
        seeds.push_back({"mseed3_record", kind.name, input});
    }
    return seeds;
}

// The web services' request target: POST bodies up to the largest request the status
// server takes (32 KiB), and a GET of every argument.
std::vector<Seed> FdsnSeeds() {
    constexpr size_t kLargestRequest = 32768;
    std::string body = "quality=B\nminimumlength=0.0\nformat=text\n";
    const std::string line = "XX ABC 00 BH? 2027-01-01T00:00:00 2027-01-02T00:00:00\n";
    while (body.size() + line.size() <= kLargestRequest)
        body += line;
    body.append(kLargestRequest - body.size(), '\n');
    fdsnws::FdsnRequest request;
    Require(fdsnws::ParsePostBody(body, {"format"}, request).empty() &&
                request.selections.size() > 500,
            "the largest POST body is no request");
    Bytes post = {1};
    post.insert(post.end(), body.begin(), body.end());
    const std::string query = "net=XX&sta=ABC,DEF&loc=--&cha=BH?,HH*&start=2027-01-01T00:00:00"
                              "&end=2027-01-01T01:00:00&quality=M&longestonly=true&nodata=404";
    Bytes get = {0};
    get.insert(get.end(), query.begin(), query.end());
    return {{"fdsn_request", "largest_post", post}, {"fdsn_request", "get", get}};
}

// The Steim targets: their 8-byte head, then the data area of a record of the largest
// length, from the usual data offset of 64 or (whole_record) from byte 0.
Seed SteimSeed(mseed_build::SteimLevel level, bool bigEndian, int dataOffset) {
    const bool steim1 = level == mseed_build::SteimLevel::kSteim1;
    const std::vector<int32_t> samples = Walk(kMaxBlockSamples, steim1 ? 100 : 7, 5);
    Bytes area(kLargestRecord - static_cast<size_t>(dataOffset), 0);
    // Steim1 counts its frames from byte 64 of the record, wherever the data begin.
    const int64_t frames = steim1 ? SteimFrameCount(kLargestRecord, kSteimFrameBytes)
                                  : SteimFrameCount(kLargestRecord, dataOffset);
    const int n = mseed_build::EncodeSteim(
        level, samples, std::span(area).first(static_cast<size_t>(frames) * kSteimFrameBytes),
        bigEndian);
    std::vector<float> decoded(kMaxBlockSamples);
    Bytes copy = area;
    const bool ok = steim1 ? DecodeSteim1(copy, dataOffset, kLargestRecord, n, decoded, bigEndian)
                           : DecodeSteim2(copy, dataOffset, kLargestRecord, n, decoded, bigEndian);
    Require(ok && std::equal(samples.begin(), samples.begin() + n, decoded.begin()),
            "a Steim area does not decode to its samples");
    Bytes input = {static_cast<uint8_t>(kLargestRecord >> 8),
                   static_cast<uint8_t>(kLargestRecord),
                   static_cast<uint8_t>(dataOffset >> 8),
                   static_cast<uint8_t>(dataOffset),
                   static_cast<uint8_t>(n >> 8),
                   static_cast<uint8_t>(n),
                   static_cast<uint8_t>(bigEndian ? 1 : 0),
                   0};
    Append(input, area);
    const std::string name = dataOffset == 0 ? "whole_record" : "largest";
    return {steim1 ? "steim1" : "steim2", name + (bigEndian ? "_be" : "_le"), input};
}

std::vector<Seed> SteimSeeds() {
    using mseed_build::SteimLevel;
    return {
        SteimSeed(SteimLevel::kSteim1, true, 64),  SteimSeed(SteimLevel::kSteim1, false, 64),
        SteimSeed(SteimLevel::kSteim1, false, 0),  SteimSeed(SteimLevel::kSteim2, true, 64),
        SteimSeed(SteimLevel::kSteim2, false, 64), SteimSeed(SteimLevel::kSteim2, true, 0),
    };
}

// The difference decoders: n in two bytes, then one byte per difference: the data of the
// fullest ISI packet (32-bit) and of the fullest xfer packet (16-bit).
std::vector<Seed> DiffSeeds() {
    const size_t isiSamples = kIsiPayloadBytes - kIsiGenericTsHeaderBytes;
    const std::vector<int32_t> wide = Walk(isiSamples, 63, 6);
    Bytes wideInput = {static_cast<uint8_t>((isiSamples - 1) >> 8),
                       static_cast<uint8_t>(isiSamples - 1)};
    packet_build::AppendDiffs32(wide, wideInput);
    std::vector<int32_t> wideDecoded(isiSamples);
    Require(wideInput.size() == 2 + isiSamples &&
                DecodeDiffVarints32(wideDecoded.data(), wideInput.data() + 2, isiSamples,
                                    static_cast<int>(isiSamples)) == static_cast<int>(isiSamples) &&
                wideDecoded == wide,
            "the 32-bit differences do not decode");

    const size_t xferSamples = kXferMaxDataBytes;
    const std::vector<int32_t> walk = Walk(xferSamples, 63, 7);
    const std::vector<int16_t> narrow(walk.begin(), walk.end());
    Bytes narrowInput = {static_cast<uint8_t>((xferSamples - 1) >> 8),
                         static_cast<uint8_t>(xferSamples - 1)};
    packet_build::AppendDiffs16(narrow, narrowInput);
    std::vector<int16_t> narrowDecoded(xferSamples);
    Require(narrowInput.size() == 2 + xferSamples &&
                DecodeDiffVarints16(narrowDecoded.data(), narrowInput.data() + 2, xferSamples,
                                    static_cast<int>(xferSamples)) ==
                    static_cast<int>(xferSamples) &&
                narrowDecoded == narrow,
            "the 16-bit differences do not decode");
    return {{"decode_diffs", "largest_isi_data", wideInput},
            {"diff_varints16", "largest_xfer_data", narrowInput}};
}

// xfer: data packets of the most data bytes a packet may carry and the configuration of
// the most stations and channels, each also at the front of a body of the largest size
// the client reads.
std::vector<Seed> XferSeeds() {
    const auto config = fuzz::MakeXferFuzzConfig();
    std::vector<uint8_t> scratch(kXferDataArea);
    const auto packet = std::make_unique<XferPacket>();
    auto dataPacket = [&](uint16_t channel, uint16_t compression, size_t samples, uint32_t seed) {
        packet_build::XferPacketSpec spec;
        spec.channel = channel;
        spec.seconds = 1500000000;
        spec.compression = compression;
        spec.wordSize = channel == 0 ? 2 : 4;
        spec.bigEndian = channel == 0;
        spec.samples = Walk(samples, 63, seed);
        Bytes body;
        packet_build::AppendXferPacketBody(spec, body);
        const int error =
            xfer_DecodeWav(body, *config, *packet,
                           std::span<uint8_t, kXferDataArea>(scratch.data(), scratch.size()));
        bool same = error == 0 && packet->nsamples == static_cast<int32_t>(samples) &&
                    body.size() == 26 + static_cast<size_t>(kXferMaxDataBytes);
        for (size_t i = 0; same && i < samples; ++i) {
            const int32_t got = spec.wordSize == 2
                                    ? reinterpret_cast<const int16_t*>(packet->data)[i]
                                    : reinterpret_cast<const int32_t*>(packet->data)[i];
            same = got == spec.samples[i];
        }
        Require(same, "an xfer packet does not decode to its samples");
        return body;
    };
    const Bytes diff16 = dataPacket(0, 1, kXferMaxDataBytes, 8);
    const Bytes plain32 = dataPacket(1, 0, kXferMaxDataBytes / 4, 9);
    Bytes fullPacket = dataPacket(1, 1, kXferMaxDataBytes, 10);
    fullPacket.resize(kXferMessageBuffer, 0);

    std::vector<packet_build::XferStationSpec> stations(kXferMaxStations);
    for (size_t s = 0; s < stations.size(); ++s) {
        stations[s].name = "ST" + std::to_string(s);
        stations[s].channels.resize(kXferMaxChannels);
        for (size_t c = 0; c < stations[s].channels.size(); ++c) {
            stations[s].channels[c].name = "H" + std::to_string(c);
            stations[s].channels[c].wordSize = c % 2 == 0 ? 4 : 2;
        }
    }
    const Bytes configBody = packet_build::XferConfigBody(stations);
    Bytes fullConfig = configBody;
    fullConfig.resize(kXferMessageBuffer, 0);
    for (const Bytes* body : {&configBody, static_cast<const Bytes*>(&fullConfig)}) {
        const auto decoded = std::make_unique<XferConfig>();
        Require(
            xfer_DecodeCnf(*body, *decoded) == 0 && decoded->stationCount == kXferMaxStations &&
                decoded->stations[kXferMaxStations - 1].channelCount == kXferMaxChannels &&
                std::string(decoded->stations[kXferMaxStations - 1].name) == "ST63" &&
                std::string(
                    decoded->stations[kXferMaxStations - 1].channels[kXferMaxChannels - 1].name) ==
                    "H63",
            "the largest xfer configuration does not decode");
    }
    return {
        {"xfer_packet", "largest_diff16", diff16},   {"xfer_packet", "largest_plain32", plain32},
        {"xfer_packet", "full_message", fullPacket}, {"xfer_config", "largest_config", configBody},
        {"xfer_config", "full_message", fullConfig},
    };
}

// The settings file: every key the profile target reads (SYSTEM with four groups, the
// database, data, log and window sections, four groups) with a value past the cut of a
// read, then further groups up to the file's largest size, the last line cut short.
Seed SettingsSeed() {
    constexpr int kGroupsRead = 4;
    std::string value;
    while (value.size() <= kLongestSettingsValue)
        value += "12345,ABC.BHZ.00;";
    std::map<std::string, std::vector<std::string>> keys;
    for (const SettingsKey& key : AllSettingsKeys()) {
        std::string name(key.key);
        if (key.key == settings_key::kGroupChannelFile.key)
            name = ChannelFileKey("BHZ");
        else if (key.key == settings_key::kGroupResumeTime.key)
            name = "BHZ";
        keys[std::string(key.section)].push_back(name);
    }
    std::string text;
    auto section = [&](const std::string& name, const std::string& wire) {
        text += "[" + wire + "]\n";
        for (const std::string& key : keys[name])
            text += key + "=" + (key == settings_key::kSystemGroups.key ? "4" : value) + "\n";
    };
    for (const auto& [name, list] : keys)
        if (name != settings_key::kGroupStation.section)
            section(name, name);
    int group = 1;
    for (; group <= kGroupsRead; ++group)
        section(std::string(settings_key::kGroupStation.section), GroupSection(group));
    Require(text.size() < kLargestSettingsFile, "the settings file bound is too small");
    while (text.size() < kLargestSettingsFile)
        section(std::string(settings_key::kGroupStation.section), GroupSection(group++));
    text.resize(kLargestSettingsFile);

    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kel_fuzz_seed_" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary) << text;
    const bool readBack = GetProfileInt(path.string(), "SYSTEM", "GROUPS", -1) == kGroupsRead &&
                          GetProfileString(path.string(), GroupSection(kGroupsRead), "BHZ", "",
                                           1024) == value.substr(0, kLongestSettingsValue);
    std::filesystem::remove(path);
    Require(readBack, "the largest settings file does not read back");
    return {"profile", "largest_settings", Bytes(text.begin(), text.end())};
}

// The window target: three monitors, the window, MONITOR, then a WINPOSITION and an
// HDRSIZE text of the longest length the window reads.
Seed WindowSeed() {
    Bytes input = {3};
    const int16_t numbers[] = {0, 0,    1920, 1080, 1920, 0,   2560, 1440, -1280,
                               0, 1280, 1024, 100,  100,  800, 600,  2};
    for (const int16_t number : numbers) {
        uint8_t bytes[sizeof number];
        std::memcpy(bytes, &number, sizeof number);
        input.insert(input.end(), bytes, bytes + sizeof number);
    }
    std::string position = "2000,100,2800,700";
    position.insert(0, kLongestWindowText - position.size(), '0');
    std::string sizes;
    while (sizes.size() + 4 <= kLongestWindowText)
        sizes += sizes.empty() ? "120" : ",80";
    sizes.resize(kLongestWindowText, '0');
    const std::vector<int> widths = ParseHeaderSizes(sizes);
    Require(widths.size() > 30 && widths.front() == 120, "the longest HDRSIZE does not parse");
    input.insert(input.end(), position.begin(), position.end());
    input.push_back('\n');
    input.insert(input.end(), sizes.begin(), sizes.end());
    return {"window_placement", "largest_texts", input};
}

std::vector<Seed> AllSeeds() {
    std::vector<Seed> seeds;
    for (std::vector<Seed> part :
         {IsiSeeds(), AcknowledgementSeeds(), SeedLinkSeeds(), Mseed3Seeds(), FdsnSeeds(),
          SteimSeeds(), DiffSeeds(), XferSeeds(), std::vector<Seed>{SettingsSeed(), WindowSeed()}})
        std::move(part.begin(), part.end(), std::back_inserter(seeds));
    return seeds;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[1] : "";
    Require(mode == "write" || mode == "check",
            "usage: kel_fuzz_largest_seeds write|check DIR [target=max_len ...]");
    const std::filesystem::path dir = argv[2];
    const std::vector<Seed> seeds = AllSeeds();
    if (mode == "write") {
        for (const Seed& seed : seeds) {
            std::filesystem::create_directories(dir / seed.target);
            std::ofstream(dir / seed.target / seed.name, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.bytes.data()),
                       static_cast<std::streamsize>(seed.bytes.size()));
        }
        return 0;
    }
    std::map<std::string, size_t> largest;
    for (const Seed& seed : seeds) {
        Require(ReadFile(dir / seed.target / seed.name) == seed.bytes,
                seed.target + "/" + seed.name +
                    " differs from what this program builds: run the fuzz_seeds target");
        largest[seed.target] = std::max(largest[seed.target], seed.bytes.size());
    }
    for (int i = 3; i < argc; ++i) {
        const std::string argument = argv[i];
        const size_t equals = argument.find('=');
        const std::string target = argument.substr(0, equals);
        Require(largest.count(target) == 1, target + " has no largest seed");
        Require(std::to_string(largest[target]) == argument.substr(equals + 1),
                target + ": -max_len " + argument.substr(equals + 1) + ", largest message " +
                    std::to_string(largest[target]));
        largest.erase(target);
    }
    Require(largest.empty(), largest.empty() ? "" : largest.begin()->first + " has no -max_len");
    return 0;
}
