#include "config/connection_text.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(MaskOdbcValue, MasksPasswordAttributesOfConnectionStringsOnly) {
    struct Case {
        const char* odbc;
        const char* shown;
    } cases[] = {
        {"KEL", "KEL"},
        {"Driver=SQLite3;Database=./kel.db", "Driver=SQLite3;Database=./kel.db"},
        {"Driver={PostgreSQL Unicode};Server=127.0.0.1;Uid=kel;Pwd=abc",
         "Driver={PostgreSQL Unicode};Server=127.0.0.1;Uid=kel;Pwd=***"},
        {"DSN=kel;PASSWORD=secret;UID=x", "DSN=kel;PASSWORD=***;UID=x"},
        {"DSN=kel; pwd = {a;b} ;", "DSN=kel; pwd =***;"},
        // Attributes without "=" and empty ones do not hide the key that follows.
        {"DSN=kel;readonly;PWD=secret", "DSN=kel;readonly;PWD=***"},
        {"DSN=kel;;Pwd=secret;", "DSN=kel;;Pwd=***;"},
        // "}}" inside braces is part of the value, as the driver reads it.
        {"DSN=kel;PWD={a}};b};UID=x", "DSN=kel;PWD=***;UID=x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaskOdbcValue(c.odbc), c.shown) << c.odbc;
}

TEST(MaskPasswords, HidesThePasswordAndTheConnectionStringPasswordsInADriverMessage) {
    EXPECT_EQ(MaskPasswords("login failed for kel/s3cret using Pwd={x;y} and x;y",
                            "Driver=P;Pwd={x;y}", "s3cret"),
              "login failed for kel/*** using Pwd=*** and ***");
    EXPECT_EQ(MaskPasswords("no secret here", "KEL", ""), "no secret here");
    // The driver may echo the value as it read it: "}}" made "}".
    EXPECT_EQ(MaskPasswords("bad password a};b", "Driver=P;PWD={a}};b}", ""), "bad password ***");
    // A password of asterisks is masked once, not searched for in its own mask.
    EXPECT_EQ(MaskPasswords("user * failed", "KEL", "*"), "user *** failed");
}

TEST(ConnectionLine, ShowsValuesAndSourcesWithThePasswordAsAsterisks) {
    // Three asterisks for any length, so that the mask does not tell it.
    const DatabaseSettings db{"KEL", "station", "QZV-long-secret", "./DATA", false};
    const SettingSources sources{"KEL.ini", "local ini", "cmd line", "KEL.ini", "KEL.ini"};
    EXPECT_EQ(ConnectionLine(db, sources),
              "ODBC=KEL (KEL.ini) / USER=station (local ini) / PASSWORD=*** (cmd line)");
    EXPECT_EQ(ConnectionSummary(db, sources), "KEL(KEL.ini)/station(local ini)/***(cmd line)");
}

} // namespace
} // namespace kel
