// The status page of the running logger: JSON rows follow the channels as data arrives,
// /metrics is Prometheus text, a headless browser renders the page, and hostile requests
// (a huge path or header, 200 connections at once) get 4xx answers or wait their turn
// while every sample is still stored.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <set>
#include <sstream>

#include "acquisition_scenario.h"
#include "app/startup.h"
#include "platform/net.h"
#include "support/log_files.h"
#include "support/process.h"

namespace kel::test {
namespace {

// A connected TCP socket to 127.0.0.1:port, closed when it goes.
class RawConnection {
public:
    // Nothing is thrown when the socket or the connect fails. The outcome is kept for connected(),
    // so a test can name the failing case itself.
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConnection() {
        // socket() gives -1 on failure, and then there is nothing to close.
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connected() const { return connected_; }
    // Sends request and returns the status line of the answer ("" when none came).
    std::string Ask(const std::string& request) {
        // send() may take only part of a large request, such as the 100000-byte path, so the loop
        // goes on from the first byte not yet taken.
        size_t sent = 0;
        while (sent < request.size()) {
            // Without MSG_NOSIGNAL, writing to a connection the server has already closed would
            // raise SIGPIPE and end the whole test process.
            const ssize_t n =
                ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break; // the server may answer and close before reading everything
            sent += static_cast<size_t>(n);
        }
        std::string answer;
        char buffer[4096];
        ssize_t n;
        // Reading stops at the first line end, so the rest of the headers and the body may stay
        // unread. A close or an error ends the loop too.
        while (answer.find("\r\n") == std::string::npos &&
               (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<size_t>(n));
        // Without a line end, find() gives npos and substr() returns whatever did arrive, so a
        // cut-off status line still shows up in the failure message.
        return answer.substr(0, answer.find("\r\n"));
    }

private:
    int fd_;
    bool connected_ = false;
};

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

// Runs a simulator and the logger as separate processes. The logger needs the simulator's port in
// its INI file, and the tests need the logger's status port, which is known only from its log, so
// SetUp starts them in that order.
class StatusPageTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves SetUp early; the test body is then skipped, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(db_.ok()) << db_.error();
        ASSERT_EQ(db_.LoadSchema(), "");
        ASSERT_EQ(db_.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                           "('ABC','BHZ',20,'00'),('ABC','BHN',20,'00')"),
                  "");
        // Two minutes back, rounded down to a multiple of 5 s, the length of one record (100
        // samples at 20 per second). At time 1000003 this gives 999883, then 999880.
        from_ = std::floor((static_cast<double>(std::time(nullptr)) - 120) / 5) * 5;
        sim_ = std::make_unique<SimProcess>(KEL_SIM_BINARY,
                                            std::vector<std::string>{"--station",
                                                                     "XX.ABC:00:BHZ,BHN@20",
                                                                     "--record-samples", "100"},
                                            dir_.File("sim.out"));
        ASSERT_GT(sim_->port(), 0);
        ini_ = dir_.File("KEL_Harvo.ini");
        // Port 0 in STATUS leaves the choice of a free port to the system, so parallel runs do not
        // collide; the number is read from the log below.
        WriteFile(ini_, "[LOG]\r\nDIR=" + dir_.File("LOG") + "\r\n[DATA]\r\nDIR=" +
                            dir_.File("DATA") + "\r\n[DATABASE]\r\nODBC=" + db_.odbc() +
                            FormatText("\r\n[SYSTEM]\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\n"
                                       "PORT=%d\r\nTIMEOUT=20\r\nRECONNECT=1\r\nFLASH=10\r\n"
                                       "STATUS=127.0.0.1:0\r\nGROUPS=1\r\n",
                                       sim_->port()) +
                            "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\n"
                            "CHAN=BHZ,BHN\r\n");
        logger_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{KEL_HARVO_BINARY, "INI=" + ini_,
                                     FormatText("TBEGIN=%.0f", from_)},
            dir_.path().string(), dir_.File("logger.out"));
        const std::regex line(R"(Status page on http://127\.0\.0\.1:([0-9]+)/)");
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::smatch m;
                const std::string logs = Logs();
                if (!std::regex_search(logs, m, line))
                    return false;
                port_ = std::stoi(m[1]);
                return true;
            },
            20))
            << Logs();
    }
    // The pointer is null when SetUp failed before the start, or when a test has already stopped
    // the logger and reset it.
    void TearDown() override {
        if (logger_)
            logger_->Stop(SIGTERM);
    }

    std::string Logs() const { return ReadLogs(dir_.path() / "LOG"); }
    // A failed request gives an empty object. Lookups in it yield 0 or "", so the polling
    // conditions simply stay false and ask again.
    QJsonObject Json() {
        httplib::Client client("127.0.0.1", port_);
        const auto res = client.Get("/status.json");
        if (!res || res->status != 200)
            return {};
        return QJsonDocument::fromJson(QByteArray::fromStdString(res->body)).object();
    }
    // The channel row of code in the JSON.
    static QJsonObject Row(const QJsonObject& json, const char* code) {
        // The channel code alone identifies a row here, because the setup has one station and one
        // location code.
        for (const QJsonValue& v : json["channels"].toArray())
            if (v.toObject()["channel"].toString() == code)
                return v.toObject();
        return {};
    }

    // Must stay the first member: db_ is built from it, and it is destroyed last, after the
    // processes that use files in it.
    TempDir dir_;
    TestDatabase db_{Backend::kSqlite, dir_};
    double from_ = 0;
    std::unique_ptr<SimProcess> sim_;
    std::string ini_;
    std::unique_ptr<ChildProcess> logger_;
    int port_ = 0;
};

