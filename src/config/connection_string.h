// ODBC connection strings: attributes "key=value" separated by ";", where a value in
// braces may hold ";" and braces, and "}}" inside braces stands for one "}". The one
// reading of them that the connection and the password masking share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// One attribute of a connection string.
struct ConnectionAttribute {
    std::string_view key;  // trimmed
    std::string value;     // as the driver reads it: outer blanks and braces gone, "}}" made "}"
    size_t valueBegin = 0; // the value as written (from after "=" to the ";" that ends it)
    size_t valueLength = 0;
};

// Returns the attributes of text in order; items without "=" are passed over, and a
// braced value that is never closed runs to the end of the text.
std::vector<ConnectionAttribute> ParseConnectionString(std::string_view text);

// True when text has an attribute named key (any case).
bool HasConnectionAttribute(std::string_view text, std::string_view key);

// Returns value written so that the driver reads it back unchanged: as it is, or in
// braces with every "}" doubled when ';', braces or outer blanks would change it.
std::string ConnectionValue(std::string_view value);

} // namespace kel
