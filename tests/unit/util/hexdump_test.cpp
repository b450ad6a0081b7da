/*
 * Captures what util_hex_rows writes in a memory stream and compares the whole text: offset, hex
 * bytes, padding and characters, for inputs of 0, 3, 16 and 17 bytes.
 */
#include "util/hexdump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kel {
namespace {

// Returns what util_hex_rows writes for bytes.
std::string Dump(const std::vector<uint8_t>& bytes) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    EXPECT_NE(out, nullptr);
    util_hex_rows(out, bytes.data(), bytes.size());
    // open_memstream guarantees data and size only after a flush or close, so the stream is closed
    // before they are read. The buffer outlives the stream and must be freed here.
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// A missing byte leaves a separator and two digits blank: 3 bytes leave 13 groups, or 39 blanks,
// which keeps the bar in its column.
std::string Blanks(int groups) {
    return std::string(3 * static_cast<size_t>(groups), ' ');
}

TEST(HexRows, WritesOffsetBytesAndCharacters) {
    std::vector<uint8_t> row16;
    for (char c : std::string("0123456789 ~abc\x7f"))
        row16.push_back(static_cast<uint8_t>(c));
    std::vector<uint8_t> row17 = row16;
    row17.push_back(0x80);

    const std::string full = "00000000 30 31 32 33 34 35 36 37 38 39 20 7e 61 62 63 7f"
                             " | 0123456789 ~abc.\n";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string expected;
    } cases[] = {
        {"partial row", {0x41, 0x42, 0x0A}, "00000000 41 42 0a" + Blanks(13) + " | AB.\n"},
        {"one full row", row16, full},
        {"full row and one byte", row17, full + "00000010 80" + Blanks(15) + " | .\n"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dump(c.bytes), c.expected) << c.name;
}

} // namespace
} // namespace kel