TEST_F(StatusPageTest, JsonMetricsAndPageFollowTheChannels) {
    // Between flushes the File cell holds what was written last.
    // The wait asks once more at its end: the first answer that fits is kept.
    QJsonObject first;
    bool fits = false;
    ASSERT_TRUE(WaitUntil([&] {
        if (!fits) {
            first = Json();
            // All three conditions must hold in the same answer, since the checks below read only
            // this one.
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
    // Real-time records come every 5 s: the row moves on.
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A failed request counts as 0 here, which is not later than the first time, so the
            // wait goes on.
            return Row(Json(), "BHZ")["lastDataTime"].toDouble() > bhz["lastDataTime"].toDouble();
        },
        30));

    httplib::Client client("127.0.0.1", port_);
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(CheckPrometheusText(metrics->body), "") << metrics->body;
    EXPECT_NE(
        metrics->body.find("kel_flushes_total{station=\"ABC\",location=\"00\",channel=\"BHN\"}"),
        std::string::npos)
        << metrics->body;

    // The page as a browser renders it.
    std::vector<std::string> chromium{
        "/usr/bin/chromium", "--headless",
        "--disable-gpu",     "--user-data-dir=" + dir_.File("chromium"),
        "--dump-dom",        FormatText("http://127.0.0.1:%d/", port_)};
    // Chromium refuses to run as root with its sandbox on. The option goes in at index 1 because
    // index 0 is the program.
    if (::geteuid() == 0)
        chromium.insert(chromium.begin() + 1, "--no-sandbox");
    const ProcessResult page = RunProcess(chromium, {}, std::chrono::seconds(60));
    ASSERT_EQ(page.exitCode, 0) << page.err;
    EXPECT_NE(page.out.find("<meta http-equiv=\"refresh\""), std::string::npos) << page.out;
    // Only the first four cells are fixed, with the time checked by its shape; regex_search lets
    // the rest of the row follow.
    const std::regex row(R"(<tr><td>ABC</td><td>00</td><td>BHZ</td><td>\d{4}:\d{3}-[0-9:.]+</td>)");
    EXPECT_TRUE(std::regex_search(page.out, row)) << page.out;
    EXPECT_NE(page.out.find("connected"), std::string::npos);
}

TEST_F(StatusPageTest, HostileRequestsGetAnErrorAndNoSampleIsLost) {
    // The requests begin only after a first flush, so they meet a logger that is already storing
    // data.
    ASSERT_TRUE(WaitUntil([&] { return Row(Json(), "BHZ")["flushes"].toInt() > 0; })) << Logs();
    const std::string huge(100000, 'a');
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"huge path", "GET /" + huge + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"huge header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + huge + "\r\n\r\n"},
        {"unknown path", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"not HTTP", "HELLO\r\n\r\n"},
    };
    // Each case gets its own connection, because the server may close one after an error. A close
    // without any answer gives "" and fails the match.
    for (const auto& c : cases) {
        RawConnection connection(port_);
        ASSERT_TRUE(connection.connected()) << c.name;
        const std::string status = connection.Ask(c.request);
        EXPECT_TRUE(std::regex_match(status, std::regex(R"(HTTP/1\.1 4\d\d .*)")))
            << c.name << ": " << status;
    }
    {
        // 200 connections at once, each asking for the page.
        std::vector<std::unique_ptr<RawConnection>> many;
        // All the connections are opened before the first request goes out, so those not yet
        // served stay open and idle while the others are answered in turn.
        for (int i = 0; i < 200; ++i)
            many.push_back(std::make_unique<RawConnection>(port_));
        int answered = 0;
        std::string other;
        for (auto& c : many) {
            // "Connection: close" lets the server finish with a connection after its answer
            // instead of keeping it for another request while others wait. A connection that was
            // never made gives "" and appears as "[]" in the message.
            const std::string status =
                c->Ask("GET /status.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            if (status == "HTTP/1.1 200 OK")
                ++answered;
            else
                other += "[" + status + "]";
        }
        EXPECT_EQ(answered, 200) << other;
    }
    // Read after the 200 connections are closed, so the wait below proves progress made since
    // then. A key not yet written reads as 0.
    const long before = GetProfileInt(ini_, "GROUP1", "BHZ", 0);
    // Storing goes on: the resume time moves past what it was.
    ASSERT_TRUE(WaitUntil([&] { return GetProfileInt(ini_, "GROUP1", "BHZ", 0) > before; }, 40))
        << Logs();
    // The logger must have ended before the index and files are compared, or they could change
    // during the check. The reset keeps TearDown from stopping it again.
    ASSERT_EQ(logger_->Stop(SIGTERM), kExitStopped);
    logger_.reset();
    // Every sample from the first stored one to the last is in the files, once.
    for (const char* code : {"BHZ", "BHN"}) {
        std::vector<IndexRow> rows;
        for (IndexRow& row : db_.ReadIndex())
            if (row.ch == code)
                rows.push_back(row);
        ASSERT_FALSE(rows.empty()) << code;
        // Times become sample numbers at 20 per second, rounded because the product of doubles can
        // fall just beside a whole number. With rows from 1000 s to 1070 s, first is 20000 and
        // last is 21400, one past the final sample, which makes 1400 samples. The front and back
        // rows are taken as the earliest and the latest, so this relies on the order ReadIndex
        // gives.
        const int64_t first = std::llround(rows.front().tbegin * 20);
        const int64_t last = std::llround((rows.back().tbegin + rows.back().tqty) * 20);
        // The expected series is generated for the range the index itself claims, so the check
        // does not depend on the moment of the stop.
        EXPECT_EQ(VerifyIndexAgainstFiles(rows, dir_.File("DATA"),
                                          SimSeries("ABC", code, 20, first, last), true),
                  "")
            << code;
    }
}

} // namespace
} // namespace kel::test
