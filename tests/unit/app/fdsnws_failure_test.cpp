// The web services when the database fails them: a database that cannot be opened and
// one without the logger's tables each give the 500 error document, and the status page
// beside them still answers.
#include <gtest/gtest.h>

#include "acquire/status_board.h"
#include "app/fdsnws/fdsn_services.h"
#include "app/status_page.h"
#include "support/db_backends.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace kel {
namespace {

TEST(FdsnwsFailureTest, ADatabaseThatFailsGivesTheServerErrorDocument) {
    test::TempDir dir;
    // An SQLite database without the logger's tables.
    test::TestDatabase empty(test::Backend::kSqlite, dir);
    ASSERT_TRUE(empty.ok()) << empty.error();
    const struct {
        const char* name;
        std::string odbc;
    } kCases[] = {
        {"unreachable", "Driver=SQLite3;Database=" + dir.File("no/such/dir/db.sqlite")},
        {"no tables", empty.odbc()},
    };
    for (const auto& c : kCases) {
        DatabaseSettings database;
        database.odbc = c.odbc;
        database.dataDir = dir.File("DATA");
        fdsnws::FdsnServices services(database, {{"XX", "ABC", "BHZ", "00"}}, {});
        const std::atomic<int> running{1};
        StatusBoard board(running);
        const StatusTee tee(board);
        const StatusCounters counters;
        StatusPage page(tee, counters);
        page.ServeFdsn(services);
        ASSERT_TRUE(page.Start({"127.0.0.1", 0}));
        const std::optional<test::HttpAnswer> answer = test::HttpRequest(
            page.Port(), "GET",
            "/fdsnws/dataselect/1/query?sta=ABC&start=2017-07-27T14:00:00&end=2017-07-27T14:01:00");
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, 500) << c.name;
        EXPECT_TRUE(answer->body.starts_with(
            "Error 500: Internal Server Error\n\nthe logger's database cannot be opened\n"))
            << c.name << "\n"
            << answer->body;
        EXPECT_EQ(test::HttpRequest(page.Port(), "GET", "/status.json")
                      .value_or(test::HttpAnswer{})
                      .status,
                  200)
            << c.name;
    }
}

} // namespace
} // namespace kel
