// kel_extract against what the logger stored: the simulator backfills a segment channel
// across an hour boundary and a disk loop past its wrap, and the CSV and miniSEED of a
// window equal the generated samples (read with our own decoders, with libmseed and
// with mseed2sac); blocks written around a gap show it in the coverage and the plot;
// bad input ends with a message and its exit status.
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "acquisition_scenario.h"
#include "app/fdsnws/fdsn_services.h"
#include "app/status_page.h"
#include "archive/time_text.h"
#include "proto/decode/steim.h"
#include "stored_samples.h"
#include "support/http_client.h"
#include "support/process.h"

namespace kel::test {
namespace {

ProcessResult Extract(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KEL_EXTRACT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
}

// "YYYY-MM-DDTHH:MM:SS.ffffZ" back to seconds.
double ParseIso(const std::string& text) {
    std::tm utc{};
    double seconds = 0;
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lfZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                &utc.tm_hour, &utc.tm_min, &seconds);
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    return static_cast<double>(timegm(&utc)) + seconds;
}

std::vector<Sample> ParseCsv(const std::string& text) {
    std::vector<Sample> samples;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        samples.push_back({ParseIso(line.substr(0, comma)), std::stof(line.substr(comma + 1))});
    }
    return samples;
}

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Decodes records of length bytes with our decoders; "" or the first fault.
std::string DecodeRecords(std::vector<uint8_t> bytes, int length, std::vector<Sample>& out) {
    if (bytes.empty() || bytes.size() % static_cast<size_t>(length) != 0)
        return "not a whole number of records";
    for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(length)) {
        uint8_t* r = bytes.data() + at;
        if (Be16(r + 48) != 1000 || r[54] != (length == 4096 ? 12 : 9) || r[53] != 1)
            return "blockette 1000 is wrong";
        std::tm utc{};
        utc.tm_year = Be16(r + 20) - 1900;
        utc.tm_mday = Be16(r + 22); // day of year: timegm normalises it
        utc.tm_hour = r[24];
        utc.tm_min = r[25];
        utc.tm_sec = r[26];
        const double start = static_cast<double>(timegm(&utc)) + Be16(r + 28) / 10000.0;
        const int count = Be16(r + 30);
        const double rate = static_cast<int16_t>(Be16(r + 32));
        const int offset = Be16(r + 44);
        std::vector<float> values(static_cast<size_t>(count));
        const std::span<uint8_t> data(r + offset, static_cast<size_t>(length - offset));
        if (r[52] == 11) {
            if (!DecodeSteim2(data, offset, length, count, values, true))
                return "Steim2 frames do not decode";
        } else if (r[52] == 4) {
            for (int i = 0; i < count; ++i) {
                const uint32_t w = static_cast<uint32_t>(data[4 * i]) << 24 |
                                   static_cast<uint32_t>(data[4 * i + 1]) << 16 |
                                   static_cast<uint32_t>(data[4 * i + 2]) << 8 | data[4 * i + 3];
                std::memcpy(&values[static_cast<size_t>(i)], &w, 4);
            }
        } else {
            return "unexpected encoding";
        }
        for (int i = 0; i < count; ++i)
            out.push_back({start + i / rate, values[static_cast<size_t>(i)]});
    }
    return "";
}

class ExtractEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scenario_ = std::make_unique<AcquisitionScenario>(Backend::kSqlite);
        EngineRig& rig = scenario_->rig();
        ASSERT_EQ(rig.error(), "");
        ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                           "('ABC','BHZ',20,'00'),('DEF','HHZ',20,'??')"),
                  "");
        // 14000 s of 20 Hz fill more than the 1 MiB disk loop: it wraps once, after the
        // rows of hour two to four were entered (the first goes with the wrap).
        const int port = scenario_->StartSim(
            {"--protocol", "seed", "--encoding", "steim2", "--station", "XX.ABC:00:BHZ@20",
             "--station", "XY.DEF:HHZ@20", "--backfill-from", FormatText("%.0f", kBeforeHour),
             "--end", FormatText("%.0f", kEnd)});
        ASSERT_GT(port, 0);
        rig.WriteSettings(FormatText(
            "[SYSTEM]\r\nGROUPS=2\r\nRECONNECT=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\n"
            "PORT=%d\r\nTIMEOUT=5\r\nFLASH=60\r\nSIZEMB=1\r\n"
            "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"
            "[GROUP2]\r\nSTATION=DEF\r\nNETWORK=XY\r\nCHAN=HHZ\r\nFILE=HHZ\r\n",
            port));
        ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", kBeforeHour)}), "");
        ASSERT_EQ(rig.Start(), 1);
        ASSERT_TRUE(scenario_->WaitForResume(1, "BHZ", EndSampleBefore(kEnd, 20, 412) / 20.0));
        ASSERT_TRUE(scenario_->WaitForResume(2, "HHZ", EndSampleBefore(kEnd, 20, 412) / 20.0))
            << rig.Logs();
        rig.Stop();
    }
    static void TearDownTestSuite() { scenario_.reset(); }

    // The begin of the disk loop's row that went back to the start of the ring.
    static double WrapTime() {
        double first = 1e300, wrap = 0;
        for (const IndexRow& row : scenario_->rig().Rows("DEF", "HHZ"))
            first = std::min(first, row.tbegin);
        for (const IndexRow& row : scenario_->rig().Rows("DEF", "HHZ"))
            if (row.foff == 1024 && row.tbegin > first)
                wrap = row.tbegin;
        return wrap;
    }

    static std::string Ini() { return "INI=" + scenario_->rig().iniPath(); }
    static std::string File(const char* name) { return scenario_->rig().dir().File(name); }

    static constexpr double kEnd = kBeforeHour + 14000;
    static std::unique_ptr<AcquisitionScenario> scenario_;
};

std::unique_ptr<AcquisitionScenario> ExtractEndToEnd::scenario_;

