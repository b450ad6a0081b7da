#include "app/gui/window_placement.h"

#include <algorithm>

#include "util/text.h"

namespace kel {

namespace {

// Left edge that centres a window of width w on monitor (each half truncated).
int CentredLeft(const ScreenRect& monitor, int w) {
    return monitor.left + monitor.width() / 2 - w / 2;
}
int CentredTop(const ScreenRect& monitor, int h) {
    return monitor.top + monitor.height() / 2 - h / 2;
}

// Reads up to values.size() integers "%d,%d,..." from the start of text as scanf would
// (blanks before a number, then a sign and digits; a comma right after each), saturating
// at the int range. Returns how many were read.
size_t ReadInts(std::string_view text, std::span<int> values) {
    size_t at = 0;
    size_t read = 0;
    while (read < values.size()) {
        size_t i = at;
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
            ++i;
        size_t digits = i;
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-'))
            ++digits;
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end == digits)
            break;
        values[read++] = ParseLeadingInt(text.substr(i, end - i));
        if (end >= text.size() || text[end] != ',')
            break;
        at = end + 1;
    }
    return read;
}

} // namespace

WindowPlacement PlaceWindow(std::span<const ScreenRect> monitors, int monitorSetting,
                            std::string_view winPosition, const ScreenRect& window) {
    WindowPlacement placement;
    placement.left = window.left;
    placement.top = window.top;
    const int count = static_cast<int>(std::min<size_t>(monitors.size(), kMaxMonitors));
    placement.monitor = monitorSetting;
    if (monitorSetting < 1 || monitorSetting > count) {
        placement.wrongMonitor = true;
        placement.monitor = std::clamp(monitorSetting, 1, std::max(count, 1));
    }
    if (count == 0)
        return placement;
    const ScreenRect& monitor = monitors[static_cast<size_t>(placement.monitor - 1)];
    const int w = window.width();
    const int h = window.height();

    if (Trim(winPosition).empty()) {
        if (window.left == 0)
            placement.left = CentredLeft(monitor, w);
        if (window.top == 0)
            placement.top = CentredTop(monitor, h);
        return placement;
    }
    // Only left and top count; a text without them is treated as no saved position.
    int saved[4] = {};
    const size_t read = ReadInts(winPosition, saved);
    const int left = saved[0];
    const int top = saved[1];
    if (read < 2 || left < monitor.left || top < monitor.top) {
        placement.left = CentredLeft(monitor, w);
        placement.top = CentredTop(monitor, h);
        return placement;
    }
    placement.left = left;
    placement.top = top;
    return placement;
}

std::vector<int> ParseHeaderSizes(std::string_view hdrSize) {
    std::vector<int> widths;
    if (Trim(hdrSize).empty())
        return widths;
    size_t start = 0;
    for (;;) {
        const size_t comma = hdrSize.find(',', start);
        widths.push_back(ParseLeadingInt(Trim(hdrSize.substr(start, comma - start))));
        if (comma == std::string_view::npos)
            return widths;
        start = comma + 1;
    }
}

std::string HeaderSizesText(std::span<const int> widths) {
    std::string text;
    for (size_t i = 0; i < widths.size(); ++i)
        text += FormatText(i == 0 ? "%d" : ",%d", widths[i]);
    return text;
}

std::string WindowPositionText(const ScreenRect& window) {
    return FormatText("%d,%d,%d,%d", window.left, window.top, window.right, window.bottom);
}

} // namespace kel
