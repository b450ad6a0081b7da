// The status page of the running logger: JSON rows follow the channels as data arrives
// (in the configured order, with their server and data age), /metrics is Prometheus text
// that promtool accepts, a headless browser renders the page with the logger's name and
// its time, each of two servers on one host shows its own connection state and connects, and
// hostile requests (a huge path or header, endless header lines, bodies, foreign host names,
// hundreds of idle or slow connections) get 4xx answers or are closed while the page still answers
// and every sample is still stored.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "acquisition_scenario.h"
#include "app/startup.h"
#include "platform/net.h"
#include "support/http_client.h"
#include "support/log_files.h"
#include "support/process.h"

namespace kel::test {
namespace {

// Returns "" when text is Prometheus text exposition, else the first bad line.
std::string CheckPrometheusText(const std::string& text) {
    static const std::regex kHelp(R"(# HELP [a-zA-Z_:][a-zA-Z0-9_:]* .*)");
    static const std::regex kType(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge))");
    // Group 1 is the metric name, which is looked up among the typed names below. Labels are
    // optional, and the value must be a plain decimal number with an optional exponent: NaN,
    // infinities and a trailing timestamp do not match.
    static const std::regex kSample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\.)*",?)*\})? )"
        R"(-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
    // Names whose TYPE line has been read. A sample counts as good only after its TYPE line, so
    // the order of lines is checked as well as their form.
    std::set<std::string> typed;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, kType))
            typed.insert(m[1]);
        else if (std::regex_match(line, kHelp))
            continue;
        else if (!std::regex_match(line, m, kSample) || !typed.count(m[1]))
            return line;
    }
    // getline() returns a last line the same way with or without its line feed, so the ending is
    // checked on the whole text. Empty text fails here too.
    return text.ends_with("\n") ? "" : "no final line feed";
}

// Returns promtool's complaints about text ("" when none); nullopt without promtool.
std::optional<std::string> PromtoolComplaints(const TempDir& dir, const std::string& text) {
    if (::access("/usr/bin/promtool", X_OK) != 0)
        return std::nullopt;
    const std::string file = dir.File("metrics.txt");
    WriteFile(file, text);
    const ProcessResult r =
        RunProcess({"/bin/sh", "-c", "/usr/bin/promtool check metrics < '" + file + "'"});
    return r.exitCode == 0 && r.out.empty() && r.err.empty() ? std::string() : r.out + r.err;
}

// The value of the metrics line that starts with series, or -1.
double MetricValue(const std::string& metrics, const std::string& series) {
    const size_t at = metrics.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::stod(metrics.substr(at + series.size() + 2));
}

class StatusPageTest : public ::testing::Test {
protected:
    // A station one simulator serves at 20 samples per second, location code 00.
    struct Served {
        const char* station;
        std::vector<std::string> channels;
        std::vector<std::string> simOptions; // besides the station
    };

