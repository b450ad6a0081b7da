// The status page's address value and the texts it serves: JSON and Prometheus labels
// stay well-formed whatever a station code or status line holds; what the tee keeps for
// it (order, location codes, errors, connects); data age and the stale mark; byte counts
// past 32 bits; metrics that promtool accepts.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cstdio>
#include <fstream>

#include "acquire/status_board.h"
#include "app/status_page.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kel {
namespace {

// One address text and its expected reading; host and port are compared when valid is true, so the
// refused rows carry fillers.
struct AddressCase {
    const char* value;
    bool valid;
    const char* host;
    int port;
};

class StatusAddressTest : public ::testing::TestWithParam<AddressCase> {};

// The assertion also passes when a refused text gives no value, so the result is tested again
// before host and port are read from it.
TEST_P(StatusAddressTest, ParsesHostAndPort) {
    const AddressCase c = GetParam();
    const std::optional<StatusAddress> a = ParseStatusAddress(c.value);
    ASSERT_EQ(a.has_value(), c.valid) << c.value;
    if (a) {
        EXPECT_EQ(a->host, c.host);
        EXPECT_EQ(a->port, c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, StatusAddressTest,
                         ::testing::Values(AddressCase{"8090", true, "127.0.0.1", 8090},
                                           AddressCase{"127.0.0.1:8090", true, "127.0.0.1", 8090},
                                           AddressCase{" 0.0.0.0:80 ", true, "0.0.0.0", 80},
                                           AddressCase{"localhost:0", true, "localhost", 0},
                                           AddressCase{":8090", false, "", 0},
                                           AddressCase{"127.0.0.1:", false, "", 0},
                                           AddressCase{"127.0.0.1:65536", false, "", 0},
                                           AddressCase{"80x", false, "", 0},
                                           AddressCase{"-1", false, "", 0}));

// Builds a snapshot whose texts would break JSON, HTML or metric labels if copied as they are:
// quotes, a backslash, line ends, control bytes, markup, a two-byte letter and a lone 0xff, which
// is not valid UTF-8. The JSON, HTML and promtool tests share it, so a changed text changes their
// expected strings too.
StatusSnapshot AwkwardSnapshot() {
    StatusSnapshot s;
    s.statusLine = "ERROR: \"quoted\" \\ and\r\na control \x01\x1b[2J byte, ж\xff";
    s.blockLine = "<script>";
    SnapshotRow row;
    row.station = "A\"B\\C";
    row.lcode = "";
    row.channel = "BH\nZ";
    row.fileText = "<b>&";
    row.blocks = 3;
    row.lastDataTime = 1501163940.05;
    s.rows.push_back(row);
    // Both servers have the same host and type and differ in port and state, so output that leaves
    // out the port could not tell them apart.
    s.servers.push_back(
        {"host\"\\", 18000, "seed", "host\"\\ (seed:18000:10)", ServerState::kConnected});
    s.servers.push_back(
        {"host\"\\", 18001, "seed", "host\"\\ (seed:18001:10)", ServerState::kClosed});
    return s;
}

// Parses the text with Qt's own reader instead of comparing strings, so the order of keys and the
// spacing may change freely.
TEST(StatusTextsTest, JsonReadsBackWhateverTheTextsHold) {
    const StatusSnapshot s = AwkwardSnapshot();
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(StatusJson(s, 4000000000u, 7)), &error);
    // Stops the test here on broken JSON, as every check below reads from the parsed document.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject o = doc.object();
    // Bytes outside printable ASCII come as the hex escapes the log shows too.
    EXPECT_EQ(o["statusLine"].toString().toStdString(),
              "ERROR: \"quoted\" \\ and\\x0d\\x0aa control \\x01\\x1b[2J byte, \\xd0\\xb6\\xff");
    // 4000000000 does not fit a signed 32-bit integer, and toInt would give its default of 0 for
    // it, so the value is read as a double.
    EXPECT_EQ(o["bytesReceived"].toDouble(), 4000000000.0);
    EXPECT_EQ(o["idleSeconds"].toInt(), 7);
    const QJsonObject row = o["channels"].toArray()[0].toObject();
    // Quotes and backslashes are escaped by JSON alone and read back as themselves, but the line
    // feed in the channel below was turned into the four characters \x0a before that.
    EXPECT_EQ(row["station"].toString().toStdString(), "A\"B\\C");
    EXPECT_EQ(row["channel"].toString().toStdString(), "BH\\x0aZ");
    EXPECT_EQ(row["blocks"].toInt(), 3);
    EXPECT_DOUBLE_EQ(row["lastDataTime"].toDouble(), 1501163940.05);
    // The same moment as lastDataTime, written as year, day of the year and time: 1501163940.05
    // lies 50340.05 s into day 208 of 2017, which is 13:59:00.050.
    EXPECT_EQ(row["lastCountTime"].toString(), "2017:208-13:59:00.050");
    const QJsonArray servers = o["servers"].toArray();
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers[1].toObject()["host"].toString().toStdString(), "host\"\\");
    EXPECT_EQ(servers[1].toObject()["port"].toInt(), 18001);
    EXPECT_EQ(servers[1].toObject()["type"].toString(), "seed");
    EXPECT_EQ(servers[1].toObject()["state"].toString(), "closed");
    EXPECT_EQ(servers[1].toObject()["server"].toString().toStdString(), "host\"\\ (seed:18001:10)");
}

TEST(StatusTextsTest, HtmlAndMetricsEscapeTheTexts) {
    const StatusSnapshot s = AwkwardSnapshot();
    const std::string html = StatusHtml(s, 0, 0);
    // The search covers the whole page, so the page's own markup may not hold a plain script tag
    // either.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find('\x1b'), std::string::npos);
    EXPECT_NE(html.find("control \\x01\\x1b[2J byte"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;&amp;"), std::string::npos);
    const std::string metrics = StatusMetrics(s, 0, 0);
    // The label is escaped twice over: the line feed first becomes \x0a, then the label rules
    // double that backslash, giving \\x0a. The empty network and location still appear as labels
    // with empty values.
    EXPECT_NE(metrics.find("kel_blocks_total{network=\"\",station=\"A\\\"B\\\\C\",location=\"\","
                           "channel=\"BH\\\\x0aZ\"} 3\n"),
              std::string::npos)
        << metrics;
    // One line per server and state, 1 for the state it is in.
    for (const char* line : {"kel_server_state{host=\"host\\\"\\\\\",port=\"18000\",type=\"seed\","
                             "state=\"connected\"} 1\n",
                             "kel_server_state{host=\"host\\\"\\\\\",port=\"18000\",type=\"seed\","
                             "state=\"closed\"} 0\n",
                             "kel_server_state{host=\"host\\\"\\\\\",port=\"18001\",type=\"seed\","
                             "state=\"connected\"} 0\n",
                             "kel_server_state{host=\"host\\\"\\\\\",port=\"18001\",type=\"seed\","
                             "state=\"closed\"} 1\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
}

// The tee keeps rows in the order they were added, one location rule ("??" is none) and
// the latest error line; a server counts the sessions that connected.
TEST(StatusTeeTest, KeepsOrderLocationErrorsAndConnects) {
    // The board is built on the flag and the tee on the board, so the three are declared in this
    // order and destroyed in the reverse one.
    std::atomic<int> running{1};
    StatusBoard board(running);
    StatusTee tee(board);
    // The second group of values gives the network, the server's host, port and type, and the
    // FLASH seconds; the first row checked below shows where each of them ends up. The stations
    // are added out of alphabetical order so that a sorted store would be noticed.
    tee.AddRow({"ZZZ", "??", "BHZ"}, {"XX", "127.0.0.1", 18000, "seed", 10});
    tee.AddRow({"AAA", "00", "BHZ"});
    tee.AddRow({"MMM", "", "HHZ"});
    // A worker names the channel with the group's own spelling of "no location".
    tee.RefreshRowTimes({"zzz", "", "bhz"}, 100, 105, "20.0", false);
    tee.RefreshRowTimes({"MMM", "??", "HHZ"}, 200, 210, "20.0", false);
    // The error stands between two plain lines: lastError must outlive the line that follows it,
    // while statusLine takes the newest.
    tee.Show("Connected to server: a");
    tee.Show("ERROR: SEED:Connection closed by server -> a");
    tee.Show("Connecting to server: a...");
    const ServerIdentity server{"127.0.0.1", 18000, "seed", "127.0.0.1 (seed:18000:10)"};
    // The same identity passes through four states and is connected in two of them, so one server
    // entry with two connects is expected.
    for (ServerState state : {ServerState::kConnecting, ServerState::kConnected,
                              ServerState::kClosed, ServerState::kConnected})
        tee.ShowServerState(server, state);

    const StatusSnapshot s = tee.Snapshot();
    ASSERT_EQ(s.rows.size(), 3u);
    EXPECT_EQ(s.rows[0].station, "ZZZ");
    EXPECT_EQ(s.rows[0].lcode, "");
    EXPECT_EQ(s.rows[0].network, "XX");
    EXPECT_EQ(s.rows[0].server, "127.0.0.1:18000 (seed)");
    EXPECT_EQ(s.rows[0].flashSeconds, 10);
    // One refresh counts as one block, and its second time, 105, becomes the end of the data.
    EXPECT_EQ(s.rows[0].blocks, 1u);
    EXPECT_EQ(s.rows[0].lastDataEnd, 105);
    EXPECT_EQ(s.rows[1].station, "AAA");
    EXPECT_EQ(s.rows[2].station, "MMM");
    EXPECT_EQ(s.rows[2].blocks, 1u);
    EXPECT_EQ(s.statusLine, "Connecting to server: a...");
    EXPECT_EQ(s.lastError, "ERROR: SEED:Connection closed by server -> a");
    // The tee stamps these times from the clock while the test runs, hence the tolerance of five
    // seconds.
    EXPECT_NEAR(s.lastErrorTime, static_cast<double>(std::time(nullptr)), 5);
    EXPECT_NEAR(s.takenAt, static_cast<double>(std::time(nullptr)), 5);
    ASSERT_EQ(s.servers.size(), 1u);
    EXPECT_EQ(s.servers[0].connects, 2u);
    // The headless board behind the tee follows the same location rule.
    ASSERT_TRUE(board.Row({"ZZZ", "??", "BHZ"}));
    EXPECT_EQ(board.Row({"ZZZ", "??", "BHZ"})->rateText, "20.0");
}

// Data age is takenAt minus the end of the latest block. A row is stale when that age is more than
// twice its FLASH time; a row without a FLASH time or without a block is not marked.
TEST(StatusTextsTest, DataAgeAndStaleMarkFollowTheFlashTime) {
    StatusSnapshot s;
    // A fixed time keeps the ages independent of the clock: a block that ended at 975 is 25 s old.
    // The page shows it as 16 minutes 40 seconds after the start of 1970.
    s.takenAt = 1000;
    s.logger = "KEL_Harvo.ini";
    const struct {
        const char* station;
        double end; // of the latest block
        int flash;
        bool stale;
    } cases[] = {
        {"OLD", 975, 10, true},   // 25 s: past twice 10 s
        {"NEW", 985, 10, false},  // 15 s
        {"EDGE", 980, 10, false}, // exactly twice
        {"NOFL", 100, 0, false},  // no FLASH time: never stale
        {"NONE", 0, 10, false},   // no block yet
    };
    for (const auto& c : cases) {
        SnapshotRow row;
        row.station = c.station;
        row.channel = "BHZ";
        row.flashSeconds = c.flash;
        // An end of 0 marks a row that has had no block, so its count must be 0 as well.
        row.blocks = c.end > 0 ? 1 : 0;
        row.lastDataEnd = c.end;
        s.rows.push_back(row);
    }
    const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(StatusJson(s, 0, 0)))
                                .object()["channels"]
                                .toArray();
    const std::string html = StatusHtml(s, 0, 0);
    EXPECT_NE(html.find("<title>KEL_Harvo KEL_Harvo.ini</title>"), std::string::npos) << html;
    EXPECT_NE(html.find("Generated 1970-01-01 00:16:40 UTC"), std::string::npos) << html;
    ASSERT_EQ(rows.size(), 5);
    // Rows are matched to cases by index, which relies on the JSON keeping the order of the
    // snapshot.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const QJsonObject row = rows[static_cast<int>(i)].toObject();
        EXPECT_EQ(row["station"].toString().toStdString(), c.station);
        EXPECT_EQ(row["stale"].toBool(), c.stale) << c.station;
        // A missing key reads as undefined in Qt, for which isNull is false, so a row without data
        // must still carry dataAge with the value null.
        if (c.end > 0)
            EXPECT_DOUBLE_EQ(row["dataAge"].toDouble(), 1000 - c.end) << c.station;
        else
            EXPECT_TRUE(row["dataAge"].isNull()) << c.station;
        // The mark is a class on the station cell, the first of its row. The closing bracket
        // directly after the tag name makes a wrongly marked fresh row fail as well.
        const std::string cell = std::string("<tr><td") + (c.stale ? " class=\"stale\"" : "") +
                                 ">" + c.station + "</td>";
        EXPECT_NE(html.find(cell), std::string::npos) << cell;
    }
}

// A byte count beyond 32 bits reaches the page whole, and the counters' total keeps
// counting where the window's 32-bit count wraps.
TEST(StatusTextsTest, ByteCountsPastThirtyTwoBits) {
    // Five steps of 1000000000 cross the 32-bit limit at the last one: the total reaches
    // 5000000000, while the 32-bit count wraps to 5000000000 - 4294967296 = 705032704.
    StatusCounters counters;
    for (int i = 0; i < 5; ++i)
        counters.AddBytesReceived(1'000'000'000);
    EXPECT_EQ(counters.bytesReceivedTotal.load(), 5'000'000'000ull);
    EXPECT_EQ(counters.bytesReceived.load(), static_cast<uint32_t>(5'000'000'000ull));
    const StatusSnapshot s;
    const uint64_t total = counters.bytesReceivedTotal.load();
    // The digits must be written out in full; a floating-point form such as 5e+09 would not be
    // found here or in the page.
    EXPECT_NE(StatusMetrics(s, total, 0).find("kel_bytes_received_total 5000000000\n"),
              std::string::npos);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(StatusJson(s, total, 0)))
                  .object()["bytesReceived"]
                  .toDouble(),
              5e9);
    EXPECT_NE(StatusHtml(s, total, 0).find(">5000000000<"), std::string::npos);
}

// Returns promtool's complaints about text ("" when it has none); nullopt without promtool.
std::optional<std::string> PromtoolComplaints(const std::string& text) {
    // Opening the file merely tells whether it is there. Giving nullopt then lets the caller tell
    // "not installed" from "no complaints".
    if (std::FILE* probe = std::fopen("/usr/bin/promtool", "r"))
        std::fclose(probe);
    else
        return std::nullopt;
    test::TempDir dir;
    const std::string file = dir.File("metrics.txt");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before promtool reads it.
    std::ofstream(file) << text;
    // promtool reads the metrics from standard input, and the shell is there to do the
    // redirection.
    const test::ProcessResult r =
        test::RunProcess({"/bin/sh", "-c", "/usr/bin/promtool check metrics < '" + file + "'"});
    // Output counts as a complaint even when the exit code is 0.
    return r.exitCode == 0 && r.out.empty() && r.err.empty() ? std::string() : r.out + r.err;
}

TEST(StatusTextsTest, MetricsPassPromtool) {
    StatusSnapshot s = AwkwardSnapshot();
    s.rows[0].network = "XX";
    const std::string metrics = StatusMetrics(s, 5'000'000'000ull, 3);
    const std::optional<std::string> complaints = PromtoolComplaints(metrics);
    // GTEST_SKIP returns from the test, so the empty optional below is never dereferenced, and the
    // line checks run where promtool is installed.
    if (!complaints)
        GTEST_SKIP() << "promtool is not installed";
    EXPECT_EQ(*complaints, "") << metrics;
    // The up value is 1 for the connected server and 0 for the closed one. Here host and port
    // share a single label, and the escaping of the host is the same as in the other metrics.
    for (const char* line : {"kel_server_up{server=\"host\\\"\\\\:18000\",type=\"seed\"} 1\n",
                             "kel_server_up{server=\"host\\\"\\\\:18001\",type=\"seed\"} 0\n",
                             "# TYPE kel_server_connects_total counter\n",
                             "# TYPE kel_last_data_end_time_seconds gauge\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
}

} // namespace
} // namespace kel
