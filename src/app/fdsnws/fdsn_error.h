// The plain-text error document of the FDSN web services.
#pragma once

#include <string>
#include <string_view>

namespace kel::fdsnws {

// Returns the document for status with detail, the request's path and query, the
// time it came in (seconds since 1970) and the service version.
std::string ErrorDocument(int status, std::string_view detail, std::string_view request,
                          double submitted, std::string_view version);

} // namespace kel::fdsnws
