#include "acquire/status_texts.h"

#include "util/text.h"
#include "util/timefunc.h"

namespace kel {

std::string RowTimeText(double tbegin) {
    return util_dttostr(tbegin, 0);
}

std::string RowRateText(double sps, double spsDb) {
    if (sps == spsDb)
        return FormatText("%.1f", sps);
    return FormatText("%.1f(%.1f)", sps, spsDb);
}

std::string FileCellText(std::string_view path, std::string_view dataDir, bool isDiskLoop) {
    std::string text = SlashesForward(path);
    const std::string dir = SlashesForward(dataDir);
    if (!dir.empty() && StartsWithIgnoreCase(text, dir)) {
        text.erase(0, dir.size());
        if (!text.empty() && text.front() == '/')
            text.erase(0, 1);
    }
    // Cuts through the first slash left: with dataDir "/data", "/data/ABC/x.dat" becomes
    // "ABC/x.dat" above and "x.dat" here. A name without a slash stays whole.
    if (const size_t slash = text.find('/'); slash != std::string::npos)
        text.erase(0, slash + 1);
    if (isDiskLoop)
        text += " (DL)";
    return text;
}

std::string_view LocationText(std::string_view lcode) {
    return lcode == "??" ? std::string_view() : lcode;
}

bool IsErrorText(std::string_view text) {
    return StartsWithIgnoreCase(text, "ERROR") || text.starts_with("Couldn't") ||
           text.starts_with("TIMEOUT:") || text.starts_with("Connection closed (server:") ||
           text.find("Not found requested") != std::string_view::npos;
}

bool IsStaleData(double dataEnd, double now, int flashSeconds) {
    return dataEnd > 0 && flashSeconds > 0 && now - dataEnd > 2.0 * flashSeconds;
}

} // namespace kel
