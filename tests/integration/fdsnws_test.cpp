// The FDSN web services of the running logger: the simulator backfills two stations
// across an hour boundary, and dataselect gives back what was generated (read with
// libmseed), by GET with wildcards and lists and by POST; every refusal has its status
// and the error document; a client that reads the WADL first, as ObsPy does, gets data.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <set>

#include "acquisition_scenario.h"
#include "archive/time_text.h"
#include "stored_samples.h"
#include "support/db_backends.h"
#include "support/http_client.h"
#include "support/log_files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kel::test {
namespace {

constexpr double kEnd = kBeforeHour + 600;
// Within what is stored, across 14:00:00, where a new hourly segment begins.
constexpr double kFrom = kBeforeHour + 30.025;
constexpr double kTo = kBeforeHour + 400;
constexpr int kMaxSamples = 20000;
constexpr int kMaxSpan = 3600;

std::string Iso(double t) {
    return extract::IsoTime(t);
}

class FdsnwsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        db_ = std::make_unique<TestDatabase>(Backend::kSqlite, *dir_);
        ASSERT_TRUE(db_->ok()) << db_->error();
        ASSERT_EQ(db_->LoadSchema(), "");
        ASSERT_EQ(db_->Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                            "('ABC','BHZ',20,'00'),('ABC','BHN',20,'00'),('DEF','HHZ',20,'??')"),
                  "");
        sim_ = std::make_unique<SimProcess>(
            KEL_SIM_BINARY,
            std::vector<std::string>{"--protocol", "seed", "--encoding", "steim2", "--station",
                                     "XX.ABC:00:BHZ,BHN@20", "--station", "XY.DEF:HHZ@20",
                                     "--backfill-from", FormatText("%.0f", kBeforeHour), "--end",
                                     FormatText("%.0f", kEnd)},
            dir_->File("sim.out"));
        ASSERT_GT(sim_->port(), 0);
        const std::string ini = dir_->File("KEL_Harvo.ini");
        WriteFile(ini, "[LOG]\r\nDIR=" + dir_->File("LOG") + "\r\n[DATA]\r\nDIR=" +
                           dir_->File("DATA") + "\r\n[DATABASE]\r\nODBC=" + db_->odbc() +
                           FormatText("\r\n[SYSTEM]\r\nTIMEOUT=20\r\nRECONNECT=1\r\nFLASH=10\r\n"
                                      "STATUS=127.0.0.1:0\r\nGROUPS=2\r\nSERVER=127.0.0.1\r\n"
                                      "SRV_TYPE=seed\r\nPORT=%d\r\nFDSN_MAX_SAMPLES=%d\r\n"
                                      "FDSN_MAX_SPAN=%d\r\n"
                                      "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\n"
                                      "CHAN=BHZ,BHN\r\n"
                                      "[GROUP2]\r\nSTATION=DEF\r\nNETWORK=XY\r\nCHAN=HHZ\r\n",
                                      sim_->port(), kMaxSamples, kMaxSpan));
        logger_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{KEL_HARVO_BINARY, "INI=" + ini,
                                     FormatText("TBEGIN=%.0f", kBeforeHour)},
            dir_->path().string(), dir_->File("logger.out"));
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::optional<int> port = AnnouncedStatusPort(Logs());
                port_ = port.value_or(0);
                return port.has_value();
            },
            20))
            << Logs();
        // Every channel has stored the window once its samples come back whole.
        for (const char* q : {"sta=ABC&cha=BHZ", "sta=ABC&cha=BHN", "sta=DEF&cha=HHZ"})
            ASSERT_TRUE(WaitUntil(
                [&] {
                    std::vector<Sample> got;
                    return Decode(Query(std::string(q) + Window()), got).empty() &&
                           got.size() == static_cast<size_t>((kTo - kFrom) * 20);
                },
                60))
                << q << "\n"
                << Logs();
    }
    static void TearDownTestSuite() {
        if (logger_)
            logger_->Stop(SIGTERM);
        logger_.reset();
        sim_.reset();
        db_.reset();
        dir_.reset();
    }

    static std::string Logs() { return ReadLogs(dir_->path() / "LOG"); }
    static std::string Window(double from = kFrom, double to = kTo) {
        return "&starttime=" + Iso(from) + "&endtime=" + Iso(to);
    }
    static HttpAnswer Query(const std::string& query) {
        return HttpRequest(port_, "GET", "/fdsnws/dataselect/1/query?" + query)
            .value_or(HttpAnswer{});
    }
    // Decodes the body of a 200 answer with libmseed; "" or what is wrong.
    static std::string Decode(const HttpAnswer& answer, std::vector<Sample>& samples,
                              std::set<std::string>* channels = nullptr) {
        if (answer.status != 200)
            return FormatText("status %d", answer.status);
        if (answer.head.find("Content-Type: application/vnd.fdsn.mseed") == std::string::npos)
            return "not application/vnd.fdsn.mseed";
        if (answer.body.empty() || answer.body.size() % 512 != 0)
            return FormatText("%zu bytes: not whole 512-byte records", answer.body.size());
        const std::string path = dir_->File("answer.mseed");
        std::ofstream(path, std::ios::binary) << answer.body;
        return ReadWithLibmseed(path, 512, samples, channels);
    }

    static std::unique_ptr<TempDir> dir_;
    static std::unique_ptr<TestDatabase> db_;
    static std::unique_ptr<SimProcess> sim_;
    static std::unique_ptr<ChildProcess> logger_;
    static int port_;
};

