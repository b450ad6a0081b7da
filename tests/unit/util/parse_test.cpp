/*
 * Runs one table of cases through both splitters. util_split_array cuts the caller's buffer and
 * hands out pointers into it, while util_split_list leaves the text alone and returns copies. Both
 * must give the same tokens, so a new case in the table covers both.
 */
#include "util/parse.h"

#include "util/last_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kel {
namespace {

using Tokens = std::vector<std::string>;

constexpr const char* kStreamDelimiters = ".,:;/\\";

struct SplitCase {
    const char* text;
    const char* delimiters;
    // Blanks between a pair of these do not split; 0 turns the protection off.
    char quote;
    Tokens tokens;
};

// Empty tokens are dropped, so leading, trailing and doubled delimiters leave nothing behind.
// Quote characters stay part of the token, and an open quote protects blanks to the end.
const SplitCase kCases[] = {
    {"II.BFO.00", kStreamDelimiters, 0, {"II", "BFO", "00"}},
    {"ii:bfo;00/bhz\\x,y", kStreamDelimiters, 0, {"ii", "bfo", "00", "bhz", "x", "y"}},
    {"abc.bhz+abc.hhz.10", "+", 0, {"abc.bhz", "abc.hhz.10"}},
    {"", kStreamDelimiters, 0, {}},
    {"..//", kStreamDelimiters, 0, {}},
    {"..II..BFO.", kStreamDelimiters, 0, {"II", "BFO"}},
    {"say \"hello big world\" now", " ", '"', {"say", "\"hello big world\"", "now"}},
    {"say \"hello world\" now", " ", 0, {"say", "\"hello", "world\"", "now"}},
    // Only blanks are protected; other delimiters inside quotes still split.
    {"'a b,c' d", " ,", '\'', {"'a b", "c'", "d"}},
    {"x 'open quote to the end", " ", '\'', {"x", "'open quote to the end"}},
};

TEST(SplitArray, SplitsInPlace) {
    for (const SplitCase& c : kCases) {
        SCOPED_TRACE(c.text);
        // A fresh writable copy, because splitting changes the text.
        std::string text = c.text;
        std::vector<char*> tokens(16, nullptr);
        const int count = util_split_array(text.data(), tokens.data(), c.delimiters, 16, c.quote);
        ASSERT_EQ(count, static_cast<int>(c.tokens.size()));
        Tokens got(tokens.begin(), tokens.begin() + count);
        EXPECT_EQ(got, c.tokens);
        // Each token must lie inside the buffer that was passed in.
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE(tokens[i] >= text.data() && tokens[i] < text.data() + text.size());
    }
}

TEST(SplitArray, StoresAtMostTheMaximumCount) {
    char text[] = "a.b.c.d";
    char* tokens[3] = {};
    EXPECT_EQ(util_split_array(text, tokens, kStreamDelimiters, 3, 0), 3);
    EXPECT_STREQ(tokens[0], "a");
    EXPECT_STREQ(tokens[1], "b");
    EXPECT_STREQ(tokens[2], "c");
    // After three tokens the scan stops, and the rest at index 6 is left as it was.
    EXPECT_STREQ(text + 6, "d");
}

TEST(SplitArray, RejectsAMaximumBelowOne) {
    char text[] = "a.b";
    char* tokens[1] = {};
    util_set_last_error(0);
    EXPECT_EQ(util_split_array(text, tokens, kStreamDelimiters, 0, 0), -1);
    EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
    util_set_last_error(0);
    EXPECT_EQ(util_split_array(text, nullptr, kStreamDelimiters, 1, 0), -1);
    EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
    // The refused calls must not have cut the text.
    EXPECT_STREQ(text, "a.b");
    // A null text is no error and simply has no tokens.
    EXPECT_EQ(util_split_array(nullptr, tokens, kStreamDelimiters, 1, 0), 0);
}

TEST(SplitList, HandsOutZeroTerminatedCopies) {
    for (const SplitCase& c : kCases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        std::unique_ptr<util_list> list = util_split_list(text, c.delimiters, c.quote);
        ASSERT_NE(list, nullptr);
        Tokens got;
        for (util_list_node* n = util_list_first(list.get()); n != nullptr; n = util_list_next(n)) {
            // Checked first because back() on an empty payload is undefined.
            ASSERT_GE(n->length, 1);
            EXPECT_EQ(n->payload.back(), '\0');
            got.emplace_back(reinterpret_cast<const char*>(n->payload.data()));
            // The length includes the NUL, so "II" is stored with length 3. The string built above
            // stops at the first NUL, which proves there is none earlier.
            EXPECT_EQ(got.back().size() + 1, static_cast<size_t>(n->length));
        }
        EXPECT_EQ(got, c.tokens);
        EXPECT_EQ(list->count, static_cast<int32_t>(c.tokens.size()));
        EXPECT_EQ(text, c.text);
    }
}

} // namespace
} // namespace kel
