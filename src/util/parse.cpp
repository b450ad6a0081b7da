/*
 * Both splitters share one scanner, which reports each token as a half-open range of positions and
 * stops when its callback returns false. The list splitter copies each range into a new list,
 * while the array splitter cuts the caller's text in place and hands out pointers into it. Those
 * pointers are therefore valid only as long as that text.
 */
#include "util/parse.h"

#include "util/last_error.h"

#include <cstring>
#include <new>
#include <string>

namespace kel {
namespace {

// Calls emit(begin, end) for every token in order until it returns false.
template <typename Emit>
void ForEachToken(std::string_view text, std::string_view delimiters, char quote, Emit&& emit) {
    bool quoted = false;
    // npos means that no token is open; this is how runs of delimiters and leading ones yield
    // nothing.
    size_t begin = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0 && c == quote)
            quoted = !quoted;
        // Only blanks are protected: with blank and comma as delimiters and a double quote as
        // quote, "a b,c" splits at the comma but not at the blank.
        const bool protectedBlank = quoted && (c == ' ' || c == '\t');
        const bool delimiter = !protectedBlank && delimiters.find(c) != std::string_view::npos;
        if (delimiter) {
            if (begin != std::string_view::npos && !emit(begin, i))
                return;
            begin = std::string_view::npos;
        } else if (begin == std::string_view::npos) {
            begin = i;
        }
    }
    // The last token has no delimiter behind it, so it is reported here with the text's end.
    if (begin != std::string_view::npos)
        emit(begin, text.size());
}

} // namespace

std::unique_ptr<util_list> util_split_list(std::string_view text, std::string_view delimiters,
                                           char quote) {
    std::unique_ptr<util_list> list = util_list_create();
    if (list == nullptr)
        return nullptr;
    // Stays true when there is no token, so that an empty text gives an empty list and not null.
    bool stored = true;
    std::string token;
    ForEachToken(text, delimiters, quote, [&](size_t begin, size_t end) {
        try {
            token.assign(text.substr(begin, end - begin));
        } catch (const std::bad_alloc&) {
            // Running out of memory ends the scan and becomes the null result below; the partly
            // filled list is freed.
            stored = false;
            return false;
        }
        // The payload carries the terminating zero so that it can be used as a C text.
        stored =
            util_list_append(list.get(), token.c_str(), static_cast<int32_t>(token.size() + 1));
        return stored;
    });
    if (!stored)
        return nullptr;
    return list;
}

int util_split_array(char* text, char** tokens, std::string_view delimiters, int maxCount,
                     char quote) {
    if (tokens == nullptr || maxCount < 1) {
        util_set_last_error(kUtilInvalidArgument);
        return -1;
    }
    if (text == nullptr)
        return 0;
    const std::string_view view(text, std::strlen(text));
    int stored = 0;
    ForEachToken(view, delimiters, quote, [&](size_t begin, size_t end) {
        tokens[stored++] = text + begin;
        // The scanner has already read this delimiter, so overwriting it does not disturb the
        // scan. A token at the text's end already has its zero.
        if (end < view.size())
            text[end] = '\0';
        return stored < maxCount;
    });
    return stored;
}

} // namespace kel
