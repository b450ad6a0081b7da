// What the web services read from a request: code patterns with lists and wildcards
// (the empty location as "--"), GET arguments by long and short name, POST bodies of
// options and selection lines, and what each refuses.
#include <gtest/gtest.h>

#include "app/fdsnws/fdsn_request.h"

namespace kel::fdsnws {
namespace {

// A star stands for any run of characters, even none, and a question mark for exactly one, so
// "BH?" refuses "BH". A list matches when one of its patterns does, and lower-case patterns match
// upper-case codes. An empty pattern and "--" both match the empty code alone. "B*Z" on "BZZ"
// needs care: the star has to take the first Z, or a Z would be left over at the end.
TEST(FdsnRequestTest, CodePatternsMatchAsTheServicesDefineThem) {
    const struct {
        const char* patterns;
        const char* code;
        bool matches;
    } kCases[] = {
        {"*", "", true},      {"*", "BHZ", true},       {"BH?", "BHZ", true},
        {"BH?", "BH", false}, {"?HZ", "HHZ", true},     {"B*Z", "BHHZ", true},
        {"B*Z", "BZZ", true}, {"B*Z", "BZN", false},    {"*N", "BHN", true},
        {"bhz", "BHZ", true}, {"BHN,BHZ", "BHZ", true}, {"BHN,BHE", "BHZ", false},
        {"--", "", true},     {"--", "00", false},      {"00,--", "", true},
        {"", "", true},       {"", "00", false},        {"A*C*", "ABCD", true},
        {"**Z", "Z", true},   {"?", "", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(CodesMatch(c.patterns, c.code), c.matches) << c.patterns << " / " << c.code;
}

// Short and long names mix freely, and the case of "Format" and "TRUE" does not matter. "format"
// is accepted only because the caller lists it as an extra name; its value is then read through
// Other.
TEST(FdsnRequestTest, QueryArgumentsFillTheSelectionAndOptions) {
    FdsnRequest r;
    ASSERT_EQ(ParseQuery({{"net", "XX"},
                          {"station", "ABC"},
                          {"loc", "--"},
                          {"cha", "BH?"},
                          {"start", "2017-07-27T14:00:00.5"},
                          {"endtime", "2017-07-27T14:01:00Z"},
                          {"quality", "D"},
                          {"minimumlength", "2.5"},
                          {"longestonly", "TRUE"},
                          {"nodata", "404"},
                          {"Format", "miniseed"}},
                         {"format"}, r),
              "");
    ASSERT_EQ(r.selections.size(), 1u);
    const Selection& s = r.selections[0];
    EXPECT_EQ(s.network, "XX");
    EXPECT_EQ(s.station, "ABC");
    EXPECT_EQ(s.location, "--");
    EXPECT_EQ(s.channel, "BH?");
    // A time without a zone is UTC, just like one ending in Z: 14:00:00.5 gives 1501164000.5, and
    // the end at 14:01:00Z is 59.5 seconds later.
    EXPECT_DOUBLE_EQ(*s.start, 1501164000.5);
    EXPECT_DOUBLE_EQ(*s.end, 1501164060);
    EXPECT_EQ(r.quality, 'D');
    EXPECT_DOUBLE_EQ(r.minimumLength, 2.5);
    EXPECT_TRUE(r.longestOnly);
    EXPECT_EQ(r.noData, 404);
    EXPECT_EQ(r.Other("format"), "miniseed");
}

// Lines may end in CR LF or LF, blank lines are skipped, and spaces around the equals sign are
// dropped. Fields of a selection line are parted by any run of spaces or tabs, so the second line
// still gives six.
TEST(FdsnRequestTest, PostBodyTakesOptionsAndOneSelectionPerLine) {
    FdsnRequest r;
    ASSERT_EQ(ParsePostBody("quality=B\r\nlevel = channel\n\n"
                            "XX ABC 00 BHZ 2017-07-27T14:00:00 2017-07-27T14:01:00\r\n"
                            "XY\tDEF  -- *  2017-07-27T14:00:00Z   2017-07-27T14:00:10\n",
                            {"level"}, r),
              "");
    ASSERT_EQ(r.selections.size(), 2u);
    EXPECT_EQ(r.Other("level"), "channel");
    EXPECT_EQ(r.selections[0].channel, "BHZ");
    EXPECT_EQ(r.selections[1].network, "XY");
    EXPECT_EQ(r.selections[1].location, "--");
    EXPECT_EQ(r.selections[1].channel, "*");
    EXPECT_DOUBLE_EQ(*r.selections[1].end - *r.selections[1].start, 10);
}

// Each case gives either arguments or a body, and the parser's returned text must equal the reason
// exactly. Equal start and end times are refused, since the end has to be later. A bad argument is
// quoted under the name the client used, such as "sta", while a bad time in a selection line is
// reported as "endtime".
TEST(FdsnRequestTest, MalformedRequestsAreRefusedWithTheReason) {
    const struct {
        QueryArguments arguments;
        const char* body; // a POST body instead, when not null
        const char* reason;
    } kCases[] = {
        {{{"colour", "red"}}, nullptr, "unknown parameter colour"},
        {{{"starttime", "yesterday"}}, nullptr, "starttime=yesterday is not an ISO time"},
        {{{"sta", "A;B"}}, nullptr, "sta=A;B is no list of codes"},
        {{{"quality", "X"}}, nullptr, "quality must be one of D, R, Q, M, B"},
        {{{"minimumlength", "-1"}}, nullptr, "minimumlength must be a number of seconds"},
        {{{"minimumlength", "1s"}}, nullptr, "minimumlength must be a number of seconds"},
        {{{"longestonly", "yes"}}, nullptr, "longestonly must be true or false"},
        {{{"nodata", "500"}}, nullptr, "nodata must be 204 or 404"},
        {{{"start", "2017-07-27T14:00:00"}, {"end", "2017-07-27T14:00:00"}},
         nullptr,
         "the end time is not after the start time"},
        {{}, "", "the request names no channel"},
        {{}, "quality=B\n", "the request names no channel"},
        {{},
         "XX ABC 00 BHZ 2017-07-27T14:00:00\n",
         "\"XX ABC 00 BHZ 2017-07-27T14:00:00\" is not NET STA LOC CHA START END"},
        {{}, "XX ABC 00 BHZ 2017-07-27T14:00:00 soon\n", "endtime=soon is not an ISO time"},
        {{}, "format=text\nXX ABC 00 BHZ 2017-07-27 2017-07-28\n", "unknown parameter format"},
    };
    for (const auto& c : kCases) {
        // A new request for each case, so that nothing read before a refusal carries over to the
        // next.
        FdsnRequest r;
        // The choice goes by null and not by empty: the body "" is still parsed as a POST and
        // refused for naming no channel. No extra names are passed, which is why "format" is
        // unknown here.
        const std::string reason =
            c.body ? ParsePostBody(c.body, {}, r) : ParseQuery(c.arguments, {}, r);
        // front() is reached only for cases without a body, and each of those has at least one
        // argument.
        EXPECT_EQ(reason, c.reason) << (c.body ? c.body : c.arguments.front().first);
    }
}

} // namespace
} // namespace kel::fdsnws
