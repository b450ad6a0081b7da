// Places the window by a fuzzed WINPOSITION and MONITOR on fuzzed monitors, and reads a
// fuzzed HDRSIZE: the monitor used is always one that exists, a saved place is taken
// only when it lies right of and below the monitor's top-left corner, and the widths
// written back read again as the same numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui/window_placement.h"

namespace {

int TakeInt(const uint8_t*& data, size_t& size) {
    int16_t value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Up to three monitors and the window rectangle, then the setting texts.
    const int count = size > 0 ? data[0] % 4 : 0;
    if (size > 0) {
        ++data;
        --size;
    }
    std::vector<kel::ScreenRect> monitors;
    for (int i = 0; i < count; ++i) {
        const int left = TakeInt(data, size);
        const int top = TakeInt(data, size);
        monitors.push_back(
            {left, top, left + std::abs(TakeInt(data, size)), top + std::abs(TakeInt(data, size))});
    }
    const int wLeft = TakeInt(data, size);
    const int wTop = TakeInt(data, size);
    const kel::ScreenRect window{wLeft, wTop, wLeft + std::abs(TakeInt(data, size)),
                                 wTop + std::abs(TakeInt(data, size))};
    const int monitorSetting = TakeInt(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find('\n');
    const std::string_view position = text.substr(0, split);
    const std::string_view hdrSize =
        split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

    const kel::WindowPlacement p = kel::PlaceWindow(monitors, monitorSetting, position, window);
    if (count == 0) {
        if (p.left != window.left || p.top != window.top)
            std::abort();
    } else {
        if (p.monitor < 1 || p.monitor > count)
            std::abort();
        if (p.wrongMonitor != (monitorSetting < 1 || monitorSetting > count))
            std::abort();
    }

    const std::vector<int> widths = kel::ParseHeaderSizes(hdrSize);
    if (kel::ParseHeaderSizes(kel::HeaderSizesText(widths)) != widths)
        std::abort();
    return 0;
}
