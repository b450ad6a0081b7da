/*
 * Parses the arguments of a GET or the lines of a POST body into an FdsnRequest, and matches codes
 * against its patterns. Both parsers send their values through SetParameter, so names and value
 * checks are the same for either method. A GET yields exactly one selection, a POST one per
 * six-word line. Errors travel as text: an empty string means success, and the first error ends
 * the parsing.
 */
#include "app/fdsnws/fdsn_request.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "archive/time_text.h"
#include "util/text.h"

namespace kel::fdsnws {

namespace {

// Matches without recursion by remembering the last "*" and retrying from there with one more
// character given to it. "B*Z" against "BHZ": B matches, the star first takes nothing, Z fails
// against H, so the star takes H and Z then matches the last character.
bool GlobMatch(std::string_view pattern, std::string_view code) {
    size_t p = 0, c = 0, star = std::string_view::npos, mark = 0;
    while (c < code.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || std::toupper(static_cast<unsigned char>(pattern[p])) ==
                                      std::toupper(static_cast<unsigned char>(code[c])))) {
            ++p;
            ++c;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = c;
        } else if (star != std::string_view::npos) {
            // Only the latest star needs retrying: an earlier one taking more characters could not
            // make a match that this one misses.
            p = star + 1;
            c = ++mark;
        } else {
            return false;
        }
    }
    // The code is used up, so what is left of the pattern may only be stars. This is also how "*"
    // matches the empty code.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// A code pattern holds letters, digits, the wildcards and "-" (for "--").
bool ValidPatterns(std::string_view patterns) {
    for (char c : patterns)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '*' && c != '?' && c != ',' &&
            c != '-')
            return false;
    // An empty value passes too: "location=" selects channels without a location code.
    return true;
}

bool ParseBool(std::string_view text, bool& out) {
    if (EqualsIgnoreCase(text, "true")) {
        out = true;
        return true;
    }
    if (EqualsIgnoreCase(text, "false")) {
        out = false;
        return true;
    }
    return false;
}

std::string ParseTimeValue(std::string_view name, std::string_view value,
                           std::optional<double>& out) {
    out = extract::ParseTime(value);
    return out ? ""
               : FormatText("%.*s=%.*s is not an ISO time", static_cast<int>(name.size()),
                            name.data(), static_cast<int>(value.size()), value.data());
}

// Sets one parameter of request or of selection; "" or what is wrong.
std::string SetParameter(std::string_view name, std::string_view value,
                         const std::vector<std::string>& known, FdsnRequest& request,
                         Selection& selection) {
    auto is = [&](const char* a, const char* b = nullptr) {
        return EqualsIgnoreCase(name, a) || (b && EqualsIgnoreCase(name, b));
    };
    auto codes = [&](std::string& field) {
        if (!ValidPatterns(value))
            return FormatText("%.*s=%.*s is no list of codes", static_cast<int>(name.size()),
                              name.data(), static_cast<int>(value.size()), value.data());
        field = value;
        return std::string();
    };
    if (is("network", "net"))
        return codes(selection.network);
    if (is("station", "sta"))
        return codes(selection.station);
    if (is("location", "loc"))
        return codes(selection.location);
    if (is("channel", "cha"))
        return codes(selection.channel);
    if (is("starttime", "start"))
        return ParseTimeValue(name, value, selection.start);
    if (is("endtime", "end"))
        return ParseTimeValue(name, value, selection.end);
    if (is("quality")) {
        if (value.size() != 1 || std::string_view("DRQMB").find(value[0]) == std::string_view::npos)
            return "quality must be one of D, R, Q, M, B";
        request.quality = value[0];
        return "";
    }
    if (is("minimumlength")) {
        // from_chars stops at the first character it cannot use, so the end is compared to refuse
        // "10s". It also accepts "inf" and "nan", hence the test for a finite number.
        const auto [end, ec] =
            std::from_chars(value.data(), value.data() + value.size(), request.minimumLength);
        if (ec != std::errc() || end != value.data() + value.size() ||
            !std::isfinite(request.minimumLength) || request.minimumLength < 0)
            return "minimumlength must be a number of seconds";
        return "";
    }
    if (is("longestonly"))
        return ParseBool(value, request.longestOnly) ? "" : "longestonly must be true or false";
    if (is("nodata")) {
        if (value != "204" && value != "404")
            return "nodata must be 204 or 404";
        request.noData = value == "204" ? 204 : 404;
        return "";
    }
    // Stored under the service's own spelling of the name, with the value left unchecked for the
    // service to judge.
    for (const std::string& k : known)
        if (EqualsIgnoreCase(name, k)) {
            request.others.emplace_back(k, std::string(value));
            return "";
        }
    return FormatText("unknown parameter %.*s", static_cast<int>(name.size()), name.data());
}

