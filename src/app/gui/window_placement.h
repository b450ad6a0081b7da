// Where the main window goes at start and what it saves at shutdown, as plain functions of
// screen rectangles and settings texts, so that they hold without real monitors.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// A rectangle in screen coordinates; right and bottom lie just outside it.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// The monitor table keeps at most this many monitors.
inline constexpr int kMaxMonitors = 72;

struct WindowPlacement {
    // The monitor used, numbered from 1.
    int monitor = 1;
    // Set when the MONITOR setting was outside 1..monitor count (and was clamped).
    bool wrongMonitor = false;
    // The window's new left and top edges; its size stays.
    int left = 0;
    int top = 0;
};

// Returns the placement of window (its current rectangle) on monitors (in the order the
// system lists them, at most kMaxMonitors count) for the MONITOR setting monitorSetting
// and the WINPOSITION text winPosition ("left,top,right,bottom" or empty). An empty text
// centres each edge that is 0 on the monitor and keeps the other; a saved left or top
// off the monitor to the left or above centres the window in both directions. Without
// any monitor the window keeps its place.
WindowPlacement PlaceWindow(std::span<const ScreenRect> monitors, int monitorSetting,
                            std::string_view winPosition, const ScreenRect& window);

// Returns the column widths of an HDRSIZE text: its comma-separated numbers in order
// (a word that is no number counts as 0, as a leading-integer parse gives).
std::vector<int> ParseHeaderSizes(std::string_view hdrSize);

// Returns the HDRSIZE text of widths: "%d" for the first, ",%d" for each further one.
std::string HeaderSizesText(std::span<const int> widths);

// Returns the WINPOSITION text of window: "%d,%d,%d,%d" of left, top, right, bottom.
std::string WindowPositionText(const ScreenRect& window);

} // namespace kel