    void SetUp() override {
        ASSERT_TRUE(db_.ok()) << db_.error();
        ASSERT_EQ(db_.LoadSchema(), "");
    }
    // Starts one simulator per station of served and the logger with one group for each,
    // asking from two minutes back, and waits for its status page.
    void Start(const std::vector<Served>& served) {
        from_ = std::floor((static_cast<double>(std::time(nullptr)) - 120) / 5) * 5;
        std::string system = FormatText("[SYSTEM]\r\nTIMEOUT=20\r\nRECONNECT=2\r\nFLASH=10\r\n"
                                        "STATUS=127.0.0.1:0\r\nGROUPS=%zu\r\n",
                                        served.size());
        std::string groups;
        for (size_t i = 0; i < served.size(); ++i) {
            const Served& s = served[i];
            std::string codes;
            for (const std::string& code : s.channels) {
                codes += (codes.empty() ? "" : ",") + code;
                ASSERT_EQ(db_.Exec(FormatText("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) "
                                              "VALUES ('%s','%s',20,'00')",
                                              s.station, code.c_str())),
                          "");
            }
            std::vector<std::string> args{"--station",
                                          FormatText("XX.%s:00:%s@20", s.station, codes.c_str())};
            args.insert(args.end(), s.simOptions.begin(), s.simOptions.end());
            sims_.push_back(std::make_unique<SimProcess>(KEL_SIM_BINARY, args,
                                                         dir_.File(FormatText("sim%zu.out", i))));
            ASSERT_GT(sims_.back()->port(), 0);
            groups += FormatText("[GROUP%zu]\r\nSTATION=%s\r\nLCODE=00\r\nNETWORK=XX\r\n"
                                 "CHAN=%s\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\n",
                                 i + 1, s.station, codes.c_str(), sims_.back()->port());
        }
        ini_ = dir_.File("KEL_Harvo.ini");
        WriteFile(ini_, "[LOG]\r\nDIR=" + dir_.File("LOG") +
                            "\r\n[DATA]\r\nDIR=" + dir_.File("DATA") +
                            "\r\n[DATABASE]\r\nODBC=" + db_.odbc() + "\r\n" + system + groups);
        logger_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{KEL_HARVO_BINARY, "INI=" + ini_,
                                     FormatText("TBEGIN=%.0f", from_)},
            dir_.path().string(), dir_.File("logger.out"));
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::optional<int> port = AnnouncedStatusPort(Logs());
                port_ = port.value_or(0);
                return port.has_value();
            },
            20))
            << Logs();
    }
    // The one station of the tests that need no other.
    void StartAbc() { Start({{"ABC", {"BHZ", "BHN"}, {"--record-samples", "100"}}}); }
    void TearDown() override {
        if (logger_)
            logger_->Stop(SIGTERM);
    }

    std::string Logs() const { return ReadLogs(dir_.path() / "LOG"); }
    // Returns the body of the page at path, "" when it did not answer 200.
    std::string Get(const char* path) {
        const std::optional<HttpAnswer> answer = HttpRequest(port_, "GET", path);
        return answer && answer->status == 200 ? answer->body : std::string();
    }
    QJsonObject Json() {
        return QJsonDocument::fromJson(QByteArray::fromStdString(Get("/status.json"))).object();
    }
    // The channel row of code in the JSON.
    static QJsonObject Row(const QJsonObject& json, const char* code) {
        for (const QJsonValue& v : json["channels"].toArray())
            if (v.toObject()["channel"].toString() == code)
                return v.toObject();
        return {};
    }

    TempDir dir_;
    TestDatabase db_{Backend::kSqlite, dir_};
    double from_ = 0;
    std::vector<std::unique_ptr<SimProcess>> sims_;
    std::string ini_;
    std::unique_ptr<ChildProcess> logger_;
    int port_ = 0;
};

