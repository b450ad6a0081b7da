// The Host names the status page answers to, for each kind of address it is bound to: a
// name a browser was led through (DNS rebinding) is refused, the configured address and
// the names of the same host are served.
#include <gtest/gtest.h>

#include "acquire/status_board.h"
#include "app/status_page.h"
#include "support/http_client.h"
#include "util/text.h"

namespace kel {
namespace {

using test::HttpAnswer;
using test::HttpRequest;

struct HostCase {
    const char* bound;  // the configured host
    const char* header; // the Host header; %d is the bound port
    int status;
};

class StatusPageHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(StatusPageHostTest, AnswersOnlyTheNamesOfItsAddress) {
    const HostCase& c = GetParam();
    const std::atomic<int> running{1};
    StatusBoard board(running);
    const StatusTee tee(board);
    const StatusCounters counters;
    StatusPage page(tee, counters);
    ASSERT_TRUE(page.Start({c.bound, 0}));
    const std::optional<HttpAnswer> answer =
        HttpRequest(page.Port(), "GET", "/status.json", FormatText(c.header, page.Port()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.bound << " / " << c.header;
    if (c.status == 200) {
        EXPECT_NE(answer->head.find("Content-Type: application/json"), std::string::npos)
            << answer->head;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, StatusPageHostTest,
    ::testing::Values(
        HostCase{"127.0.0.1", "127.0.0.1:%d", 200}, HostCase{"127.0.0.1", "127.0.0.1", 200},
        HostCase{"127.0.0.1", "localhost:%d", 200}, HostCase{"127.0.0.1", "LOCALHOST", 200},
        HostCase{"127.0.0.1", "evil.example", 421}, HostCase{"127.0.0.1", "evil.example:%d", 421},
        HostCase{"127.0.0.1", "127.0.0.1:1", 421}, HostCase{"127.0.0.1", "127.0.0.1:", 421},
        HostCase{"127.0.0.1", "127.0.0.2:%d", 421}, HostCase{"127.0.0.1", "[::1]:%d", 421},
        HostCase{"127.0.0.1", "127.0.0.1.evil.example:%d", 421},
        // All addresses: any address literal, no name.
        HostCase{"0.0.0.0", "192.0.2.7:%d", 200}, HostCase{"0.0.0.0", "[::1]:%d", 200},
        HostCase{"0.0.0.0", "localhost:%d", 421}, HostCase{"0.0.0.0", "evil.example:%d", 421},
        // The configured name itself.
        HostCase{"localhost", "localhost:%d", 200}, HostCase{"localhost", "evil.example:%d", 421}));

} // namespace
} // namespace kel
