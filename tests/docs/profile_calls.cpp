/*
 * Finds settings-file calls in C++ text without a parser: it blanks what is not code, locates the
 * calls with a regular expression and splits their arguments by counting brackets. ScanSourceText
 * does this for one text; ScanSourceTree runs it over a sorted list of files and joins the
 * results. The scan keeps two copies of equal length, one with comments blanked and one with
 * literal contents blanked as well, so an offset found in the second can be used to read the
 * first. DocumentedKeys brings the table rows of a Markdown document to the same spelling, so that
 * both lists can be compared key by key.
 */
#include "docs/profile_calls.h"

#include "support/temp_dir.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <sstream>

namespace kel::docs {

namespace {

// A text of whitespace alone gives an empty string. The casts matter because std::isspace is
// undefined for negative char values.
std::string Trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return std::string(text.substr(begin, end - begin));
}

std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A key name in one spelling: upper case outside the <placeholder>.
std::string KeyName(std::string text) {
    bool placeholder = false;
    for (char& c : text) {
        // The flag turns on at '<' and off at '>', so File_<item> becomes FILE_<item>. The '>'
        // itself already counts as outside, but toupper leaves it as it is.
        placeholder = (placeholder || c == '<') && c != '>';
        if (!placeholder)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Skips the string or character literal that starts at i; returns the index behind it.
size_t SkipLiteral(std::string_view text, size_t i) {
    const char quote = text[i];
    // A backslash takes the next character with it, so an escaped quote does not end the literal.
    // Without a closing quote the result lies past text.size(), so callers must compare it with
    // the size before they index.
    for (++i; i < text.size() && text[i] != quote; ++i)
        if (text[i] == '\\')
            ++i;
    return i + 1;
}

// The text with every comment replaced by blanks (line breaks kept, so lines still count).
std::string WithoutComments(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size();) {
        // Literals are stepped over first, so that two slashes inside a string do not start a
        // comment.
        if (out[i] == '"' || out[i] == '\'') {
            i = SkipLiteral(out, i);
        } else if (out.compare(i, 2, "//") == 0) {
            for (; i < out.size() && out[i] != '\n'; ++i)
                out[i] = ' ';
        } else if (out.compare(i, 2, "/*") == 0) {
            // The search begins behind the opener, so its star cannot also close the comment. With
            // no closer, find gives npos and min picks size - 2, so end becomes the size and the
            // rest is blanked. The size is at least 2 here, since the opener has just matched.
            const size_t end = std::min(out.find("*/", i + 2), out.size() - 2) + 2;
            for (; i < end; ++i)
                if (out[i] != '\n')
                    out[i] = ' ';
        } else {
            ++i;
        }
    }
    return out;
}

// The text with the inside of every literal blanked, so that a call is only found in code.
std::string WithoutLiteralContents(std::string_view text) {
    std::string out(text);
    for (size_t i = 0; i < out.size();) {
        if (out[i] != '"' && out[i] != '\'') {
            ++i;
            continue;
        }
        // The cap covers an unterminated literal, where SkipLiteral returns an index past the end.
        // The loop leaves the quotes in place: "ab" at index 0 has end 4, and indexes 1 and 2 are
        // blanked.
        const size_t end = std::min(SkipLiteral(out, i), out.size());
        for (size_t k = i + 1; k + 1 < end; ++k)
            out[k] = ' ';
        i = end;
    }
    return out;
}

// The index of the bracket that closes the one at open, or npos.
size_t MatchingClose(std::string_view text, size_t open) {
    // One counter serves all three bracket kinds. open must index an opening bracket: it raises
    // depth to 1, and the first return to 0 is its partner. Brackets inside literals do not count.
    int depth = 0;
    for (size_t i = open; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = SkipLiteral(text, i);
            continue;
        }
        if (c == '(' || c == '[' || c == '{')
            ++depth;
        if ((c == ')' || c == ']' || c == '}') && --depth == 0)
            return i;
        ++i;
    }
    return std::string_view::npos;
}

// The index of the bracket that opens the one at close, or npos.
size_t MatchingOpen(std::string_view text, size_t close) {
    int depth = 0;
    // Walks backwards from close itself; testing i before the decrement ends the loop after index
    // 0 without using a wrapped index.
    for (size_t i = close + 1; i-- > 0;) {
        const char c = text[i];
        if (c == ')' || c == ']' || c == '}')
            ++depth;
        if ((c == '(' || c == '[' || c == '{') && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

// The pieces of text separated by the separator outside brackets and literals.
std::vector<std::string> SplitTopLevel(std::string_view text, char separator) {
    // Only a separator at depth 0 cuts, so f(a, b), c gives the two pieces f(a, b) and c.
    std::vector<std::string> parts;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = SkipLiteral(text, i);
            continue;
        }
        if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == ']' || c == '}')
            --depth;
        else if (c == separator && depth == 0) {
            parts.push_back(Trim(text.substr(start, i - start)));
            start = i + 1;
        }
        ++i;
    }
    // The last piece is added even when empty, so the result has at least one element and a
    // trailing separator yields an empty last piece.
    parts.push_back(Trim(text.substr(start)));
    return parts;
}

// The text of a plain string literal, or nullopt when expression is something else.
std::optional<std::string> Literal(const std::string& expression) {
    // The pattern allows no backslash and no inner quote, so a literal with an escape or with
    // something appended gives nullopt, and the text returned needs no unescaping.
    static const std::regex literal(R"re(^"([^"\\]*)"$)re");
    std::smatch m;
    if (std::regex_match(expression, m, literal))
        return m[1].str();
    return std::nullopt;
}

// Resolves V.F, where V runs through a table declared in the same source
// ("struct { ... F; ... } table[] = { {...}, ... }; for (... V : table)"), to the
// literals in F's place of every row.
std::optional<std::vector<std::string>>
TableKeys(std::string_view source, const std::string& variable, const std::string& field) {
    // The matches below hold iterators into this copy, so it must outlive them.
    const std::string text(source);
    std::smatch loop;
    // The pattern admits no semicolon inside the parentheses, so only a range-based loop matches;
    // the first one over this variable decides the table.
    if (!std::regex_search(text, loop,
                           std::regex(R"(for\s*\([^:;)]*\b)" + variable + R"(\s*:\s*(\w+)\s*\))")))
        return std::nullopt;
    const std::string table = loop[1].str();
    std::smatch declaration;
    if (!std::regex_search(text, declaration,
                           std::regex(R"(\}\s*)" + table + R"(\s*\[\s*\]\s*=\s*\{)")))
        return std::nullopt;
    // The match starts at the brace that closes the struct body and ends at the brace that opens
    // the rows, so both blocks are found from its two ends.
    const size_t bodyClose = static_cast<size_t>(declaration.position(0));
    const size_t bodyOpen = MatchingOpen(text, bodyClose);
    const size_t rowsOpen =
        static_cast<size_t>(declaration.position(0) + declaration.length(0)) - 1;
    const size_t rowsClose = MatchingClose(text, rowsOpen);
    if (bodyOpen == std::string::npos || rowsClose == std::string::npos)
        return std::nullopt;

    // The field's position among the members is also its cell's position in each row. For { const
    // char* key; std::string& value; } the pieces are the two members and an empty one, and key
    // gives place 0.
    std::optional<size_t> place;
    const std::vector<std::string> members =
        SplitTopLevel(std::string_view(text).substr(bodyOpen + 1, bodyClose - bodyOpen - 1), ';');
    const std::regex named(R"(\b)" + field + R"(\s*$)");
    for (size_t i = 0; i < members.size(); ++i)
        if (std::regex_search(members[i], named))
            place = i;
    if (!place)
        return std::nullopt;

    std::vector<std::string> keys;
    for (const std::string& row : SplitTopLevel(
             std::string_view(text).substr(rowsOpen + 1, rowsClose - rowsOpen - 1), ',')) {
        // A comma after the last row leaves an empty piece, which is no row.
        if (row.empty())
            continue;
        if (row.front() != '{' || row.back() != '}')
            return std::nullopt;
        const std::vector<std::string> cells =
            SplitTopLevel(std::string_view(row).substr(1, row.size() - 2), ',');
        const std::optional<std::string> key =
            *place < cells.size() ? Literal(cells[*place]) : std::nullopt;
        // One row without a plain literal in that cell rejects the whole table, so the caller gets
        // a complete list or nothing.
        if (!key)
            return std::nullopt;
        keys.push_back(*key);
    }
    return keys;
}

size_t LineOf(std::string_view text, size_t offset) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

} // namespace

KeyScan ScanSourceText(std::string_view source, std::string_view name) {
    KeyScan scan;
    const std::string text = WithoutComments(source);
    // This holds for the whole text: once the format literal occurs outside comments, each call
    // whose section is not a literal is taken as a numbered group.
    const bool buildsGroupSections = text.find("\"GROUP%d\"") != std::string::npos;
    static const std::regex call(R"(\b(GetProfileString|GetProfileInt|WriteProfileString)\s*\()");
    static const std::regex prefixed(R"re(^"([^"\\]*)"\s*\+)re");
    static const std::regex member(R"(^(\w+)\s*\.\s*(\w+)$)");
    const std::string code = WithoutLiteralContents(text);
    for (auto it = std::sregex_iterator(code.begin(), code.end(), call);
         it != std::sregex_iterator(); ++it) {
        // The match ends with the opening parenthesis, so its last character is where
        // MatchingClose has to start.
        const size_t open = static_cast<size_t>(it->position(0) + it->length(0)) - 1;
        const size_t close = MatchingClose(text, open);
        const std::string where = std::string(name) + ":" + std::to_string(LineOf(text, open));
        if (close == std::string::npos) {
            scan.problems.push_back(where + ": call without its closing parenthesis");
            continue;
        }
        const std::vector<std::string> args =
            SplitTopLevel(std::string_view(text).substr(open + 1, close - open - 1), ',');
        // The section is read from the second argument and the key from the third.
        if (args.size() < 3) {
            scan.problems.push_back(where + ": fewer than three arguments");
            continue;
        }
        std::string section;
        if (const std::optional<std::string> literal = Literal(args[1]))
            section = Upper(*literal);
        else if (buildsGroupSections)
            section = "GROUPn";
        else {
            scan.problems.push_back(where + ": section (" + args[1] + ") is not a text");
            continue;
        }

        std::smatch m;
        // The forms are tried from the most to the least exact: a whole literal, a literal
        // followed by a plus sign, a member such as row.key, then anything else. A member found in
        // no table, or another expression, becomes <channel> in a group section and a problem
        // elsewhere.
        if (const std::optional<std::string> literal = Literal(args[2])) {
            scan.keys.push_back({section, KeyName(*literal)});
        } else if (std::regex_search(args[2], m, prefixed)) {
            scan.keys.push_back({section, KeyName(m[1].str()) + "<item>"});
        } else if (std::regex_match(args[2], m, member)) {
            if (const auto keys = TableKeys(text, m[1].str(), m[2].str())) {
                for (const std::string& key : *keys)
                    scan.keys.push_back({section, KeyName(key)});
            } else if (section == "GROUPn") {
                scan.keys.push_back({section, "<channel>"});
            } else {
                scan.problems.push_back(where + ": key (" + args[2] + ") not found in a table");
            }
        } else if (section == "GROUPn") {
            scan.keys.push_back({section, "<channel>"});
        } else {
            scan.problems.push_back(where + ": key (" + args[2] + ") is not a text");
        }
    }
    return scan;
}

KeyScan ScanSourceTree(const std::filesystem::path& dir) {
    KeyScan all;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const std::filesystem::path& path = entry.path();
        // The platform/profile files are left out below because a declaration matches the call
        // pattern too, and its parameters are no literals.
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h"))
            continue;
        // The definitions of the settings-file functions themselves.
        if (path.parent_path().filename() == "platform" && path.stem() == "profile")
            continue;
        files.push_back(path);
    }
    // Directory iteration has no fixed order; sorting keeps keys and problems in the same order
    // from run to run.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& path : files) {
        KeyScan scan =
            ScanSourceText(test::ReadFile(path.string()), path.lexically_relative(dir).string());
        // Repeats stay: a key read in two files appears twice.
        all.keys.insert(all.keys.end(), scan.keys.begin(), scan.keys.end());
        all.problems.insert(all.problems.end(), scan.problems.begin(), scan.problems.end());
    }
    return all;
}

std::vector<SettingsKey> DocumentedKeys(std::string_view markdown) {
    std::vector<SettingsKey> keys;
    // Both cells need their backticks and a closing bar, so heading and dashed rows without them
    // do not match.
    static const std::regex row(R"(^\|\s*`\[(\w+)\]`\s*\|\s*`([^`]+)`\s*\|)");
    std::istringstream lines{std::string(markdown)};
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // Upper turns GROUPn into GROUPN, which is mapped back to the spelling ScanSourceText
        // uses; otherwise group rows would never equal a scanned key.
        if (std::regex_search(line, m, row))
            keys.push_back({Upper(m[1].str()) == "GROUPN" ? "GROUPn" : Upper(m[1].str()),
                            KeyName(m[2].str())});
    }
    return keys;
}

} // namespace kel::docs
