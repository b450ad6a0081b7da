// The status page's address value and the texts it serves: JSON and Prometheus labels
// stay well-formed whatever a station code or status line holds.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "app/status_page.h"

namespace kel {
namespace {

struct AddressCase {
    const char* value;
    bool valid;
    const char* host;
    int port;
};

class StatusAddressTest : public ::testing::TestWithParam<AddressCase> {};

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

StatusSnapshot AwkwardSnapshot() {
    StatusSnapshot s;
    s.statusLine = "ERROR: \"quoted\" \\ and\r\na control \x01\x1b[2J byte, ж\xff";
    s.blockLine = "<script>";
    SnapshotRow row;
    row.station = "A\"B\\C";
    row.lcode = "??";
    row.channel = "BH\nZ";
    row.fileText = "<b>&";
    row.blocks = 3;
    row.lastDataTime = 1501163940.05;
    s.rows.push_back(row);
    s.servers.push_back(
        {"host\"\\", 18000, "seed", "host\"\\ (seed:18000:10)", ServerState::kConnected});
    s.servers.push_back(
        {"host\"\\", 18001, "seed", "host\"\\ (seed:18001:10)", ServerState::kClosed});
    return s;
}

TEST(StatusTextsTest, JsonReadsBackWhateverTheTextsHold) {
    const StatusSnapshot s = AwkwardSnapshot();
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(StatusJson(s, 4000000000u, 7)), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject o = doc.object();
    // Bytes outside printable ASCII come as the hex escapes the log shows too.
    EXPECT_EQ(o["statusLine"].toString().toStdString(),
              "ERROR: \"quoted\" \\ and\\x0d\\x0aa control \\x01\\x1b[2J byte, \\xd0\\xb6\\xff");
    EXPECT_EQ(o["bytesReceived"].toDouble(), 4000000000.0);
    EXPECT_EQ(o["idleSeconds"].toInt(), 7);
    const QJsonObject row = o["channels"].toArray()[0].toObject();
    EXPECT_EQ(row["station"].toString().toStdString(), "A\"B\\C");
    EXPECT_EQ(row["channel"].toString().toStdString(), "BH\\x0aZ");
    EXPECT_EQ(row["blocks"].toInt(), 3);
    EXPECT_DOUBLE_EQ(row["lastDataTime"].toDouble(), 1501163940.05);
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
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find('\x1b'), std::string::npos);
    EXPECT_NE(html.find("control \\x01\\x1b[2J byte"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;&amp;"), std::string::npos);
    const std::string metrics = StatusMetrics(s, 0, 0);
    EXPECT_NE(metrics.find("kel_blocks_total{station=\"A\\\"B\\\\C\",location=\"??\","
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

} // namespace
} // namespace kel
