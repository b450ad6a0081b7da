#include "util/printable_text.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kel {
namespace {

using namespace std::literals;

struct PrintableCase {
    std::string_view text;
    size_t maxLength;
    std::string_view expected;
};

class PrintableTextTest : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTextTest, EscapesEveryByteOutsidePrintableAscii) {
    EXPECT_EQ(PrintableText(GetParam().text, GetParam().maxLength), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableTextTest,
    ::testing::Values(
        // Printable ASCII passes as it is, backslash and both ends of the range included.
        PrintableCase{" ~ABC.xyz:\\x1b", std::string::npos, " ~ABC.xyz:\\x1b"},
        PrintableCase{"", std::string::npos, ""},
        // Line ends, a terminal's escape sequence, bell, tab, DEL, NUL and 0xFF.
        PrintableCase{"A\r\nB"sv, std::string::npos, "A\\x0d\\x0aB"},
        PrintableCase{"\x1b]0;title\a\x1b[31m"sv, std::string::npos, "\\x1b]0;title\\x07\\x1b[31m"},
        PrintableCase{"\t\x7f\x00\xff"sv, std::string::npos, "\\x09\\x7f\\x00\\xff"},
        // UTF-8 is escaped byte by byte: a C1 control or a direction override is valid
        // UTF-8 as well.
        PrintableCase{"ж\xc2\x9b"sv, std::string::npos, "\\xd0\\xb6\\xc2\\x9b"},
        // A cut keeps whole escapes.
        PrintableCase{"ab\x1b"sv, 5, "ab"}, PrintableCase{"ab\x1b"sv, 6, "ab\\x1b"},
        PrintableCase{"abcdef", 3, "abc"}, PrintableCase{"\x1b"sv, 0, ""}));

} // namespace
} // namespace kel