std::string CheckWindow(const Selection& s) {
    // A window open at one side passes here; a service that needs both times checks for them
    // itself. Equal times are refused, as the window would be empty.
    if (s.start && s.end && *s.end <= *s.start)
        return "the end time is not after the start time";
    return "";
}

} // namespace

// When a parameter was given more than once, the first value is returned.
std::string FdsnRequest::Other(std::string_view name, std::string_view fallback) const {
    for (const auto& [k, v] : others)
        if (EqualsIgnoreCase(k, name))
            return v;
    return std::string(fallback);
}

bool CodesMatch(std::string_view patterns, std::string_view code) {
    // Tries the patterns from left to right: "BH?,LHZ" against "LHZ" fails on the first and
    // matches on the second. The test for the last comma comes after the match, so an empty list
    // still gets one round and matches the empty code.
    for (std::string_view rest = patterns;;) {
        const size_t comma = rest.find(',');
        std::string_view one = rest.substr(0, comma);
        if (one == "--")
            one = "";
        if (GlobMatch(one, code))
            return true;
        if (comma == std::string_view::npos)
            return false;
        rest.remove_prefix(comma + 1);
    }
}

std::string ParseQuery(const QueryArguments& arguments, const std::vector<std::string>& known,
                       FdsnRequest& request) {
    Selection selection;
    for (const auto& [name, value] : arguments)
        if (std::string error = SetParameter(name, value, known, request, selection);
            !error.empty())
            return error;
    // Replaces the selections only once every argument was accepted.
    request.selections = {selection};
    return CheckWindow(selection);
}

std::string ParsePostBody(std::string_view body, const std::vector<std::string>& known,
                          FdsnRequest& request) {
    request.selections.clear();
    for (std::string_view rest = body; !rest.empty();) {
        const size_t feed = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, feed));
        rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
        if (line.empty())
            continue;
        if (const size_t equals = line.find('='); equals != std::string_view::npos) {
            // Codes and times given as "name=value" lines are checked and then dropped with this
            // object; only the options stored in request itself last. Selections come from the
            // six-word lines alone.
            Selection ignored;
            if (std::string error =
                    SetParameter(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), known,
                                 request, ignored);
                !error.empty())
                return error;
            continue;
        }
        std::vector<std::string_view> words;
        for (size_t at = line.find_first_not_of(" \t"); at != std::string_view::npos;) {
            const size_t stop = line.find_first_of(" \t", at);
            // For the last word stop is npos: the length then runs to the end of the line, and the
            // next search from npos finds nothing, which ends the loop.
            words.push_back(line.substr(at, stop - at));
            at = line.find_first_not_of(" \t", stop);
        }
        if (words.size() != 6)
            return FormatText("\"%.*s\" is not NET STA LOC CHA START END",
                              static_cast<int>(line.size()), line.data());
        Selection s;
        const char* names[] = {"network", "station", "location", "channel", "starttime", "endtime"};
        // The six words go through the same checks as named parameters. The list of extra names
        // can be empty because these six are recognised before it is consulted.
        for (size_t i = 0; i < 6; ++i)
            if (std::string error = SetParameter(names[i], words[i], {}, request, s);
                !error.empty())
                return error;
        if (std::string error = CheckWindow(s); !error.empty())
            return error;
        request.selections.push_back(s);
    }
    return request.selections.empty() ? "the request names no channel" : "";
}

} // namespace kel::fdsnws
