// PNG plots of a window, drawn without a display: a trace plot (UTC time axis, value
// axis, title, gaps left empty) and a day plot of 24 hour lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/channel_window.h"

namespace kel::extract {

// Drawing text needs a Qt application object: this holds one while it lives, on the
// offscreen platform unless QT_QPA_PLATFORM names another. Create it before a plot.
class PlotApplication {
public:
    PlotApplication();
    ~PlotApplication();
    PlotApplication(const PlotApplication&) = delete;
    PlotApplication& operator=(const PlotApplication&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct PlotOptions {
    int width = 1200;
    int height = 400;
};

// Draws runs of id over [from, to) and saves the PNG at path; returns "" or why not.
std::string WriteTracePlot(const std::string& path, const ChannelId& id,
                           const std::vector<TraceRun>& runs, double from, double to,
                           const PlotOptions& options);

// Draws the UTC day that begins at dayStart, one line per hour, and saves the PNG at
// path; returns "" or why not.
std::string WriteDayPlot(const std::string& path, const ChannelId& id,
                         const std::vector<TraceRun>& runs, double dayStart,
                         const PlotOptions& options);

} // namespace kel::extract