std::unique_ptr<TempDir> FdsnwsTest::dir_;
std::unique_ptr<TestDatabase> FdsnwsTest::db_;
std::unique_ptr<SimProcess> FdsnwsTest::sim_;
std::unique_ptr<ChildProcess> FdsnwsTest::logger_;
int FdsnwsTest::port_ = 0;

TEST_F(FdsnwsTest, DataselectAcrossASegmentBoundaryEqualsTheGeneratedSamples) {
    for (const char* q : {"net=XX&sta=ABC&loc=00&cha=BHZ", "network=XX&station=ABC&location=00"
                                                           "&channel=BHZ"}) {
        std::vector<Sample> got;
        std::set<std::string> channels;
        ASSERT_EQ(Decode(Query(std::string(q) + Window()), got, &channels), "") << q;
        EXPECT_EQ(channels, std::set<std::string>{"XX_ABC_00_BHZ"});
        EXPECT_EQ(Compare(got, Generated("ABC", "BHZ", 20, kFrom, kTo)), "") << q;
    }
}

TEST_F(FdsnwsTest, WildcardsAndListsSelectTheirChannels) {
    const struct {
        const char* query;
        std::set<std::string> channels;
    } kCases[] = {
        {"cha=BH?", {"XX_ABC_00_BHZ", "XX_ABC_00_BHN"}},
        {"sta=*&cha=BHZ,HHZ", {"XX_ABC_00_BHZ", "XY_DEF__HHZ"}},
        {"net=XY", {"XY_DEF__HHZ"}},
        {"loc=--", {"XY_DEF__HHZ"}},
        {"loc=00&cha=*N", {"XX_ABC_00_BHN"}},
        {"sta=a?c&cha=bhz", {"XX_ABC_00_BHZ"}},
        {"net=X*&sta=DEF,ABC&cha=?HZ", {"XX_ABC_00_BHZ", "XY_DEF__HHZ"}},
    };
    for (const auto& c : kCases) {
        std::vector<Sample> got;
        std::set<std::string> channels;
        // A short window keeps the three channels within the samples a request may hold.
        EXPECT_EQ(Decode(Query(std::string(c.query) + Window(kFrom, kFrom + 60)), got, &channels),
                  "")
            << c.query;
        EXPECT_EQ(channels, c.channels) << c.query;
        EXPECT_EQ(got.size(), 1200 * c.channels.size()) << c.query;
    }
}

TEST_F(FdsnwsTest, PostLinesSelectEachTheirWindow) {
    const std::string body = "quality=B\nlongestonly=false\n"
                             "XX ABC 00 BHN " +
                             Iso(kFrom) + " " + Iso(kFrom + 10) + "\n" + "XY DEF -- HHZ " +
                             Iso(kTo - 20) + " " + Iso(kTo) + "\n";
    const std::optional<HttpAnswer> answer =
        HttpRequest(port_, "POST", "/fdsnws/dataselect/1/query", "", "", body);
    ASSERT_TRUE(answer);
    std::vector<Sample> got;
    std::set<std::string> channels;
    ASSERT_EQ(Decode(*answer, got, &channels), "");
    EXPECT_EQ(channels, (std::set<std::string>{"XX_ABC_00_BHN", "XY_DEF__HHZ"}));
    std::vector<Sample> want = Generated("ABC", "BHN", 20, kFrom, kFrom + 10);
    for (const Sample& s : Generated("DEF", "HHZ", 20, kTo - 20, kTo))
        want.push_back(s);
    EXPECT_EQ(Compare(got, want), "");
    // The records are numbered through the answer, not per selection.
    for (size_t at = 0; at < answer->body.size(); at += 512)
        EXPECT_EQ(answer->body.substr(at, 6), FormatText("%06zu", at / 512 + 1)) << at;
}

