#include "proto/decode/mseed.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/group_list.h"
#include "mseed_build/mseed_record_builder.h"
#include "proto/decode/steim.h"
#include "support/group_setup.h"
#include "support/log_capture.h"
#include "support/recording_status.h"

namespace kel {
namespace {

using mseed_build::BuildMseedRecord;
using mseed_build::MseedEncoding;
using mseed_build::MseedRecordSpec;
using mseed_build::PutRecord16;

// A smooth signal: every packing of both Steim levels shows up in it.
std::vector<int32_t> Signal(int count, int32_t offset = 0) {
    std::vector<int32_t> values;
    std::mt19937 random(static_cast<unsigned>(count));
    int32_t walk = offset;
    for (int i = 0; i < count; ++i) {
        walk += static_cast<int32_t>(random() % 41) - 20;
        values.push_back(walk + static_cast<int32_t>(3000 * std::sin(i * 0.2)));
    }
    return values;
}

std::vector<float> AsFloats(const std::vector<int32_t>& values, int count) {
    return std::vector<float>(values.begin(), values.begin() + count);
}

class DecodeSeedPacketTest : public testing::Test {
protected:
    void SetUp() override {
        block_ = std::make_unique<SampleBlock>();
        block_->kind = ServerKind::kSeed;
        UseLog(true);
        test::AddGroup(groups_, "ABC", "00", "XX", {"BHZ", "BHN"});
        test::AddGroup(groups_, "DEF", "??", "??", {"HHZ"});
    }

    // Starts the log in a fresh directory, with or without detail messages.
    void UseLog(bool debug) { log_ = std::make_unique<test::LogCapture>(debug ? "DEBUG" : "INFO"); }

    // Decodes record as the payload of a SeedLink packet, in an exactly sized buffer.
    bool DecodeSeed(const std::array<uint8_t, 512>& record) {
        const auto packet = mseed_build::SeedLinkPacket(record, 1);
        packet_.assign(packet.begin(), packet.end());
        return DecodeSeedPacket(packet_, *block_, groups_.index(), &status_);
    }

    std::span<uint8_t> Received() { return std::span(packet_).subspan(8); }