TEST_F(StatusPageTest, JsonMetricsAndPageFollowTheChannels) {
    ASSERT_NO_FATAL_FAILURE(StartAbc());
    // Between flushes the File cell holds what was written last.
    // The wait asks once more at its end: the first answer that fits is kept.
    QJsonObject first;
    bool fits = false;
    ASSERT_TRUE(WaitUntil([&] {
        if (!fits) {
            first = Json();
            fits = Row(first, "BHZ")["flushes"].toInt() > 0 &&
                   Row(first, "BHZ")["fileState"].toString() == "written" &&
                   Row(first, "BHN")["flushes"].toInt() > 0;
        }
        return fits;
    })) << Logs();
    EXPECT_EQ(first["channels"].toArray().size(), 2);
    const QJsonObject bhz = Row(first, "BHZ");
    EXPECT_EQ(bhz["station"].toString(), "ABC");
    EXPECT_EQ(bhz["lcode"].toString(), "00");
    EXPECT_EQ(bhz["sps"].toString(), "20.0");
    EXPECT_TRUE(bhz["file"].toString().endsWith("-BHZ_00.ABC"))
        << QJsonDocument(first).toJson().toStdString();
    EXPECT_GT(first["bytesReceived"].toDouble(), 0);
    ASSERT_EQ(first["servers"].toArray().size(), 1);
    EXPECT_EQ(first["servers"].toArray()[0].toObject()["state"].toString(), "connected");
    EXPECT_FALSE(first["statusLine"].toString().isEmpty());
    EXPECT_EQ(first["logger"].toString().toStdString(), ShortIniName(ini_));
    EXPECT_NEAR(first["generatedAt"].toDouble(), static_cast<double>(std::time(nullptr)), 5);
    EXPECT_EQ(bhz["network"].toString(), "XX");
    EXPECT_EQ(bhz["server"].toString().toStdString(),
              FormatText("127.0.0.1:%d (seed)", sims_[0]->port()));
    // The age runs from the end of the latest block to the page's time.
    EXPECT_NEAR(bhz["dataAge"].toDouble(),
                first["generatedAt"].toDouble() - bhz["lastDataEnd"].toDouble(), 0.01);
    EXPECT_GE(bhz["dataAge"].toDouble(), 0);
    // Stale past twice FLASH=10, as early blocks of the two minutes back may be.
    EXPECT_EQ(bhz["stale"].toBool(), bhz["dataAge"].toDouble() > 20);
    // Real-time records come every 5 s: the row moves on.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Row(Json(), "BHZ")["lastDataTime"].toDouble() > bhz["lastDataTime"].toDouble();
        },
        30));

    const std::optional<HttpAnswer> metrics = HttpRequest(port_, "GET", "/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(CheckPrometheusText(metrics->body), "") << metrics->body;
    if (const std::optional<std::string> complaints = PromtoolComplaints(dir_, metrics->body)) {
        EXPECT_EQ(*complaints, "") << metrics->body;
    }
    const std::string bhzLabels =
        "{network=\"XX\",station=\"ABC\",location=\"00\",channel=\"BHZ\"}";
    EXPECT_GT(MetricValue(metrics->body, "kel_flushes_total" + bhzLabels), 0) << metrics->body;
    // A block of 100 samples at 20 sps ends 5 s after its first sample.
    EXPECT_NEAR(MetricValue(metrics->body, "kel_last_data_end_time_seconds" + bhzLabels) -
                    MetricValue(metrics->body, "kel_last_data_time_seconds" + bhzLabels),
                5, 0.01)
        << metrics->body;
    EXPECT_EQ(MetricValue(metrics->body, FormatText("kel_server_up{server=\"127.0.0.1:%d\","
                                                    "type=\"seed\"}",
                                                    sims_[0]->port())),
              1)
        << metrics->body;

    // The page as a browser renders it.
    std::vector<std::string> chromium{
        "/usr/bin/chromium", "--headless",
        "--disable-gpu",     "--user-data-dir=" + dir_.File("chromium"),
        "--dump-dom",        FormatText("http://127.0.0.1:%d/", port_)};
    if (::geteuid() == 0)
        chromium.insert(chromium.begin() + 1, "--no-sandbox");
    const ProcessResult page = RunProcess(chromium, {}, std::chrono::seconds(60));
    ASSERT_EQ(page.exitCode, 0) << page.err;
    EXPECT_NE(page.out.find("<meta http-equiv=\"refresh\""), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("<title>KEL_Harvo " + ShortIniName(ini_) + "</title>"),
              std::string::npos)
        << page.out;
    EXPECT_TRUE(
        std::regex_search(page.out, std::regex(R"(Generated \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
        << page.out;
    const std::regex row(R"(<tr><td>ABC</td><td>00</td><td>BHZ</td><td>\d{4}:\d{3}-[0-9:.]+</td>)"
                         R"(<td>[0-9]+\.[0-9]</td>)");
    EXPECT_TRUE(std::regex_search(page.out, row)) << page.out;
    EXPECT_NE(page.out.find("connected"), std::string::npos);
}

// The state the status page gives the server on port of 127.0.0.1: from the JSON, and from
// the metrics (the state whose line says 1); "" when the server is not listed.
std::string JsonServerState(const QJsonObject& json, int port) {
    for (const QJsonValue& v : json["servers"].toArray())
        if (v.toObject()["host"].toString() == "127.0.0.1" &&
            v.toObject()["port"].toInt() == port && v.toObject()["type"].toString() == "seed")
            return v.toObject()["state"].toString().toStdString();
    return "";
}
std::string MetricsServerState(const std::string& metrics, int port) {
    const std::regex line(FormatText(
        R"re(kel_server_state\{host="127\.0\.0\.1",port="%d",type="seed",state="([a-z]+)"\} 1)re",
        port));
    std::smatch m;
    return std::regex_search(metrics, m, line) ? m[1].str() : "";
}

// What one answer of the page (JSON or metrics) has shown of the two servers so far.
struct TwoServersSeen {
    bool up = false;     // the streaming server has been connected
    bool closed = false; // then the closing one was shown closed
    bool again = false;  // and after that connected again
    std::string wrong;   // the states the streaming server had after it was up
    void Note(const std::string& closing, const std::string& streaming) {
        if (streaming == "connected")
            up = true;
        else if (up)
            wrong += "[" + streaming + "]";
        closed = closed || (up && closing == "closed");
        again = again || (closed && closing == "connected");
    }
};

TEST_F(StatusPageTest, TwoServersOnOneHostShowTheirOwnStates) {
    // ABC's server closes its first connection after three records, a second apart; DEF's
    // streams on. DEF comes first in the settings, and so on the page.
    ASSERT_NO_FATAL_FAILURE(Start(
        {{"DEF", {"HHZ"}, {"--record-samples", "100"}},
         {"ABC",
          {"BHZ"},
          {"--record-samples", "20", "--realtime", "--close-after", "3", "--faults-on", "1"}}}));
    const int closing = sims_[1]->port();
    const int streaming = sims_[0]->port();
    TwoServersSeen json;
    TwoServersSeen metrics;
    // After the reconnect the closing server's blocks arrive again.
    int blocksAgain = -1;
    int blocks = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QJsonObject j = Json();
            json.Note(JsonServerState(j, closing), JsonServerState(j, streaming));
            const std::string m = Get("/metrics");
            metrics.Note(MetricsServerState(m, closing), MetricsServerState(m, streaming));
            blocks = Row(j, "BHZ")["blocks"].toInt();
            if (json.again && metrics.again && blocksAgain < 0)
                blocksAgain = blocks;
            return blocksAgain >= 0 && blocks > blocksAgain;
        },
        60))
        << "JSON up " << json.up << " closed " << json.closed << " again " << json.again
        << "; metrics up " << metrics.up << " closed " << metrics.closed << " again "
        << metrics.again << "; BHZ blocks " << blocks << "\n"
        << Get("/status.json") << Get("/metrics") << Logs();
    EXPECT_EQ(json.wrong, "");
    EXPECT_EQ(metrics.wrong, "");
    const std::string m = Get("/metrics");
    EXPECT_EQ(CheckPrometheusText(m), "");
    const auto connects = [&](int port) {
        return MetricValue(m, FormatText("kel_server_connects_total{server=\"127.0.0.1:%d\","
                                         "type=\"seed\"}",
                                         port));
    };
    EXPECT_GE(connects(closing), 2) << m;
    EXPECT_EQ(connects(streaming), 1) << m;
    const QJsonObject j = Json();
    const QJsonArray channels = j["channels"].toArray();
    ASSERT_EQ(channels.size(), 2);
    EXPECT_EQ(channels[0].toObject()["station"].toString(), "DEF");
    EXPECT_EQ(channels[1].toObject()["station"].toString(), "ABC");
    // The closed connection is the latest error, with its time.
    EXPECT_EQ(j["lastError"].toString().toStdString(), "Connection closed (server: 127.0.0.1)")
        << QJsonDocument(j).toJson().toStdString();
    EXPECT_NEAR(j["lastErrorTime"].toDouble(), static_cast<double>(std::time(nullptr)), 60);
}

