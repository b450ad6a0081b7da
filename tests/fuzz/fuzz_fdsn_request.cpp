// Requests to the web services come from anyone who reaches the status port: any POST body,
// and any query arguments, must be read or refused without reading past them, and what is
// read must be a request the services can plan.
#include "app/fdsnws/fdsn_request.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kel::fdsnws;
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string> known = {"format", "level", "merge", "mergegaps"};
    FdsnRequest request;
    std::string error;
    if (data[0] & 1) {
        error = ParsePostBody(text, known, request);
    } else {
        // "name=value" pairs separated by '&', as the server hands them over decoded.
        QueryArguments arguments;
        std::string_view rest = text;
        while (!rest.empty()) {
            const size_t end = rest.find('&');
            const std::string_view pair = rest.substr(0, end);
            const size_t equals = pair.find('=');
            arguments.emplace_back(std::string(pair.substr(0, equals)),
                                   equals == std::string_view::npos
                                       ? std::string()
                                       : std::string(pair.substr(equals + 1)));
            if (end == std::string_view::npos)
                break;
            rest.remove_prefix(end + 1);
        }
        error = ParseQuery(arguments, known, request);
    }
    if (!error.empty())
        return 0;
    for (const Selection& selection : request.selections) {
        if ((selection.start && !std::isfinite(*selection.start)) ||
            (selection.end && !std::isfinite(*selection.end)))
            std::abort();
        CodesMatch(selection.channel, "BHZ");
        CodesMatch(selection.location, "");
    }
    return 0;
}
