// The command line of kel_extract.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "archive/mseed_output.h"
#include "plot_output.h"

namespace kel::extract {

enum class OutputFormat { kCsv, kMseed, kPlot, kDayPlot };

struct ExtractOptions {
    // KEY=VALUE words (INI=, ODBC=, USER=, PASSWORD=, DATA=) handed to the settings as
    // the logger reads them.
    std::vector<std::string> settingsWords;
    std::string station;
    std::string channel;
    std::string location;
    std::optional<std::string> network;
    std::optional<double> begin;
    std::optional<double> end;
    std::optional<double> day; // start of a UTC day
    OutputFormat format = OutputFormat::kCsv;
    std::string output; // empty or "-": stdout (CSV and miniSEED)
    MseedOptions mseed;
    PlotOptions plot;
    bool sizeGiven = false;
    bool coverage = false;
    bool help = false;
};

// Parses args (the program name first) into out; returns "" or what is wrong.
std::string ParseExtractOptions(const std::vector<std::string>& args, ExtractOptions& out);

// The usage text.
const char* ExtractUsage();

} // namespace kel::extract
