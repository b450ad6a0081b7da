// kel_extract: reads a channel's samples back from the logger's files through its
// FILELIST rows and writes them as CSV, miniSEED or a PNG plot, or lists the spans
// held and the gaps between them.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/database_problems.h"
#include "archive/channel_window.h"
#include "archive/mseed_output.h"
#include "archive/time_text.h"
#include "config/command_line.h"
#include "config/connection_text.h"
#include "config/settings.h"
#include "csv_output.h"
#include "extract_options.h"
#include "plot_output.h"
#include "store/data_files.h"
#include "store/data_store.h"
#include "store/sqlite_database_file.h"
#include "util/text.h"

namespace kel::extract {
namespace {

// These are the exit statuses that the usage text lists, so the two must change together.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitSetup = 2;
constexpr int kExitNoData = 3;
constexpr int kExitPartial = 4;

// Returns code unchanged so that a caller can report and leave in one statement.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "kel_extract: %s\n", message.c_str());
    return code;
}

// The channels the settings file configures, with their group's network.
std::vector<ChannelId> ConfiguredChannels(CSettings& settings) {
    std::vector<ChannelId> channels;
    const SystemSettings system = settings.LoadSystemSettings();
    // Groups count from 1 up to and including system.groups; a number for which LoadGroup gives
    // null is skipped.
    for (int n = 1; n <= system.groups; ++n) {
        const GroupSettings* group = settings.LoadGroup(n);
        if (!group)
            continue;
        for (const std::string& code : SplitCodes(group->chan))
            channels.push_back(ChannelId{group->network, group->station, code, group->lcode});
    }
    return channels;
}

bool SameLocation(std::string_view a, std::string_view b) {
    auto none = [](std::string_view l) { return l.empty() || l == "??"; };
    return (none(a) && none(b)) || EqualsIgnoreCase(a, b);
}

// Whether the database knows the channel: a rate in SITECHAN, or any FILELIST row.
bool KnownChannel(DataStore& store, const ChannelId& id) {
    // A positive rate settles the question, so FILELIST is searched only for a channel without
    // one.
    if (store.LookupSps(id.station, id.channel, id.location) > 0)
        return true;
    // 1e15 seconds is about 31 million years either way, so the window covers any real recording.
    // A read that yields no result counts as an unknown channel.
    const auto any = store.ReadWindow(id.station, id.channel, id.location, -1e15, 1e15);
    return any && !any->empty();
}

// Prints one line per span and carries on after file problems, which change just the exit status.
// channels.front() is read only with channelGiven, when Run has put one channel in the list;
// without it the list may be empty, and then nothing is printed and the result is kExitOk.
int Coverage(DataStore& store, const std::vector<ChannelId>& channels, double from, double to,
             bool channelGiven) {
    if (channelGiven && !KnownChannel(store, channels.front()))
        return Fail(kExitNoData, "unknown channel " + ChannelName(channels.front()));
    bool missingFiles = false;
    for (const ChannelId& id : channels) {
        std::vector<Span> spans;
        std::vector<std::string> problems;
        if (ChannelCoverage(store, id, from, to, spans, problems) != StoreResult::kOk)
            return Fail(kExitSetup, "cannot read FILELIST: " + store.FilelistError());
        // Fail is called here for its message alone; its result is dropped and missingFiles
        // carries the status to the end, so the remaining channels are still listed.
        for (const std::string& p : problems)
            Fail(kExitPartial, p);
        missingFiles = missingFiles || !problems.empty();
        for (const Span& s : spans)
            std::printf("%s %s %s %s %.4f\n", ChannelName(id).c_str(), s.gap ? "gap " : "data",
                        IsoTime(s.begin).c_str(), IsoTime(s.end).c_str(), s.end - s.begin);
    }
    return missingFiles ? kExitPartial : kExitOk;
}

// Reads the window, then writes it in the chosen format. ParseExtractOptions must have succeeded
// first, because begin and end are dereferenced without a check.
int Extract(DataStore& store, const ChannelId& id, const ExtractOptions& o) {
    double from = *o.begin, to = *o.end;
    if (o.format == OutputFormat::kDayPlot) {
        // A day plot covers the whole UTC day holding the begin time, and the given end is
        // ignored: begin 90000 gives floor(1.04) * 86400 = 86400, so the window is 86400 to
        // 172800.
        from = std::floor(from / 86400) * 86400;
        to = from + 86400;
    }
    WindowData data;
    if (ReadChannelWindow(store, id, from, to, data) != StoreResult::kOk)
        return Fail(kExitSetup, "cannot read FILELIST rows");
    for (const std::string& p : data.problems)
        std::fprintf(stderr, "kel_extract: %s\n", p.c_str());
    if (data.runs.empty()) {
        // Asked only once the window turned out empty, to tell a channel the database does not
        // know from one that merely has no data there.
        if (!KnownChannel(store, id))
            return Fail(kExitNoData, "unknown channel " + ChannelName(id));
        // Rows skipped for their files' place tell more than an empty window.
        return Fail(data.outsideRows ? kExitPartial : kExitNoData,
                    FormatText("no data of %s from %s to %s", ChannelName(id).c_str(),
                               IsoTime(from).c_str(), IsoTime(to).c_str()));
    }

    const bool toStdout = o.output.empty() || o.output == "-";
    std::string error;
    if (o.format == OutputFormat::kCsv || o.format == OutputFormat::kMseed) {
        // Binary mode, since miniSEED bytes must reach the file unchanged.
        std::FILE* out = toStdout ? stdout : std::fopen(o.output.c_str(), "wb");
        if (!out)
            return Fail(kExitSetup, "cannot write " + o.output);
        bool ok = true;
        if (o.format == OutputFormat::kCsv) {
            ok = WriteCsv(out, data.runs);
        } else {
            std::vector<uint8_t> bytes;
            // The records are built completely in memory first, so an encoding error means that
            // none of them is written.
            error = EncodeMseed(id, data.runs, o.mseed, bytes);
            ok = error.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        }
        // The flush or close stands on the left of && so that it runs even after a failed write.
        // Buffered bytes may be written only here, so its result counts too. stdout is flushed,
        // not closed.
        ok = (toStdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
        // An encoding error also leaves ok false, so it is tested first; otherwise its message
        // would be replaced by the general write error.
        if (!error.empty())
            return Fail(kExitUsage, error);
        if (!ok)
            return Fail(kExitSetup,
                        "cannot write " + (toStdout ? std::string("stdout") : o.output));
    } else {
        // A named object, so that it lives until the plot has been drawn and saved.
        PlotApplication painting;
        error = o.format == OutputFormat::kPlot
                    ? WriteTracePlot(o.output, id, data.runs, from, to, o.plot)
                    : WriteDayPlot(o.output, id, data.runs, from, o.plot);
    }
    if (!error.empty())
        return Fail(kExitSetup, error);
    // Reached when the output was written; problems with some of the files still turn the status
    // into kExitPartial.
    return data.problems.empty() ? kExitOk : kExitPartial;
}

int Run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    ExtractOptions o;
    if (const std::string error = ParseExtractOptions(args, o); !error.empty()) {
        std::fprintf(stderr, "kel_extract: %s\n%s", error.c_str(), ExtractUsage());
        return kExitUsage;
    }
    if (o.help) {
        std::fputs(ExtractUsage(), stdout);
        return kExitOk;
    }
    // The settings get the program name and the KEY=VALUE words, without the options that begin
    // with a dash, which belong to this tool.
    std::vector<std::string> settingsArgs{args[0]};
    settingsArgs.insert(settingsArgs.end(), o.settingsWords.begin(), o.settingsWords.end());
    CSettings settings(settingsArgs);
    // The INI file has to be set before LoadDatabaseSettings and ConfiguredChannels below, which
    // take their values from settings.
    if (const std::optional<std::string> ini = ScanIniOption(settingsArgs)) {
        if (!settings.SetIniFile(*ini))
            return Fail(kExitSetup, "cannot read the settings file " + settings.GetIniFile());
    }
    const DatabaseSettings db = settings.LoadDatabaseSettings();
    DataStore store;
    store.SetOption("data", db.dataDir);
    store.SetOption("odbc", db.odbc);
    store.SetOption("user", db.user);
    store.SetOption("password", db.password);
    // As for the logger: rows are found by TEND only with -use_tend / USE_TEND, else by
    // TBEGIN + TQTY, which every row has.
    if (!db.useTend)
        store.SetOption("use_tend", "0");
    // Connecting would create a missing SQLite file, empty.
    if (const std::optional<std::string> missing = MissingSqliteFileError(db.odbc))
        return Fail(kExitSetup, *missing);
    const bool connected = store.Connect();
    // Checked even when Connect failed, so that all the messages about tables come out before the
    // general one.
    const std::vector<std::string> missingTables = MissingTableErrors(store);
    if (!connected || !missingTables.empty()) {
        for (const std::string& missing : missingTables)
            Fail(kExitSetup, missing);
        // An ODBC connection string can hold a password, so it is masked before it is printed.
        return Fail(kExitSetup, "cannot connect to the database ODBC=" + MaskOdbcValue(db.odbc) +
                                    " USER=" + db.user);
    }

    const std::vector<ChannelId> configured = ConfiguredChannels(settings);
    std::vector<ChannelId> channels;
    if (!o.station.empty()) {
        // The logger stores every code in upper case.
        ChannelId id{ToUpper(o.network.value_or("")), ToUpper(o.station), ToUpper(o.channel),
                     ToUpper(o.location)};
        // Without --network, the first configured channel with the same station and location
        // supplies the network; the channel code is not compared. A network given on the command
        // line, even an empty one, turns this search off.
        for (const ChannelId& c : configured)
            if (!o.network && EqualsIgnoreCase(c.station, id.station) &&
                SameLocation(c.location, id.location)) {
                id.network = c.network;
                break;
            }
        // Just a warning: the extraction goes on with the empty code.
        if (id.network.empty() && !o.coverage && o.format == OutputFormat::kMseed)
            std::fprintf(stderr,
                         "kel_extract: warning: no settings file names the network of "
                         "%s: the records get an empty network code; give --network\n",
                         ChannelName(id).c_str());
        channels.push_back(id);
    } else {
        channels = configured;
    }
    // Extract may take front() because the option parser refuses a command line that has neither
    // --coverage nor a station, so channels holds one entry here.
    const int rc = o.coverage ? Coverage(store, channels, *o.begin, *o.end, !o.station.empty())
                              : Extract(store, channels.front(), o);
    store.Disconnect();
    return rc;
}

} // namespace
} // namespace kel::extract

int main(int argc, char** argv) {
    return kel::extract::Run(argc, argv);
}