TEST_F(FdsnwsTest, RefusalsHaveTheirStatusAndTheErrorDocument) {
    const std::string bigBody(40000, 'x');
    const struct {
        const char* name;
        std::string method;
        std::string path;
        std::string body;
        int status;
    } kCases[] = {
        {"bad time", "GET", "query?sta=ABC&starttime=yesterday&endtime=" + Iso(kTo), "", 400},
        {"unknown parameter", "GET", "query?colour=red" + Window(), "", 400},
        {"no end", "GET", "query?sta=ABC&starttime=" + Iso(kFrom), "", 400},
        {"end before start", "GET", "query?sta=ABC" + Window(kTo, kFrom), "", 400},
        {"bad nodata", "GET", "query?nodata=500" + Window(), "", 400},
        {"bad code", "GET", "query?sta=A%3BB" + Window(), "", 400},
        {"bad line", "POST", "query", "XX ABC 00 BHZ " + Iso(kFrom) + "\n", 400},
        {"nothing then", "GET", "query?sta=ABC" + Window(kBeforeHour - 3000, kBeforeHour - 2000),
         "", 204},
        {"no such channel", "GET", "query?cha=LHZ" + Window(), "", 204},
        {"nodata 404", "GET", "query?cha=LHZ&nodata=404" + Window(), "", 404},
        {"no such resource", "GET", "queries", "", 404},
        {"span over the limit", "GET",
         "query?sta=ABC&cha=BHZ" + Window(kFrom, kFrom + kMaxSpan + 1), "", 413},
        {"samples over the limit", "GET", "query?cha=*" + Window(), "", 413},
        {"body over the limit", "POST", "query", bigBody, 413},
    };
    for (const auto& c : kCases) {
        const std::optional<HttpAnswer> answer =
            HttpRequest(port_, c.method, "/fdsnws/dataselect/1/" + c.path, "", "", c.body);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name << "\n" << answer->body.substr(0, 300);
        if (c.status == 204) {
            EXPECT_EQ(answer->body, "") << c.name;
            continue;
        }
        EXPECT_TRUE(answer->body.starts_with(FormatText("Error %d: ", c.status))) << c.name;
        EXPECT_NE(answer->body.find("\nRequest:\n/fdsnws/dataselect/1/"), std::string::npos)
            << c.name;
        EXPECT_NE(answer->body.find("\nService version:\n1.1.0\n"), std::string::npos) << c.name;
    }
    // The workers stored on through all of it, and the status page still answers.
    EXPECT_EQ(HttpRequest(port_, "GET", "/status.json").value_or(HttpAnswer{}).status, 200);
}

// What ObsPy's client does: read the service's WADL, check its parameters, then ask for
// the waveforms with its time format.
TEST_F(FdsnwsTest, AClientThatReadsTheWadlFirstGetsTheData) {
    const std::string script = dir_->File("client.py");
    WriteFile(script, R"(import sys, urllib.request, xml.etree.ElementTree as ET
base = "http://127.0.0.1:%s/fdsnws/dataselect/1/" % sys.argv[1]
version = urllib.request.urlopen(base + "version").read().decode().strip()
wadl = ET.fromstring(urllib.request.urlopen(base + "application.wadl").read())
ns = {"w": "http://wadl.dev.java.net/2009/02"}
names = {p.get("name") for p in wadl.iterfind(".//w:resource[@path='query']//w:param", ns)}
for wanted in ("starttime", "endtime", "network", "station", "location", "channel"):
    assert wanted in names, wanted
query = "network=XX&station=ABC&location=00&channel=BHZ&starttime=%s&endtime=%s" % (sys.argv[2], sys.argv[3])
answer = urllib.request.urlopen(base + "query?" + query)
assert answer.headers["Content-Type"] == "application/vnd.fdsn.mseed"
data = answer.read()
assert len(data) % 512 == 0 and data[18:20] == b"XX", data[:64]
print(version, len(data))
)");
    // ObsPy's time text: microseconds, no zone.
    const ProcessResult r =
        RunProcess({"/usr/bin/python3", script, std::to_string(port_), "2017-07-27T13:59:40.000000",
                    "2017-07-27T14:00:20.000000"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("1.1.0 ")) << r.out;
}

} // namespace
} // namespace kel::test
