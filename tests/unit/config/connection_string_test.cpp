// The one reading of ODBC connection strings: what the driver gets for each attribute,
// and values written so that they come back unchanged.
#include "config/connection_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs KeysAndValues(std::string_view text) {
    Pairs out;
    for (const ConnectionAttribute& a : ParseConnectionString(text))
        out.emplace_back(std::string(a.key), a.value);
    return out;
}

TEST(ConnectionString, AttributesAsTheDriverReadsThem) {
    const struct {
        const char* text;
        Pairs expected;
    } cases[] = {
        {"Driver=SQLite3;Database=./kel.db", {{"Driver", "SQLite3"}, {"Database", "./kel.db"}}},
        {" DSN = kel ; UID=x;", {{"DSN", "kel"}, {"UID", "x"}}},
        {"Driver={PostgreSQL Unicode};Pwd={a;b}",
         {{"Driver", "PostgreSQL Unicode"}, {"Pwd", "a;b"}}},
        // "}}" inside braces is one "}", and does not close the value.
        {"PWD={a}}b;c};UID=u", {{"PWD", "a}b;c"}, {"UID", "u"}}},
        {"PWD={}}}", {{"PWD", "}"}}},
        // Items without "=" and empty items are passed over.
        {"DSN=kel;readonly;;PWD=s", {{"DSN", "kel"}, {"PWD", "s"}}},
        // A braced value never closed runs to the end.
        {"UID=u;PWD={open;UID=v", {{"UID", "u"}, {"PWD", "open;UID=v"}}},
        {"KEL", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeysAndValues(c.text), c.expected) << c.text;
}

TEST(ConnectionString, WrittenValuesComeBackUnchanged) {
    for (const char* value : {"plain", "a;b", "{x}", "a}}b", " padded ", "}", "{", "x=y"}) {
        SCOPED_TRACE(value);
        const std::string text = "Driver=P;PWD=" + ConnectionValue(value) + ";UID=u";
        EXPECT_EQ(KeysAndValues(text), (Pairs{{"Driver", "P"}, {"PWD", value}, {"UID", "u"}}));
        EXPECT_FALSE(HasConnectionAttribute("Driver=P;PWD=" + ConnectionValue(value), "UID"));
    }
    EXPECT_EQ(ConnectionValue("plain"), "plain");
    EXPECT_TRUE(HasConnectionAttribute("Driver=P; uid = x", "UID"));
}

} // namespace
} // namespace kel