    GroupList groups_;
    std::unique_ptr<SampleBlock> block_;
    test::RecordingStatus status_;
    std::unique_ptr<test::LogCapture> log_;
    std::vector<uint8_t> packet_;
};

TEST_F(DecodeSeedPacketTest, AcceptsEachEncodingInEitherByteOrder) {
    const std::vector<int32_t> values = Signal(1000, 5000);
    for (const MseedEncoding encoding :
         {MseedEncoding::kSteim2, MseedEncoding::kSteim1, MseedEncoding::kInt32}) {
        std::vector<std::vector<float>> decoded;
        for (const bool bigEndian : {true, false}) {
            SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(encoding)
                                            << " big-endian " << bigEndian);
            MseedRecordSpec spec;
            spec.location = "00";
            spec.encoding = encoding;
            spec.bigEndian = bigEndian;
            spec.startTime = 1501164239.5;
            spec.rateFactor = 20;
            const mseed_build::MseedRecord record = BuildMseedRecord(spec, values);
            ASSERT_TRUE(DecodeSeed(record.bytes));
            EXPECT_EQ(FieldText(block_->station), "ABC");
            EXPECT_EQ(FieldText(block_->channel), "BHZ");
            EXPECT_EQ(FieldText(block_->lcode), "00");
            EXPECT_EQ(FieldText(block_->network), "XX");
            EXPECT_EQ(block_->nsamples, record.samples);
            EXPECT_DOUBLE_EQ(block_->interval, 0.05);
            EXPECT_NEAR(block_->tbegin, 1501164239.5, 1e-5);
            EXPECT_DOUBLE_EQ(block_->tend, block_->tbegin + record.samples / 20.0);
            const std::vector<float> samples(block_->floatSamples,
                                             block_->floatSamples + kMaxBlockSamples);
            std::vector<float> expected = AsFloats(values, record.samples);
            expected.resize(kMaxBlockSamples, 0.0f);
            EXPECT_EQ(samples, expected);
            decoded.push_back(samples);
        }
        EXPECT_EQ(decoded[0], decoded[1]);
    }
    EXPECT_TRUE(status_.lines.empty());
}

TEST_F(DecodeSeedPacketTest, BigEndianBlocketteFieldsAreTurnedInTheRecord) {
    MseedRecordSpec spec;
    spec.location = "00";
    const mseed_build::MseedRecord record = BuildMseedRecord(spec, Signal(300));
    ASSERT_TRUE(DecodeSeed(record.bytes));
    const std::span<uint8_t> received = Received();
    EXPECT_EQ(received[48], 0xE8); // 1000, now little-endian
    EXPECT_EQ(received[49], 0x03);
    EXPECT_EQ(received[53], 1);
    EXPECT_EQ(received[30], record.bytes[30]) << "fixed header fields stay as received";
}

TEST_F(DecodeSeedPacketTest, ClearsSamplesBehindEachRecord) {
    MseedRecordSpec spec;
    spec.location = "00";
    ASSERT_TRUE(DecodeSeed(BuildMseedRecord(spec, Signal(1000)).bytes));
    ASSERT_GT(block_->nsamples, 200);
    block_->floatSamples[12000] = 5.0f; // written by someone who said so
    block_->floatSamplesUsed = 12001;
    spec.encoding = MseedEncoding::kInt32;
    ASSERT_TRUE(DecodeSeed(BuildMseedRecord(spec, std::vector<int32_t>{1, 2, 3}).bytes));
    const std::vector<float> samples(block_->floatSamples, block_->floatSamples + kMaxBlockSamples);
    std::vector<float> expected = {1, 2, 3};
    expected.resize(kMaxBlockSamples, 0.0f);
    EXPECT_EQ(samples, expected);
}

TEST_F(DecodeSeedPacketTest, KeepAliveIsNoticedBeforeAnyCheck) {
    MseedRecordSpec spec;
    spec.quality = 'M';
    mseed_build::MseedRecord record = BuildMseedRecord(spec, Signal(10));
    PutRecord16(record.bytes, 46, 0, true);
    EXPECT_FALSE(DecodeSeed(record.bytes));
    EXPECT_TRUE(log_->Logged("SEED:HEARTBEAT received"));
    EXPECT_TRUE(status_.lines.empty());

    UseLog(false);
    EXPECT_FALSE(DecodeSeed(record.bytes));
    EXPECT_FALSE(log_->Logged("SEED:HEARTBEAT received"));
}

struct RejectCase {
    const char* name;
    std::function<void(MseedRecordSpec&)> spec;
    std::function<void(std::array<uint8_t, 512>&)> patch;
    bool debug;
    std::vector<std::string> status;
    std::vector<std::string> logged;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeSeedPacketRejects : public DecodeSeedPacketTest,
                                public testing::WithParamInterface<RejectCase> {};

TEST_P(DecodeSeedPacketRejects, WithItsMessages) {
    const RejectCase& c = GetParam();
    UseLog(c.debug);
    MseedRecordSpec spec;
    spec.location = "00";
    spec.startTime = 1501164239.0;
    if (c.spec) {
        c.spec(spec);
    }
    mseed_build::MseedRecord record = BuildMseedRecord(spec, Signal(100));
    if (c.patch) {
        c.patch(record.bytes);
    }
    EXPECT_FALSE(DecodeSeed(record.bytes));
    EXPECT_EQ(status_.lines, c.status);
    for (const std::string& line : c.logged) {
        EXPECT_TRUE(log_->Logged(line)) << line << "\n" << log_->Text();
    }
}

const char kSteimMessage[] = "ERROR:SEED: Incorrect data in steim-SEED format (XX.ABC.BHZ.00)!";
const char kSteim2Message[] = "ERROR:SEED: Incorrect data in steim2-SEED format (XX.ABC.BHZ.00)!";

INSTANTIATE_TEST_SUITE_P(
    Records, DecodeSeedPacketRejects,
    testing::Values(
        RejectCase{"QualityX",
                   [](auto& s) { s.quality = 'X'; },
                   {},
                   false,
                   {"ERROR: SEED:Unknown_blockette_type = X"},
                   {"ERROR: SEED:Unknown_blockette_type = X"}},
        RejectCase{"QualityControlByteShownInHex",
                   [](auto& s) { s.quality = '\x07'; },
                   {},
                   false,
                   {"ERROR: SEED:Unknown_blockette_type = 0x07"},
                   {"ERROR: SEED:Unknown_blockette_type = 0x07"}},
        RejectCase{"EmptyStation",
                   [](auto& s) { s.station = ""; },
                   {},
                   true,
                   {},
                   {"ERROR: SEED:Illegal_blockette_param (sta||chan == NULL)"}},
        RejectCase{
            "EmptyChannelQuietWithoutDebug", [](auto& s) { s.channel = ""; }, {}, false, {}, {}},
        RejectCase{"StartBefore1970",
                   [](auto& s) { s.startTime = -86400.0 * 365; },
                   {},
                   true,
                   {"ERROR: SEED: XX.ABC.BHZ.00 -> 100.000000 : 100 : 1969"},
                   {"ERROR:SEED:Illegal_blockette_param (sps||nsampl||tstart <= 0)",
                    "ERROR: SEED: XX.ABC.BHZ.00 -> 100.000000 : 100 : 1969"}},
        RejectCase{"NoSamples",
                   {},
                   [](auto& r) { PutRecord16(r, 30, 0, true); },
                   true,
                   {"ERROR: SEED: XX.ABC.BHZ.00 -> 100.000000 : 0 : 2017"},
                   {"ERROR:SEED:Illegal_blockette_param (sps||nsampl||tstart <= 0)"}},
        RejectCase{"OtherNetwork",
                   [](auto& s) { s.network = "YY"; },
                   {},
                   false,
                   {"SEED:: Not found requested NET.STA.CHAN.LC in packet (YY.ABC.BHZ.00)!"},
                   {"SEED:: Not found requested NET.STA.CHAN.LC in packet (YY.ABC.BHZ.00)!"}},
        RejectCase{"BlankLocationIsNotAnEmptyOne",
                   [](auto& s) { s.location = ""; },
                   {},
                   false,
                   {"SEED:: Not found requested NET.STA.CHAN.LC in packet (XX.ABC.BHZ.??)!"},
                   {}},
        RejectCase{"LocationCaseCounts",
                   [](auto& s) {
                       s.station = "def";
                       s.location = "aa";
                       s.channel = "hhz";
                   },
                   {},
                   false,
                   {"SEED:: Not found requested NET.STA.CHAN.LC in packet (XX.def.hhz.aa)!"},
                   {}},
        RejectCase{"Steim1CountBeyondFrames",
                   [](auto& s) { s.encoding = MseedEncoding::kSteim1; },
                   [](auto& r) { PutRecord16(r, 30, 200, true); },
                   true,
                   {kSteimMessage, "ERROR: Packet (512) -> XX.ABC.BHZ.00 (sps=100.000, cnt=200, "
                                   "tbeg=1501164239.000)"},
                   {kSteimMessage}},
        RejectCase{"Steim2CountBeyondFrames",
                   {},
                   [](auto& r) { PutRecord16(r, 30, 101, true); },
                   false,
                   {kSteim2Message},
                   {kSteim2Message}},
        RejectCase{"UnknownEncodingFailingBoth",
                   {},
                   [](auto& r) {
                       r[52] = 4;
                       PutRecord16(r, 30, 150, true);
                   },
                   false,
                   {kSteim2Message},
                   {}},
        // Claims beyond the 512 bytes received or the 16384 samples of the block.
        RejectCase{"RecordLengthBeyondReceived",
                   {},
                   [](auto& r) { r[54] = 12; },
                   false,
                   {"ERROR:SEED: Record length 4096 larger than the packet (XX.ABC.BHZ.00)!"},
                   {"ERROR:SEED: Record length 4096 larger than the packet (XX.ABC.BHZ.00)!"}},
        RejectCase{"RecordLengthHuge",
                   [](auto& s) { s.encoding = MseedEncoding::kSteim1; },
                   [](auto& r) { r[54] = 200; },
                   false,
                   {"ERROR:SEED: Record length 9223372036854775807 larger than the packet "
                    "(XX.ABC.BHZ.00)!"},
                   {}},
        RejectCase{"RecordLengthTiny",
                   [](auto& s) { s.encoding = MseedEncoding::kSteim1; },
                   [](auto& r) { r[54] = 0; },
                   false,
                   {kSteimMessage},
                   {}},
        RejectCase{"OtherBlocketteType",
                   {},
                   [](auto& r) { PutRecord16(r, 48, 999, true); },
                   false,
                   {kSteim2Message},
                   {}},
        RejectCase{"DataOffsetOutside",
                   {},
                   [](auto& r) { PutRecord16(r, 44, 600, true); },
                   false,
                   {kSteim2Message},
                   {}},
        RejectCase{"Int32BeyondRecord",
                   [](auto& s) { s.encoding = MseedEncoding::kInt32; },
                   [](auto& r) { PutRecord16(r, 44, 500, true); },
                   false,
                   {kSteimMessage},
                   {}},
        RejectCase{"MoreSamplesThanTheBlock",
                   [](auto& s) { s.encoding = MseedEncoding::kInt32; },
                   [](auto& r) { PutRecord16(r, 30, 16385, true); },
                   false,
                   {kSteimMessage},
                   {}}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

TEST_F(DecodeSeedPacketTest, LissRecordsStartAtTheFirstByte) {
    block_->kind = ServerKind::kLiss;
    MseedRecordSpec spec;
    spec.location = "00";
    spec.network = "YY";
    mseed_build::MseedRecord record = BuildMseedRecord(spec, Signal(50));
    std::vector<uint8_t> received(record.bytes.begin(), record.bytes.end());
    EXPECT_FALSE(DecodeSeedPacket(received, *block_, groups_.index(), &status_));
    EXPECT_EQ(status_.lines,
              std::vector<std::string>{"LISS:: Not found requested "
                                       "NET.STA.CHAN.LC in packet (YY.ABC.BHZ.00)!"});
    block_->kind = ParseServerKind("SEEDLINK");
    EXPECT_FALSE(DecodeSeed(record.bytes));
    EXPECT_EQ(status_.lines.back(),
              "SEED:: Not found requested NET.STA.CHAN.LC in packet (YY.ABC.BHZ.00)!");
}

TEST_F(DecodeSeedPacketTest, ChannelMatchRules) {
    struct Case {
        const char* station;
        const char* location;
        const char* channel;
        const char* network;
        bool accepted;
    };
    const Case cases[] = {
        {"ABC", "00", "BHN", "XX", true},
        {"abc", "00", "bhz", "xx", true},  // station, channel, network ignore case
        {"ABC", "01", "BHZ", "XX", false}, // location exact
        {"DEF", "", "HHZ", "QQ", true},    // blank location is "??"; network "??" takes any
        {"DEF", "", "HHZ", "", true},
        {"DEF", "00", "HHZ", "QQ", false},
        {"DEF", "", "BHZ", "QQ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.network << "." << c.station << "." << c.channel << "." << c.location);
        MseedRecordSpec spec;
        spec.station = c.station;
        spec.location = c.location;
        spec.channel = c.channel;
        spec.network = c.network;
        EXPECT_EQ(DecodeSeed(BuildMseedRecord(spec, Signal(20)).bytes), c.accepted);
    }
    EXPECT_EQ(FieldText(block_->lcode), "??");
}

TEST_F(DecodeSeedPacketTest, Blockette1001IsBigEndianSteim1WithoutCountCheck) {
    const std::vector<int32_t> values = Signal(300);
    MseedRecordSpec spec;
    spec.location = "00";
    spec.blockette = 1001;
    mseed_build::MseedRecord record = BuildMseedRecord(spec, values);
    ASSERT_TRUE(DecodeSeed(record.bytes));
    EXPECT_EQ(std::vector<float>(block_->floatSamples, block_->floatSamples + record.samples),
              AsFloats(values, record.samples));

    // More samples declared than the frames hold: accepted, the rest zero.
    PutRecord16(record.bytes, 30, static_cast<uint16_t>(record.samples + 40), true);
    ASSERT_TRUE(DecodeSeed(record.bytes));
    EXPECT_EQ(block_->nsamples, record.samples + 40);
    std::vector<float> expected = AsFloats(values, record.samples);
    expected.resize(static_cast<size_t>(record.samples) + 40, 0.0f);
    EXPECT_EQ(std::vector<float>(block_->floatSamples, block_->floatSamples + expected.size()),
              expected);
    EXPECT_TRUE(status_.lines.empty());
}

// The stream readers tell a misaligned stream from records nobody asked for by the reason.
TEST_F(DecodeSeedPacketTest, TellsWhyARecordWasRefused) {
    struct Case {
        const char* name;
        std::function<void(MseedRecordSpec&)> spec;
        std::function<void(std::array<uint8_t, 512>&)> patch;
        SeedRefusal refusal;
    };
    const Case cases[] = {
        {"accepted", {}, {}, SeedRefusal::kNone},
        {"keep-alive", {}, [](auto& r) { PutRecord16(r, 46, 0, true); }, SeedRefusal::kKeepAlive},
        {"other network", [](auto& s) { s.network = "YY"; }, {}, SeedRefusal::kNotRequested},
        {"bad quality", [](auto& s) { s.quality = 'x'; }, {}, SeedRefusal::kUndecodable},
        {"longer than the packet", {}, [](auto& r) { r[54] = 12; }, SeedRefusal::kUndecodable},
        {"frames do not decode",
         {},
         [](auto& r) { std::fill(r.begin() + 64, r.end(), uint8_t{0}); },
         SeedRefusal::kUndecodable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MseedRecordSpec spec;
        spec.location = "00";
        if (c.spec)
            c.spec(spec);
        mseed_build::MseedRecord record = BuildMseedRecord(spec, Signal(100));
        if (c.patch)
            c.patch(record.bytes);
        const auto packet = mseed_build::SeedLinkPacket(record.bytes, 1);
        packet_.assign(packet.begin(), packet.end());
        SeedRefusal refusal = SeedRefusal::kKeepAlive;
        EXPECT_EQ(DecodeSeedPacket(packet_, *block_, groups_.index(), &status_, &refusal),
                  c.refusal == SeedRefusal::kNone);
        EXPECT_EQ(refusal, c.refusal);
    }
}

// Records written by later SEED versions or other writers: merged data ('M'), data that
// begin after byte 64, blockette 1001 in front of blockette 1000.
TEST_F(DecodeSeedPacketTest, DecodesEveryValidRecordLayout) {
    struct Case {
        const char* name;
        std::function<void(MseedRecordSpec&)> spec;
        // A record with only blockette 1001 is always read big-endian.
        bool littleEndianToo = true;
    };
    const Case cases[] = {
        {"merged data quality M", [](auto& s) { s.quality = 'M'; }},
        {"steim1 data at 128",
         [](auto& s) {
             s.encoding = MseedEncoding::kSteim1;
             s.dataOffset = 128;
         }},
        {"steim2 data at 128", [](auto& s) { s.dataOffset = 128; }},
        {"blockette 1001 alone, data at 128",
         [](auto& s) {
             s.blockette = 1001;
             s.dataOffset = 128;
         },
         false},
        {"steim2 behind 1001", [](auto& s) { s.blockette1001First = true; }},
        {"steim1 behind 1001",
         [](auto& s) {
             s.blockette1001First = true;
             s.encoding = MseedEncoding::kSteim1;
         }},
        {"int32 behind 1001",
         [](auto& s) {
             s.blockette1001First = true;
             s.encoding = MseedEncoding::kInt32;
         }},
    };
    const std::vector<int32_t> values = Signal(1000, -7000);
    for (const Case& c : cases) {
        for (const bool bigEndian : {true, false}) {
            if (!bigEndian && !c.littleEndianToo)
                continue;
            SCOPED_TRACE(testing::Message() << c.name << " big-endian " << bigEndian);
            MseedRecordSpec spec;
            spec.location = "00";
            spec.bigEndian = bigEndian;
            c.spec(spec);
            const mseed_build::MseedRecord record = BuildMseedRecord(spec, values);
            ASSERT_GT(record.samples, 100);
            ASSERT_TRUE(DecodeSeed(record.bytes)) << testing::PrintToString(status_.lines);
            EXPECT_EQ(block_->nsamples, record.samples);
            EXPECT_EQ(
                std::vector<float>(block_->floatSamples, block_->floatSamples + record.samples),
                AsFloats(values, record.samples));
        }
    }
    EXPECT_TRUE(status_.lines.empty()) << testing::PrintToString(status_.lines);
}

// An encoding other than 3, 10 and 11 is tried as Steim2 on a copy of the data, then as
// Steim1 on the data as received.
TEST_F(DecodeSeedPacketTest, UnknownEncodingTriesSteim2ThenSteim1) {
    std::vector<int32_t> values;
    for (int i = 0; i < 200; ++i) {
        values.push_back((i % 2 ? 1 : -1) * (i * 150)); // 16-bit differences
    }
    for (const MseedEncoding level : {MseedEncoding::kSteim2, MseedEncoding::kSteim1}) {
        for (const bool bigEndian : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "level " << static_cast<int>(level) << " be " << bigEndian);
            MseedRecordSpec spec;
            spec.location = "00";
            spec.encoding = level;
            spec.bigEndian = bigEndian;
            mseed_build::MseedRecord record = BuildMseedRecord(spec, values);
            record.bytes[52] = 4;
            if (level == MseedEncoding::kSteim1) {
                std::array<uint8_t, 512> copy = record.bytes;
                std::vector<float> scratch(kMaxBlockSamples);
                ASSERT_FALSE(DecodeSteim2(std::span(copy).subspan(64), 64, 512, record.samples,
                                          scratch, bigEndian))
                    << "the Steim1 data must not pass as Steim2 for this test";
            }
            ASSERT_TRUE(DecodeSeed(record.bytes));
            EXPECT_EQ(
                std::vector<float>(block_->floatSamples, block_->floatSamples + record.samples),
                AsFloats(values, record.samples));
        }
    }
}

// Records of every length a SeedLink server may send, in a packet of exactly that many
// bytes: every sample they hold is decoded, also when the encoding has to be guessed.
TEST_F(DecodeSeedPacketTest, DecodesRecordsOfEveryLength) {
    const std::vector<int32_t> values = Signal(4000, 1234);
    for (int length = kMinSeedRecordLength; length <= kMaxSeedRecordLength; length *= 2) {
        for (const MseedEncoding encoding :
             {MseedEncoding::kSteim1, MseedEncoding::kSteim2, MseedEncoding::kInt32}) {
            for (const bool unknownEncoding : {false, true}) {
                if (unknownEncoding && encoding == MseedEncoding::kInt32)
                    continue;
                SCOPED_TRACE(testing::Message()
                             << length << " bytes, encoding " << static_cast<int>(encoding)
                             << " unknown " << unknownEncoding);
                MseedRecordSpec spec;
                spec.location = "00";
                spec.encoding = encoding;
                spec.bigEndian = length % 1024 != 0;
                mseed_build::MseedRecordBytes record =
                    mseed_build::BuildMseedRecordOfLength(spec, values, length);
                ASSERT_EQ(record.bytes.size(), static_cast<size_t>(length));
                if (unknownEncoding)
                    record.bytes[52] = 4;
                packet_.assign(kSeedLinkHeaderBytes, 'S');
                packet_.insert(packet_.end(), record.bytes.begin(), record.bytes.end());
                ASSERT_TRUE(DecodeSeedPacket(packet_, *block_, groups_.index(), &status_))
                    << testing::PrintToString(status_.lines);
                EXPECT_EQ(block_->nsamples, record.samples);
                EXPECT_EQ(
                    std::vector<float>(block_->floatSamples, block_->floatSamples + record.samples),
                    AsFloats(values, record.samples));
            }
        }
    }
}

// The length a SeedLink reader takes for a record: what blockette 1000 says, wherever the
// chain holds it, when it is 128 to 4096 bytes; nothing otherwise.
TEST(SeedRecordLength, Blockette1000From128To4096BytesOnly) {
    struct Case {
        const char* name;
        std::function<void(MseedRecordSpec&)> spec;
        std::function<void(std::span<uint8_t>)> patch; // may be empty
        int length;
    };
    auto exponent = [](uint8_t power) { return [power](std::span<uint8_t> r) { r[54] = power; }; };
    auto none = [](MseedRecordSpec&) {};
    const Case cases[] = {
        {"128", none, exponent(7), 128},
        {"256", none, exponent(8), 256},
        {"512", none, {}, 512},
        {"1024", none, exponent(10), 1024},
        {"2048", none, exponent(11), 2048},
        {"4096", none, exponent(12), 4096},
        {"64 is too short", none, exponent(6), 0},
        {"8192 is too long", none, exponent(13), 0},
        {"exponent 0", none, exponent(0), 0},
        {"exponent 255", none, exponent(255), 0},
        {"blockette 1001 alone", [](auto& s) { s.blockette = 1001; }, {}, 0},
        {"behind blockette 1001", [](auto& s) { s.blockette1001First = true; },
         [](std::span<uint8_t> r) { r[62] = 12; }, 4096},
        {"no blockette: a keep-alive", none,
         [](std::span<uint8_t> r) {
             r[46] = 0;
             r[47] = 0;
             r[48] = 0;
             r[49] = 0;
         },
         0},
        {"another blockette type", none,
         [](std::span<uint8_t> r) { PutRecord16(r, 48, 100, true); }, 0},
    };
    for (const Case& c : cases) {
        for (const bool bigEndian : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << " big-endian " << bigEndian);
            MseedRecordSpec spec;
            spec.bigEndian = bigEndian;
            c.spec(spec);
            mseed_build::MseedRecord record = BuildMseedRecord(spec, Signal(50));
            if (c.patch)
                c.patch(record.bytes);
            EXPECT_EQ(SeedRecordLength(record.bytes), c.length);
            EXPECT_EQ(SeedRecordLength(std::span(record.bytes).first(kMinSeedRecordLength)),
                      c.length)
                << "the shortest record's bytes decide";
        }
    }
    const mseed_build::MseedRecord record = BuildMseedRecord(MseedRecordSpec{}, Signal(50));
    EXPECT_EQ(SeedRecordLength(std::span(record.bytes).first(kSeedHeaderBytes - 1)), 0);
}

TEST(SeedSampleRate, FactorAndMultiplierCases) {
    EXPECT_EQ(SeedSampleRate(20, 1), 20.0);
    EXPECT_EQ(SeedSampleRate(-10, 1), 0.1);
    EXPECT_EQ(SeedSampleRate(1, -10), 0.1);
    EXPECT_EQ(SeedSampleRate(-10, -2), 0.2);
    EXPECT_EQ(SeedSampleRate(0, 5), 1.0);
    EXPECT_EQ(SeedSampleRate(5, 0), 1.0);
}

TEST(SeedStartTime, CalendarAndSinglePrecisionSeconds) {
    struct Case {
        int year, day, hour, minute, second, tenThousandths;
        double expected;
    };
    const Case cases[] = {
        {1970, 1, 0, 0, 0, 0, 0.0},
        {2000, 366, 23, 59, 59, 0, 978307199.0}, // 2000 is a leap year (400 rule)
        {2100, 60, 0, 0, 0, 0, 4107542400.0},    // 2100 is not: day 60 is 1 March
        {2017, 208, 14, 3, 59, 1234, 1501164239.0 + (59.1234f - 59.0f)},
        {2016, 1, 0, 0, 0, 9999, 1451606400.0 + static_cast<double>(9999 * 0.0001f)},
    };
    for (const Case& c : cases) {
        uint8_t header[kSeedFixedHeaderBytes] = {};
        header[20] = static_cast<uint8_t>(c.year);
        header[21] = static_cast<uint8_t>(c.year >> 8);
        header[22] = static_cast<uint8_t>(c.day);
        header[23] = static_cast<uint8_t>(c.day >> 8);
        header[24] = static_cast<uint8_t>(c.hour);
        header[25] = static_cast<uint8_t>(c.minute);
        header[26] = static_cast<uint8_t>(c.second);
        header[28] = static_cast<uint8_t>(c.tenThousandths);
        header[29] = static_cast<uint8_t>(c.tenThousandths >> 8);
        EXPECT_EQ(SeedStartTime(header), c.expected) << c.year << " " << c.day;
    }
}

// Records of both byte orders decoded on two threads at once: nothing of one call may
// leak into the other.
TEST(DecodeSeedPacketThreads, ByteOrderIsPerCall) {
    GroupList groups;
    test::AddGroup(groups, "ABC", "??", "XX", {"BHZ"});
    const std::vector<int32_t> values = Signal(600, -70000);
    auto worker = [&](bool bigEndian, MseedEncoding encoding, int* failures) {
        auto block = std::make_unique<SampleBlock>();
        block->kind = ServerKind::kLiss;
        MseedRecordSpec spec;
        spec.bigEndian = bigEndian;
        spec.encoding = encoding;
        const mseed_build::MseedRecord record = BuildMseedRecord(spec, values);
        const std::vector<float> expected = AsFloats(values, record.samples);
        for (int i = 0; i < 2000; ++i) {
            std::vector<uint8_t> received(record.bytes.begin(), record.bytes.end());
            const bool ok = DecodeSeedPacket(received, *block, groups.index(), nullptr);
            if (!ok || std::vector<float>(block->floatSamples,
                                          block->floatSamples + record.samples) != expected) {
                ++*failures;
            }
        }
    };
    int failures[2] = {0, 0};
    std::thread big(worker, true, MseedEncoding::kSteim2, &failures[0]);
    std::thread little(worker, false, MseedEncoding::kSteim1, &failures[1]);
    big.join();
    little.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
}

} // namespace
} // namespace kel