TEST_F(ExtractEndToEnd, CsvAcrossASegmentBoundaryEqualsTheGeneratedSamples) {
    // 17:00:00 opens a new hourly segment in the middle of the window (the first hours
    // went to keep the channel's segments within SIZEMB).
    const double from = kBeforeHour + 3 * 3600 + 30.025, to = kBeforeHour + 3 * 3600 + 90;
    const ProcessResult r =
        Extract({Ini(), "--station", "ABC", "--channel", "BHZ", "--location", "00", "--begin",
                 FormatText("%.4f", from), "--end", "2017-07-27T17:00:30Z"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "time,value");
    EXPECT_EQ(Compare(ParseCsv(r.out), Generated("ABC", "BHZ", 20, from, to)), "");
}

struct MseedCase {
    const char* name;
    const char* encoding;
    int length;
};

class ExtractMseed : public ExtractEndToEnd, public ::testing::WithParamInterface<MseedCase> {};

TEST_P(ExtractMseed, RecordsAroundTheDiskLoopWrapDecodeToTheGeneratedSamples) {
    const MseedCase c = GetParam();
    const double wrap = WrapTime();
    ASSERT_GT(wrap, kBeforeHour + 3600) << "the disk loop did not wrap";
    const double from = wrap - 20, to = wrap + 20;
    const std::string out = File(FormatText("%s.mseed", c.name).c_str());
    const ProcessResult r =
        Extract({Ini(), "--station", "DEF", "--channel", "HHZ", "--begin", FormatText("%.4f", from),
                 "--end", FormatText("%.4f", to), "--format", "mseed", "--encoding", c.encoding,
                 "--record-length", std::to_string(c.length), "--output", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = ReadFile(out);
    ASSERT_GE(bytes.size(), static_cast<size_t>(c.length));
    // The network code comes from the channel's group.
    EXPECT_EQ(bytes.substr(8, 12), "DEF    HHZXY");
    const std::vector<Sample> want = Generated("DEF", "HHZ", 20, from, to);

    std::vector<Sample> ours;
    EXPECT_EQ(DecodeRecords(std::vector<uint8_t>(bytes.begin(), bytes.end()), c.length, ours), "");
    EXPECT_EQ(Compare(ours, want), "");

#ifdef KEL_HAVE_LIBMSEED
    std::vector<Sample> theirs;
    EXPECT_EQ(ReadWithLibmseed(out, c.length, theirs), "");
    EXPECT_EQ(Compare(theirs, want), "");
#endif

    // mseed2sac writes one SAC file per continuous trace: the window is one.
    const std::string sacDir = File(FormatText("%s-sac", c.name).c_str());
    std::filesystem::create_directories(sacDir);
    const ProcessResult sac = RunProcess({"/usr/bin/mseed2sac", out}, sacDir);
    ASSERT_EQ(sac.exitCode, 0) << sac.err;
    std::vector<std::string> sacFiles;
    for (const auto& e : std::filesystem::directory_iterator(sacDir))
        sacFiles.push_back(e.path().string());
    ASSERT_EQ(sacFiles.size(), 1u) << sac.err;
    const std::string sacBytes = ReadFile(sacFiles[0]);
    ASSERT_GE(sacBytes.size(), 632u);
    int32_t npts = 0;
    std::memcpy(&npts, sacBytes.data() + 79 * 4, 4);
    ASSERT_EQ(static_cast<size_t>(npts), want.size());
    ASSERT_EQ(sacBytes.size(), 632u + 4u * want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        float v;
        std::memcpy(&v, sacBytes.data() + 632 + 4 * i, 4);
        ASSERT_EQ(v, want[i].value) << i;
    }
}

// The logger's dataselect service reads the same rows and files: the window around the
// wrap comes back as the generated samples, in 512-byte Steim2 records with the group's
// network code.
TEST_F(ExtractEndToEnd, DataselectAroundTheDiskLoopWrapEqualsTheGeneratedSamples) {
    const double wrap = WrapTime();
    ASSERT_GT(wrap, kBeforeHour + 3600) << "the disk loop did not wrap";
    const double from = wrap - 20, to = wrap + 20;
    EngineRig& rig = scenario_->rig();
    fdsnws::FdsnServices services(rig.settings().LoadDatabaseSettings(),
                                  {{"XY", "DEF", "HHZ", "??"}}, {});
    StatusTee tee(rig.board());
    const StatusCounters counters;
    StatusPage page(tee, counters);
    page.ServeFdsn(services);
    ASSERT_TRUE(page.Start({"127.0.0.1", 0}));
    const std::optional<HttpAnswer> answer = HttpRequest(
        page.Port(), "GET",
        "/fdsnws/dataselect/1/query?net=XY&sta=DEF&loc=--&cha=HHZ&start=" + extract::IsoTime(from) +
            "&end=" + extract::IsoTime(to));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body.substr(0, 300);
    ASSERT_GE(answer->body.size(), 512u);
    EXPECT_EQ(answer->body.substr(8, 12), "DEF    HHZXY");
    const std::vector<Sample> want = Generated("DEF", "HHZ", 20, from, to);
    std::vector<Sample> ours;
    EXPECT_EQ(
        DecodeRecords(std::vector<uint8_t>(answer->body.begin(), answer->body.end()), 512, ours),
        "");
    EXPECT_EQ(Compare(ours, want), "");
#ifdef KEL_HAVE_LIBMSEED
    const std::string out = File("wrap-dataselect.mseed");
    WriteFile(out, answer->body);
    std::vector<Sample> theirs;
    EXPECT_EQ(ReadWithLibmseed(out, 512, theirs), "");
    EXPECT_EQ(Compare(theirs, want), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(Formats, ExtractMseed,
                         ::testing::Values(MseedCase{"Steim2In512", "steim2", 512},
                                           MseedCase{"Float32In4096", "float32", 4096},
                                           MseedCase{"Steim2In4096", "steim2", 4096}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kel::test

namespace kel::test {
namespace {

// Two blocks of ABC BHZ written by the store with 30 s between them.
class GapFixture : public ::testing::Test {
protected:
    void Build(Backend backend) {
        rig_ = std::make_unique<EngineRig>(backend);
        EngineRig& rig = *rig_;
        ASSERT_EQ(rig.error(), "");
        // Coordinates for the station service: 100 m deep.
        ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE, LAT, LON, EDEPTH) "
                           "VALUES ('ABC','BHZ',20,'00',46.5,7.25,0.1)"),
                  "");
        rig.WriteSettings("[SYSTEM]\r\nGROUPS=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\n"
                          "PORT=1\r\n[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\n"
                          "CHAN=BHZ\r\n");
        ASSERT_EQ(rig.Load(), "");
        DataStore& store = rig.store();
        store.SetLoopMode(0);
        store.SetMaxSize(-1);
        for (double begin : {kT0, kT0 + 60}) {
            std::vector<float> samples;
            for (int i = 0; i < 600; ++i)
                samples.push_back(static_cast<float>(1000 * std::sin(i / 10.0)));
            const BlockInfo block{"ABC", "BHZ", "00", "", begin, begin + 30, "KEL_Harvo", 20, 0, 0};
            ASSERT_EQ(store.WriteBlock(samples, block), StoreResult::kOk);
        }
    }

    std::vector<std::string> Window(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"INI=" + rig_->iniPath(), "--begin", "2017-07-27T13:59:00Z",
                                      "--end", "2017-07-27T14:00:30Z"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::string SecondFile() {
        return rig_->store().FullPath(StoredPath{rig_->Rows("ABC", "BHZ")[1].cpath}).text;
    }

    static constexpr double kT0 = kBeforeHour;
    std::unique_ptr<EngineRig> rig_;
};

class ExtractAroundAGap : public GapFixture, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override { Build(GetParam()); }
};

TEST_P(ExtractAroundAGap, CoverageListsTheSpansAndTheGapBetweenThem) {
    const ProcessResult r = Extract(Window({"--coverage"}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "XX.ABC.BHZ.00 data 2017-07-27T13:59:00.0000Z 2017-07-27T13:59:30.0000Z 30.0000\n"
              "XX.ABC.BHZ.00 gap  2017-07-27T13:59:30.0000Z 2017-07-27T14:00:00.0000Z 30.0000\n"
              "XX.ABC.BHZ.00 data 2017-07-27T14:00:00.0000Z 2017-07-27T14:00:30.0000Z 30.0000\n");
}

// The availability and station services read the same rows: their spans are those the
// coverage lists, in each format and merge, and the station text spans the rows.
TEST_P(ExtractAroundAGap, WebServicesServeTheSpansTheCoverageLists) {
    fdsnws::FdsnServices services(rig_->settings().LoadDatabaseSettings(),
                                  {{"XX", "ABC", "BHZ", "00"}}, {});
    StatusTee tee(rig_->board());
    const StatusCounters counters;
    StatusPage page(tee, counters);
    page.ServeFdsn(services);
    ASSERT_TRUE(page.Start({"127.0.0.1", 0}));
    auto get = [&](const std::string& path) {
        return HttpRequest(page.Port(), "GET", "/fdsnws/" + path).value_or(HttpAnswer{});
    };
    const std::string window = "start=2017-07-27T13:59:00Z&end=2017-07-27T14:00:30Z";

    // Request lines of every data span the coverage lists.
    const ProcessResult coverage = Extract(Window({"--coverage"}));
    ASSERT_EQ(coverage.exitCode, 0) << coverage.err;
    std::string lines;
    std::istringstream in(coverage.out);
    for (std::string name, kind, begin, end, length; in >> name >> kind >> begin >> end >> length;)
        if (kind == "data")
            lines += "XX ABC 00 BHZ " + begin + " " + end + "\n";
    const HttpAnswer request = get("availability/1/query?format=request&" + window);
    EXPECT_EQ(request.status, 200);
    EXPECT_EQ(request.body, lines);

    const std::string first = "2017-07-27T13:59:00.0000Z 2017-07-27T13:59:30.0000Z";
    const std::string second = "2017-07-27T14:00:00.0000Z 2017-07-27T14:00:30.0000Z";
    const struct {
        std::string query;
        std::string body;
    } kCases[] = {
        {"availability/1/query?net=XX&sta=ABC&loc=00&cha=BH?&" + window,
         "#Network Station Location Channel Quality SampleRate Earliest Latest\n"
         "XX ABC 00 BHZ D 20 " +
             first + "\nXX ABC 00 BHZ D 20 " + second + "\n"},
        {"availability/1/query?merge=quality,samplerate,overlap&mergegaps=30&" + window,
         "#Network Station Location Channel Earliest Latest\n"
         "XX ABC 00 BHZ 2017-07-27T13:59:00.0000Z 2017-07-27T14:00:30.0000Z\n"},
        {"availability/1/query?mergegaps=29.9&format=geocsv&merge=samplerate&" + window,
         "#dataset: GeoCSV 2.0\n#delimiter: |\n"
         "#field_unit: unitless|unitless|unitless|unitless|unitless|ISO_8601|ISO_8601\n"
         "#field_type: string|string|string|string|string|datetime|datetime\n"
         "Network|Station|Location|Channel|Quality|Earliest|Latest\n"
         "XX|ABC|00|BHZ|D|2017-07-27T13:59:00.0000Z|2017-07-27T13:59:30.0000Z\n"
         "XX|ABC|00|BHZ|D|2017-07-27T14:00:00.0000Z|2017-07-27T14:00:30.0000Z\n"},
        {"station/1/query?format=text&level=channel",
         "#Network | Station | Location | Channel | Latitude | Longitude | Elevation | Depth | "
         "Azimuth | Dip | SensorDescription | Scale | ScaleFreq | ScaleUnits | SampleRate | "
         "StartTime | EndTime\n"
         "XX|ABC|00|BHZ|46.5|7.25||100|||||||20|2017-07-27T13:59:00.0000Z|"
         "2017-07-27T14:00:30.0000Z\n"},
        // A window within the second span still gives the station's whole span.
        {"station/1/query?format=text&sta=ABC&start=2017-07-27T14:00:10",
         "#Network | Station | Latitude | Longitude | Elevation | SiteName | StartTime | EndTime\n"
         "XX|ABC|46.5|7.25|||2017-07-27T13:59:00.0000Z|2017-07-27T14:00:30.0000Z\n"},
        {"station/1/query?format=text&level=network",
         "#Network | Description | StartTime | EndTime | TotalStations\n"
         "XX||2017-07-27T13:59:00.0000Z|2017-07-27T14:00:30.0000Z|1\n"},
    };
    for (const auto& c : kCases) {
        const HttpAnswer answer = get(c.query);
        EXPECT_EQ(answer.status, 200) << c.query;
        EXPECT_EQ(answer.body, c.body) << c.query;
    }

    const HttpAnswer extent = get("availability/1/extent?format=json&" + window);
    EXPECT_EQ(extent.status, 200);
    EXPECT_NE(extent.body.find("{\"network\":\"XX\",\"station\":\"ABC\",\"location\":\"00\","
                               "\"channel\":\"BHZ\",\"quality\":\"D\",\"samplerate\":20,"
                               "\"earliest\":\"2017-07-27T13:59:00.0000Z\","
                               "\"latest\":\"2017-07-27T14:00:30.0000Z\""),
              std::string::npos)
        << extent.body;
    EXPECT_NE(extent.body.find("\"timespanCount\":2"), std::string::npos) << extent.body;
    const HttpAnswer spans = get("availability/1/query?format=json&merge=quality&" + window);
    EXPECT_NE(spans.body.find("\"samplerate\":20,\"timespans\":[[\"2017-07-27T13:59:00.0000Z\","
                              "\"2017-07-27T13:59:30.0000Z\"],[\"2017-07-27T14:00:00.0000Z\","
                              "\"2017-07-27T14:00:30.0000Z\"]]}]}"),
              std::string::npos)
        << spans.body;

    const struct {
        const char* query;
        int status;
    } kRefusals[] = {
        {"availability/1/query?format=xml", 400},
        {"availability/1/query?merge=everything", 400},
        {"availability/1/query?mergegaps=-1", 400},
        {"availability/1/query?quality=R", 204},
        {"availability/1/query?start=2017-07-27T13:59:40&end=2017-07-27T13:59:50&nodata=404", 404},
        {"availability/1/extent?sta=XYZ", 204},
        {"station/1/query?level=channel", 400},
        {"station/1/query?format=text&level=response", 400},
        {"station/1/query?format=text&start=2017-07-27T15:00:00", 204},
        {"event/1/query", 404},
    };
    for (const auto& r : kRefusals)
        EXPECT_EQ(get(r.query).status, r.status) << r.query;
}

TEST_P(ExtractAroundAGap, PlotLeavesTheGapEmpty) {
    const std::string png = rig_->dir().File("window.png");
    const ProcessResult r =
        Extract(Window({"--station", "ABC", "--channel", "BHZ", "--location", "00", "--format",
                        "plot", "--size", "900x300", "--output", png}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString(png)));
    EXPECT_EQ(image.size(), QSize(900, 300));
    // Columns that hold trace pixels: the first and last third of the plot, none in the
    // middle one, where the gap is.
    std::vector<bool> traced(900, false);
    for (int x = 0; x < 900; ++x)
        for (int y = 0; y < 300 && !traced[x]; ++y)
            traced[x] = image.pixelColor(x, y) == QColor(0, 0, 170);
    const int first =
        static_cast<int>(std::find(traced.begin(), traced.end(), true) - traced.begin());
    const int last =
        static_cast<int>(traced.rend() - std::find(traced.rbegin(), traced.rend(), true)) - 1;
    ASSERT_LT(first, last) << "no trace drawn";
    const int third = (last - first) / 3;
    int emptyInMiddle = 0, tracedOutside = 0;
    for (int x = first; x <= last; ++x) {
        if (x > first + third + 2 && x < last - third - 2)
            emptyInMiddle += traced[x] ? 0 : 1;
        else
            tracedOutside += traced[x] ? 1 : 0;
    }
    EXPECT_EQ(emptyInMiddle, last - third - 2 - (first + third + 2) - 1);
    EXPECT_GT(tracedOutside, 2 * third - 10);

    const std::string day = rig_->dir().File("day.png");
    const ProcessResult d = Extract(Window({"--station", "ABC", "--channel", "BHZ", "--location",
                                            "00", "--format", "dayplot", "--output", day}));
    ASSERT_EQ(d.exitCode, 0) << d.err;
    ASSERT_TRUE(image.load(QString::fromStdString(day)));
    EXPECT_EQ(image.size(), QSize(1200, 1000));
    // 13:59:00 to 13:59:30 is drawn at the right end of hour 13's line (red), 14:00:00 to
    // 14:00:30 at the left end of hour 14's line below it (blue).
    const QColor hour13(190, 0, 0), hour14(0, 0, 190);
    int redLeft = image.width(), blueRight = -1, redBottom = -1, blueTop = image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == hour13) {
                redLeft = std::min(redLeft, x);
                redBottom = std::max(redBottom, y);
            } else if (c == hour14) {
                blueRight = std::max(blueRight, x);
                blueTop = std::min(blueTop, y);
            }
        }
    EXPECT_GT(redLeft, image.width() * 9 / 10);
    EXPECT_GE(blueRight, 0);
    EXPECT_LT(blueRight, image.width() / 10);
    EXPECT_LT(redBottom, blueTop);
}

// Where the second block's row is pointed before the run, at a file outside the data
// directory that holds as many bytes as the row's own.
enum class Outside { kNone, kAbsolutePath, kParentDirectory, kLinkInData };

struct BadInput {
    const char* name;
    std::vector<std::string> args;
    // Damage done to the second block's file before the run: 0 none, -1 removed,
    // n > 0 that many bytes cut off.
    int damage;
    int exitCode;
    const char* message;
    size_t csvSamples;
    Outside outside = Outside::kNone;
    // A --coverage run: a line its stdout holds (instead of CSV samples).
    const char* coverageLine = nullptr;
};

class ExtractBadInput : public GapFixture, public ::testing::WithParamInterface<BadInput> {
protected:
    void SetUp() override { Build(Backend::kSqlite); }
};

TEST_P(ExtractBadInput, EndsWithAMessageAndItsStatus) {
    const BadInput& c = GetParam();
    if (c.damage < 0)
        std::filesystem::remove(SecondFile());
    if (c.damage > 0)
        std::filesystem::resize_file(SecondFile(),
                                     std::filesystem::file_size(SecondFile()) - c.damage);
    std::string named;
    if (c.outside != Outside::kNone) {
        const std::string secret = rig_->dir().File("outside/secret.dat");
        std::filesystem::create_directories(rig_->dir().File("outside"));
        std::filesystem::copy_file(SecondFile(), secret);
        std::string cpath = c.outside == Outside::kAbsolutePath      ? secret
                            : c.outside == Outside::kParentDirectory ? "../outside/secret.dat"
                                                                     : "ABC/secret-link.dat";
        if (c.outside == Outside::kLinkInData)
            std::filesystem::create_symlink(secret, rig_->dataDir() + "/" + cpath);
        ASSERT_EQ(rig_->Exec("update FILELIST set CPATH='" + cpath +
                             FormatText("' where TBEGIN > %.4f", kT0 + 30)),
                  "");
        named = "file " + rig_->store().FullPath(StoredPath{cpath}).text + " of the row at ";
    }
    const ProcessResult r = Extract(Window(c.args));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    if (c.coverageLine != nullptr) {
        EXPECT_NE(r.out.find(c.coverageLine), std::string::npos) << r.out;
    } else if (c.csvSamples > 0) {
        EXPECT_EQ(ParseCsv(r.out).size(), c.csvSamples);
    } else {
        EXPECT_EQ(r.out, "");
    }
}

// A row entered by hand after the two blocks, for a 4 KB file of 1024 samples, that
// claims far more samples than that or an offset past the file's end.
struct HostileRow {
    const char* name;
    double tqty;
    double sps;
    long long foff;
    const char* end; // of the window
    const char* message;
    size_t csvSamples;
};

class ExtractHostileRow : public GapFixture, public ::testing::WithParamInterface<HostileRow> {
protected:
    void SetUp() override { Build(Backend::kSqlite); }
};

TEST_P(ExtractHostileRow, WritesWhatTheFileHoldsInLittleMemoryAndReportsTheRow) {
    const HostileRow& c = GetParam();
    WriteFile(rig_->dataDir() + "/hostile.dat", std::string(4096, '\0'));
    const double begin = kT0 + 120;
    ASSERT_EQ(rig_->Exec(FormatText(
                  "INSERT INTO FILELIST (STA, CH, LCODE, TBEGIN, TQTY, SPS, TEND, FOFF, CPATH, "
                  "CREATER, DATATYPE) VALUES ('ABC', 'BHZ', '00', %.4f, %.17g, %.17g, %.17g, "
                  "%lld, 'hostile.dat', 'KEL_Harvo', 0)",
                  begin, c.tqty, c.sps, begin + c.tqty, c.foff)),
              "");
    const ProcessResult r =
        Extract({"INI=" + rig_->iniPath(), "--station", "ABC", "--channel", "BHZ", "--location",
                 "00", "--begin", "2017-07-27T13:59:00Z", "--end", c.end});
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ParseCsv(r.out).size(), c.csvSamples);
    // The row claims hundreds of MB or more; the file holds 4 KB.
    EXPECT_LT(r.maxRssKb, 128 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExtractHostileRow,
    ::testing::Values(HostileRow{"TenTrillionSamples", 5e11, 20, 0, "2100-01-01",
                                 "holds 1024 of the row's samples 0 to", 2224},
                      HostileRow{"ADayAt2000Sps", 86400, 2000, 0, "2017-07-28T14:01:00Z",
                                 "holds 1024 of the row's samples 0 to 172800000", 2224},
                      HostileRow{"OffsetNearTheTopOfItsType", 10, 20, INT64_MAX - 7,
                                 "2017-07-28T14:01:00Z",
                                 "is refused: its FOFF 9223372036854775800 lies past the end",
                                 1200}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Db, ExtractAroundAGap,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

const std::vector<std::string> kAbc{"--station", "ABC", "--channel", "BHZ", "--location", "00"};

std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Without a settings file nothing names the channel's network: miniSEED records would
// carry an empty one unless --network gives it.
TEST_F(GapFixture, WithoutSettingsFileTheNetworkIsWarnedOfAndTakenFromTheCommandLine) {
    Build(Backend::kSqlite);
    const std::string out = rig_->dir().File("abc.mseed");
    const std::vector<std::string> database{"ODBC=" + rig_->db().odbc(), "DATA=" + rig_->dataDir()};
    const struct {
        std::vector<std::string> network;
        bool warned;
        std::string recordNetwork;
    } cases[] = {{{}, true, "  "}, {{"--network", "xy"}, false, "XY"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recordNetwork);
        std::vector<std::string> args = Plus(database, Plus(kAbc, c.network));
        for (const char* word : {"--begin", "2017-07-27T13:59:00Z", "--end", "2017-07-27T14:00:30Z",
                                 "--format", "mseed", "--output"})
            args.push_back(word);
        args.push_back(out);
        const ProcessResult r = Extract(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("warning: no settings file names the network of .ABC.BHZ.00") !=
                      std::string::npos,
                  c.warned)
            << r.err;
        const std::string bytes = ReadFile(out);
        ASSERT_GE(bytes.size(), 20u);
        EXPECT_EQ(bytes.substr(18, 2), c.recordNetwork);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractBadInput,
    ::testing::Values(BadInput{"UnknownChannel",
                               {"--station", "ZZZ", "--channel", "BHZ"},
                               0,
                               3,
                               "unknown channel .ZZZ.BHZ.??",
                               0},
                      BadInput{"CoverageOfUnknownChannel",
                               {"--coverage", "--station", "ZZZ", "--channel", "BHZ"},
                               0,
                               3,
                               "unknown channel .ZZZ.BHZ.??",
                               0},
                      // The logger stores codes in upper case.
                      BadInput{"CodesInLowerCase",
                               {"--station", "abc", "--channel", "bhz", "--location", "00"},
                               0,
                               0,
                               "",
                               1200},
                      BadInput{"CoverageOverAMissingFile", Plus(kAbc, {"--coverage"}), -1, 4,
                               "is missing", 0, Outside::kNone,
                               "XX.ABC.BHZ.00 gap  2017-07-27T13:59:30.0000Z "
                               "2017-07-27T14:00:30.0000Z"},
                      BadInput{"WindowWithoutData",
                               Plus(kAbc, {"--begin", "2017-07-28", "--end", "2017-07-29"}), 0, 3,
                               "no data of XX.ABC.BHZ.00 from 2017-07-28T00:00:00.0000Z", 0},
                      BadInput{"EndBeforeBegin", Plus(kAbc, {"--end", "2017-07-27T13:00:00"}), 0, 1,
                               "is not after the begin", 0},
                      BadInput{"MissingFile", kAbc, -1, 4, "is missing", 600},
                      BadInput{"ShortFile", kAbc, 400, 4, "holds 500 of the row's samples", 1100},
                      BadInput{"AbsolutePathOutside", kAbc, 0, 4, "lies outside the data directory",
                               600, Outside::kAbsolutePath},
                      BadInput{"ParentDirectoryOutside", kAbc, 0, 4,
                               "lies outside the data directory", 600, Outside::kParentDirectory},
                      BadInput{"LinkInDataToOutside", kAbc, 0, 4, "lies outside the data directory",
                               600, Outside::kLinkInData},
                      BadInput{"OnlyRowOutside", Plus(kAbc, {"--begin", "2017-07-27T14:00:00Z"}), 0,
                               4, "lies outside the data directory", 0, Outside::kAbsolutePath}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kel::test
