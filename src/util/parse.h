// Splitting of texts into tokens at any of a set of delimiter characters. Runs of
// delimiters count as one; delimiters at the start and end make no empty tokens.
// A quote character other than 0 protects blanks (space, tab) between a pair of quote
// characters from splitting where they are delimiters; the quote characters stay in
// the tokens. An unpaired quote protects the blanks up to the end of the text.
#pragma once

#include "util/list.h"

#include <memory>
#include <string_view>

namespace kel {

// Returns a new list whose payloads are the tokens of text, each with a terminating
// zero, in order (an empty list when text holds no token); none when memory runs out.
std::unique_ptr<util_list> util_split_list(std::string_view text, std::string_view delimiters,
                                           char quote);

// Splits the zero-terminated text in place and stores pointers to at most maxCount of
// its tokens in tokens; the text after the last stored token is left as it was.
// Returns the number of tokens stored: 0 when text is missing or holds no token, -1 with
// error 10022 when maxCount is below 1 or tokens is missing.
int util_split_array(char* text, char** tokens, std::string_view delimiters, int maxCount,
                     char quote);

} // namespace kel
