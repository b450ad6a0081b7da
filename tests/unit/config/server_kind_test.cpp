/*
 * Runs a table of type texts through ParseServerKind: letter case is ignored and longer words such
 * as "SeedLink3" still count as seed, while liss and isi must match whole, so "lissx" and "isi "
 * with its blank give kUnknown.
 */
#include "config/server_kind.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(ServerKind, ParsedFromTheTypeText) {
    const struct {
        const char* text;
        ServerKind kind;
    } cases[] = {
        {"seed", ServerKind::kSeed},      {"SEEDLINK", ServerKind::kSeed},
        {"SeedLink3", ServerKind::kSeed}, {"liss", ServerKind::kLiss},
        {"LISS", ServerKind::kLiss},      {"isi", ServerKind::kIsi},
        {"Isi", ServerKind::kIsi},        {"xfer", ServerKind::kXfer},
        {"XFER", ServerKind::kXfer},      {"", ServerKind::kUnknown},
        {"see", ServerKind::kUnknown},    {"lissx", ServerKind::kUnknown},
        {"isi ", ServerKind::kUnknown},   {"xseed", ServerKind::kUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseServerKind(c.text), c.kind) << '"' << c.text << '"';
}

} // namespace
} // namespace kel