// The logger's resident memory in kB, from /proc.
long ResidentKb(pid_t pid) {
    std::ifstream in(FormatText("/proc/%d/status", static_cast<int>(pid)));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

TEST_F(StatusPageTest, HostileRequestsGetAnErrorAndNoSampleIsLost) {
    ASSERT_NO_FATAL_FAILURE(StartAbc());
    ASSERT_TRUE(WaitUntil([&] { return Row(Json(), "BHZ")["flushes"].toInt() > 0; })) << Logs();
    const std::string host = FormatText("Host: 127.0.0.1:%d\r\n", port_);
    const std::string huge(100000, 'a');
    std::string headerLines; // 1 MB of them, none too long by itself
    for (int i = 0; headerLines.size() < 1000000; ++i)
        headerLines += FormatText("X-Line-%d: %s\r\n", i, std::string(100, 'b').c_str());
    const struct {
        const char* name;
        std::string request;
        const char* status; // what the status line must match; "" is no answer at all
    } cases[] = {
        {"huge path", "GET /" + huge + " HTTP/1.1\r\n" + host + "\r\n", R"(HTTP/1\.1 4\d\d .*)"},
        {"huge header", "GET / HTTP/1.1\r\n" + host + "X-Big: " + huge + "\r\n\r\n",
         R"(HTTP/1\.1 431 .*)"},
        {"header lines without end", "GET /status.json HTTP/1.1\r\n" + host + headerLines,
         R"(HTTP/1\.1 431 .*)"},
        {"unknown path", "GET /nothing HTTP/1.1\r\n" + host + "\r\n", R"(HTTP/1\.1 404 .*)"},
        {"traversal", "GET /../status.json HTTP/1.1\r\n" + host + "\r\n", R"(HTTP/1\.1 404 .*)"},
        {"not HTTP", "HELLO\r\n\r\n", R"((HTTP/1\.1 4\d\d .*)?)"},
        {"POST with a body",
         "POST /status.json HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello",
         R"(HTTP/1\.1 405 .*)"},
        {"GET with a body",
         "GET /status.json HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello",
         R"(HTTP/1\.1 413 .*)"},
        {"foreign host name", "GET /status.json HTTP/1.1\r\nHost: evil.example\r\n\r\n",
         R"(HTTP/1\.1 421 .*)"},
        {"foreign host name with the port",
         FormatText("GET /status.json HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n", port_),
         R"(HTTP/1\.1 421 .*)"},
        {"another port", "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",
         R"(HTTP/1\.1 421 .*)"},
        {"no host", "GET /status.json HTTP/1.1\r\n\r\n", R"(HTTP/1\.1 400 .*)"},
    };
    const long residentBefore = ResidentKb(logger_->pid());
    for (const auto& c : cases) {
        HttpConnection connection(port_);
        ASSERT_TRUE(connection.connected()) << c.name;
        const std::string status = connection.Ask(c.request);
        EXPECT_TRUE(std::regex_match(status, std::regex(c.status))) << c.name << ": " << status;
    }
    {
        // 64 MB of header lines on one connection: the server stops reading them early and
        // does not keep them.
        HttpConnection connection(port_);
        connection.Send("GET /status.json HTTP/1.1\r\n" + host);
        for (int i = 0; i < 64 && connection.Send(headerLines); ++i) {
        }
        connection.ClosedWithin(10);
    }
    EXPECT_LT(ResidentKb(logger_->pid()) - residentBefore, 8000);
    // The names the page answers to besides the configured address.
    for (const std::string& name :
         {FormatText("localhost:%d", port_), std::string("127.0.0.1"), std::string("LocalHost")}) {
        const std::optional<HttpAnswer> answer = HttpRequest(port_, "GET", "/status.json", name);
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(answer->status, 200) << name;
    }
    {
        // 300 idle connections from one address: beyond the limit per address the server
        // closes them at once, and a client from another address is answered.
        std::vector<std::unique_ptr<HttpConnection>> idle;
        for (int i = 0; i < 300; ++i) {
            idle.push_back(std::make_unique<HttpConnection>(port_, "127.0.0.2"));
            ASSERT_TRUE(idle.back()->connected()) << i;
        }
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_FALSE(Get("/status.json").empty());
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
        int closed = 0;
        for (auto& c : idle)
            closed += c->ClosedWithin(0) ? 1 : 0;
        EXPECT_GE(closed, 280);
    }
    {
        // 40 idle connections from ten addresses, under the limit per address: the server
        // holds 32 and queues the rest and the next client until the idle ones time out.
        std::vector<std::unique_ptr<HttpConnection>> idle;
        for (int i = 0; i < 40; ++i) {
            idle.push_back(std::make_unique<HttpConnection>(
                port_, FormatText("127.0.0.%d", 10 + i % 10).c_str()));
            ASSERT_TRUE(idle.back()->connected()) << i;
        }
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_FALSE(Get("/status.json").empty());
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(9));
    }
    {
        // 40 slow clients from two addresses, each sending a header line a second: the
        // page still answers at once.
        std::vector<std::unique_ptr<HttpConnection>> slow;
        for (int i = 0; i < 40; ++i) {
            slow.push_back(
                std::make_unique<HttpConnection>(port_, i % 2 ? "127.0.0.3" : "127.0.0.4"));
            slow.back()->Send("GET /status.json HTTP/1.1\r\n" + host);
        }
        for (int second = 0; second < 4; ++second) {
            for (size_t i = 0; i < slow.size(); ++i)
                slow[i]->Send(FormatText("X-Slow-%d: %zu\r\n", second, i));
            const auto asked = std::chrono::steady_clock::now();
            EXPECT_FALSE(Get("/status.json").empty()) << second;
            EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2)) << second;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    const long before = GetProfileInt(ini_, "GROUP1", "BHZ", 0);
    // Storing goes on: the resume time moves past what it was.
    ASSERT_TRUE(WaitUntil([&] { return GetProfileInt(ini_, "GROUP1", "BHZ", 0) > before; }, 40))
        << Logs();
    ASSERT_EQ(logger_->Stop(SIGTERM), kExitStopped);
    logger_.reset();
    // Every sample from the first stored one to the last is in the files, once.
    for (const char* code : {"BHZ", "BHN"}) {
        std::vector<IndexRow> rows;
        for (IndexRow& row : db_.ReadIndex())
            if (row.ch == code)
                rows.push_back(row);
        ASSERT_FALSE(rows.empty()) << code;
        const int64_t first = std::llround(rows.front().tbegin * 20);
        const int64_t last = std::llround((rows.back().tbegin + rows.back().tqty) * 20);
        EXPECT_EQ(VerifyIndexAgainstFiles(rows, dir_.File("DATA"),
                                          SimSeries("ABC", code, 20, first, last), true),
                  "")
            << code;
    }
}

} // namespace
} // namespace kel::test
