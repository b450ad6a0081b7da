// What an FDSN web service request asks for: the channel selections (codes with the
// * and ? wildcards, comma lists, a time window) and the options of the query, from the
// arguments of a GET or the lines of a POST body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel::fdsnws {

using QueryArguments = std::vector<std::pair<std::string, std::string>>;

// One selection: each code a comma list of patterns ("" in location: none; "*": any).
struct Selection {
    std::string network = "*";
    std::string station = "*";
    std::string location = "*";
    std::string channel = "*";
    std::optional<double> start; // seconds since 1970
    std::optional<double> end;
};

struct FdsnRequest {
    std::vector<Selection> selections;
    char quality = 'B';
    double minimumLength = 0;
    bool longestOnly = false;
    int noData = 204;
    // format, level, merge, mergegaps, ...: parameters the services read themselves.
    QueryArguments others;

    // Returns the value of the parameter name among others; fallback when absent.
    std::string Other(std::string_view name, std::string_view fallback = "") const;
};

// Returns whether code matches one pattern of the comma list patterns (ignoring case;
// "--" in a pattern stands for the empty code).
bool CodesMatch(std::string_view patterns, std::string_view code);

// Fills request from the arguments of a GET (long and short names); known lists the
// service's own extra parameters. Returns "" or what is wrong, for a 400 answer.
std::string ParseQuery(const QueryArguments& arguments, const std::vector<std::string>& known,
                       FdsnRequest& request);

// Fills request from a POST body: "name=value" lines, then one "NET STA LOC CHA START
// END" line per selection. Returns "" or what is wrong, for a 400 answer.
std::string ParsePostBody(std::string_view body, const std::vector<std::string>& known,
                          FdsnRequest& request);

} // namespace kel::fdsnws
