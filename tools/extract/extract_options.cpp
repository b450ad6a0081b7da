/*
 * Turns the command line into ExtractOptions in two stages. A loop first reads the words one by
 * one, a repeated option replacing its earlier value. Checks that involve several options, and
 * defaults that depend on them, follow after the loop, so the order of the options does not
 * matter. An empty string means success; any other result is the message to show.
 */
#include "extract_options.h"

#include <cstdio>

#include "archive/time_text.h"
#include "util/text.h"

namespace kel::extract {

const char* ExtractUsage() {
    return "usage: kel_extract [INI=file | ODBC=value [USER=u] [PASSWORD=p] DATA=dir]\n"
           "         --station STA --channel CHAN [--location LC] [--network NET]\n"
           "         (--begin TIME --end TIME | --day YYYY-MM-DD)\n"
           "         [--format csv|mseed|mseed3|plot|dayplot] [--output FILE]\n"
           "         [--record-length 512|4096] [--encoding steim2|float32] [--size WxH]\n"
           "       kel_extract ... --coverage [--station STA --channel CHAN] (--day D | "
           "--begin T --end T)\n"
           "TIME: YYYY-MM-DD[THH:MM[:SS[.ffff]]][Z] (UTC) or seconds since 1970.\n"
           "Without --station/--channel, --coverage lists every channel of the settings file.\n"
           "Exit status: 0 done, 1 bad command line, 2 settings or database problem,\n"
           "3 unknown channel or no data in the window, 4 some files missing, short or\n"
           "outside the data directory (each reported; the rest is written).\n";
}

std::string ParseExtractOptions(const std::vector<std::string>& args, ExtractOptions& out) {
    out = ExtractOptions{};
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i onto the option's value, so the loop's own ++i then passes it. The next word is
        // taken whatever it looks like, which lets "-" serve as the --output value. At the end of
        // args it returns false and i stays put.
        auto value = [&](std::string& v) {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--coverage") {
            out.coverage = true;
        } else if (a == "--station" || a == "--channel" || a == "--location" || a == "--network" ||
                   a == "--output") {
            if (!value(v))
                return a + " needs a value";
            if (a == "--station")
                out.station = v;
            else if (a == "--channel")
                out.channel = v;
            else if (a == "--location")
                out.location = v;
            else if (a == "--network")
                out.network = v;
            else
                out.output = v;
        } else if (a == "--begin" || a == "--end" || a == "--day") {
            if (!value(v))
                return a + " needs a value";
            const std::optional<double> t = ParseTime(v);
            // YYYY-MM-DD has 10 characters, so --day 2024-01-31T06:00, with 16, is refused.
            if (!t || (a == "--day" && v.size() != 10))
                return FormatText("%s: cannot read the time \"%s\"", a.c_str(), v.c_str());
            (a == "--begin" ? out.begin : a == "--end" ? out.end : out.day) = t;
        } else if (a == "--format") {
            if (!value(v))
                return a + " needs a value";
            if (v == "csv")
                out.format = OutputFormat::kCsv;
            else if (v == "mseed" || v == "mseed3")
                out.format = OutputFormat::kMseed;
            else if (v == "plot")
                out.format = OutputFormat::kPlot;
            else if (v == "dayplot")
                out.format = OutputFormat::kDayPlot;
            else
                return FormatText("--format: unknown format \"%s\"", v.c_str());
            // mseed and mseed3 share one OutputFormat and differ in this version alone.
            out.mseed.version = v == "mseed3" ? 3 : 2;
        } else if (a == "--record-length") {
            // A missing value and an unlisted one get the same message; || stops before v is
            // compared if there was none.
            if (!value(v) || (v != "512" && v != "4096"))
                return "--record-length must be 512 or 4096";
            out.mseed.recordLength = v == "512" ? 512 : 4096;
        } else if (a == "--encoding") {
            if (!value(v) || (v != "steim2" && v != "float32"))
                return "--encoding must be steim2 or float32";
            out.mseed.format = v == "steim2" ? MseedFormat::kSteim2 : MseedFormat::kFloat32;
        } else if (a == "--size") {
            int w = 0, h = 0;
            char tail = 0;
            // The extra %c catches trailing text: "800x600" converts two items and passes,
            // "800x600px" converts three and "800" one, and both are refused.
            if (!value(v) || std::sscanf(v.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 200 ||
                h < 100 || w > 20000 || h > 20000)
                return "--size must be WIDTHxHEIGHT, from 200x100 to 20000x20000";
            out.plot = PlotOptions{w, h};
            // Remembered so that the day plot's own default, set after the loop, does not replace
            // a size the user chose.
            out.sizeGiven = true;
        } else if (!a.starts_with("-") && a.find('=') != std::string::npos) {
            // Words with a leading dash do not get here, so "--size=800x600" is reported as
            // unknown.
            out.settingsWords.push_back(a);
        } else {
            return FormatText("unknown argument \"%s\"", a.c_str());
        }
    }
    // Returns before the checks below, so --help needs no window or station. A bad word elsewhere
    // on the line has already been reported by the loop.
    if (out.help)
        return "";
    if (out.day) {
        if (out.begin || out.end)
            return "give either --day or --begin and --end";
        // A day becomes an ordinary window from its midnight to the next, so later code handles
        // begin and end alone.
        out.begin = *out.day;
        out.end = *out.day + 86400;
    }
    // From here on both ends are set, which Run and Extract rely on when they dereference them.
    if (!out.begin || !out.end)
        return "a window is needed: --begin and --end, or --day";
    if (*out.end <= *out.begin)
        return FormatText("the end %s is not after the begin %s", IsoTime(*out.end).c_str(),
                          IsoTime(*out.begin).c_str());
    // Holds for --coverage too: both are given, or neither.
    if (out.station.empty() != out.channel.empty())
        return "give --station and --channel together";
    if (!out.coverage && out.station.empty())
        return "--station and --channel are needed";
    if ((out.format == OutputFormat::kPlot || out.format == OutputFormat::kDayPlot) &&
        !out.coverage && (out.output.empty() || out.output == "-"))
        return "a plot needs --output FILE.png";
    // The day plot stacks 24 lines: a height of 1000 less 60 for margins leaves about 39 pixels
    // for each, where the usual 400 would leave 14.
    if (out.format == OutputFormat::kDayPlot && !out.sizeGiven)
        out.plot = PlotOptions{1200, 1000};
    return "";
}

} // namespace kel::extract
