/*
 * Reads the command lines of one client, keeps the handshake state of that connection and hands
 * back the record streams the client chose. NegotiateSeedLink strips the line end, splits the line
 * into words and passes them to a Negotiation, unless a HELLO fault takes over the answer. The
 * Negotiation holds one station and its selectors at a time; DATA or FETCH turns them into
 * streams, and the next STATION starts over. SeedLink 4 stations and selectors are rewritten in
 * the SeedLink 3 form, so both versions share the same matching code. END sends nothing: the
 * streams go back to the caller.
 */
#include "sim/seedlink_service.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "sim/client_socket.h"
#include "util/text.h"

namespace kel::sim {

namespace {

constexpr std::string_view kOk = "OK\r\n";
constexpr std::string_view kError = "ERROR\r\n";
// Two lines, each with its own line end. The one-line HELLO fault cuts this text after its first
// '\n', so that line end has to stay.
constexpr std::string_view kHello = "SeedLink v3.1 (kel_harvo_sim) :: SLPROTO:3.1\r\n"
                                    "KEL_Harvo station simulator\r\n";
constexpr std::string_view kHello4 = "SeedLink v4.0 (kel_harvo_sim) :: SLPROTO:4.0 SLPROTO:3.1\r\n"
                                     "KEL_Harvo station simulator\r\n";

// Splits line at runs of blanks and tabs. Leading, trailing and repeated blanks give no empty
// words, so "SELECT  BHZ " yields two words and a blank line yields none.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        const size_t begin = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t')
            ++pos;
        if (pos > begin)
            words.emplace_back(line.substr(begin, pos - begin));
    }
    return words;
}

// True when text matches pattern, '?' standing for any one character.
bool Matches(std::string_view pattern, std::string_view text) {
    if (pattern.size() != text.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != text[i])
            return false;
    }
    return true;
}

// True when selector ([LL]CCC[.T], type D only) takes channel.
bool Selects(std::string_view selector, const SimChannel& channel) {
    const size_t dot = selector.find('.');
    if (dot != std::string_view::npos && selector.substr(dot + 1) != "D")
        return false;
    // Without a dot this is the whole selector, since substr(0, npos) takes everything.
    const std::string_view body = selector.substr(0, dot);
    if (body.size() == 3)
        return Matches(body, channel.channel);
    if (body.size() == 5) {
        std::string location = channel.location;
        location.resize(2, ' ');
        // "--" is how SeedLink writes the empty location code.
        const std::string_view wanted = body.starts_with("--") ? "  " : body.substr(0, 2);
        return Matches(wanted, location) && Matches(body.substr(2), channel.channel);
    }
    return false;
}

// Reads "Y,M,D,h,m,s" (UTC) into time; false when it is no such time.
bool ParseTime(std::string_view text, double& time) {
    // Fields the client leaves out stay 0, so "2024,1,2" means midnight at the start of that day.
    int fields[6] = {};
    int count = 0;
    const std::string copy(text);
    const char* p = copy.c_str();
    while (count < 6) {
        char* end = nullptr;
        const long value = std::strtol(p, &end, 10);
        // Checked as a long before the cast, so a number too large for an int cannot wrap into a
        // plausible field.
        if (end == p || value < 0 || value > 100000)
            return false;
        fields[count++] = static_cast<int>(value);
        if (*end == '\0')
            break;
        if (*end != ',')
            return false;
        p = end + 1;
    }
    if (count < 3)
        return false;
    std::tm utc{};
    utc.tm_year = fields[0] - 1900;
    utc.tm_mon = fields[1] - 1;
    utc.tm_mday = fields[2];
    utc.tm_hour = fields[3];
    utc.tm_min = fields[4];
    utc.tm_sec = fields[5];
    const std::time_t seconds = timegm(&utc);
    // Times before 1970 are refused; a negative start means further on that no time was given.
    if (seconds < 0)
        return false;
    time = static_cast<double>(seconds);
    return true;
}

// Reads "YYYY-MM-DDThh:mm:ss[.f][Z]" (UTC) into time; false when it is no such time.
bool ParseIsoTime(std::string_view text, double& time) {
    std::tm utc{};
    double seconds = 0;
    char tail[4] = {};
    const std::string copy(text);
    const int fields =
        std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%3s", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &seconds, tail);
    // The seventh field is filled only when something follows the seconds. tail has room for three
    // characters, so "Z" with more behind it still compares unequal. The limit of 61 lets a leap
    // second such as 60.5 through.
    if (fields < 6 || (fields == 7 && std::string_view(tail) != "Z") || seconds < 0 ||
        seconds >= 61)
        return false;
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t whole = timegm(&utc);
    if (whole < 0)
        return false;
    // The fraction is added last because std::tm holds whole seconds only.
    time = static_cast<double>(whole) + seconds;
    return true;
}

// The SeedLink 3 selector of a SeedLink 4 one: LOC_B_S_SS[.T] as [LL]CCC[.T], "*" and no
// location meaning any, "--" or an empty one none; empty when it is no such selector.
std::string Selector3(std::string_view selector) {
    const size_t dot = selector.find('.');
    const std::string_view body = selector.substr(0, dot);
    // Keeps its dot so that it can be appended unchanged: "00_B_H_Z.D" becomes "00BHZ.D".
    const std::string_view type = dot == std::string_view::npos ? "" : selector.substr(dot);
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = body.find('_', begin);
        // Empty parts are kept, because the location may be empty: "_B_H_Z" still gives four
        // parts. For the last part end is npos, and substr cuts the oversized count to what is
        // left.
        parts.emplace_back(body.substr(begin, end - begin));
        if (end == std::string_view::npos)
            break;
        begin = end + 1;
    }
    if (parts.size() != 4 || parts[1].size() != 1 || parts[2].size() != 1 || parts[3].size() != 1)
        return {};
    // Leaving the location out makes a selector of three characters, which Selects matches at any
    // location: "*_B_H_?" becomes "BH?". "--" keeps it at five characters and matches the empty
    // location only.
    const std::string location = parts[0] == "*" ? "" : parts[0].empty() ? "--" : parts[0];
    return location + parts[1] + parts[2] + parts[3] + std::string(type);
}

// The handshake state of one connection. STATION picks a station and drops the selectors, SELECT
// adds selectors, DATA or FETCH fixes the streams. The options are held by reference and must
// outlive the object.
class Negotiation {
public:
    Negotiation(const SimOptions& options) : options_(options), streams_(options.channels.size()) {}

    // Whether the client asked for SeedLink 4 (and the simulator offers it).
    bool seedLink4() const { return seedLink4_; }

    // Answers command; sets done when the handshake is over. Returns the reply.
    std::string_view Answer(const std::vector<std::string>& words, bool& done, bool& leave) {
        // Command words are matched without regard to case. A blank line gives an empty command,
        // which matches nothing and is answered with an error.
        const std::string command = words.empty() ? std::string() : ToUpper(words[0]);
        if (command == "HELLO")
            return options_.seedLinkVersion == 4 ? kHello4 : kHello;
        // Handled ahead of the version branch below, so a client that chose 4.0 can still go back
        // to 3.1.
        if (command == "SLPROTO" && words.size() == 2 && options_.seedLinkVersion == 4 &&
            (words[1] == "4.0" || words[1] == "3.1")) {
            seedLink4_ = words[1] == "4.0";
            return kOk;
        }
        if (seedLink4_)
            return Answer4(command, words, done);
        if (command == "STATION" && (words.size() == 2 || words.size() == 3))
            return Station(words[1], words.size() == 3 ? words[2] : std::string());
        if (command == "SELECT" && words.size() <= 2)
            return Select(words.size() == 2 ? ToUpper(words[1]) : std::string());
        // The word after the command is not looked at: a start is chosen by the time in the third
        // word only.
        if ((command == "DATA" || command == "FETCH") && words.size() <= 3)
            return Data(words.size() == 3 ? words[2] : std::string());
        // The empty reply is never sent, as the caller looks at done and leave first.
        if (command == "END") {
            done = true;
            return {};
        }
        if (command == "BYE") {
            leave = true;
            return {};
        }
        return kError;
    }

    // The SeedLink 4 commands; END and BYE as in 3.
    std::string_view Answer4(const std::string& command, const std::vector<std::string>& words,
                             bool& done) {
        if (command == "USERAGENT")
            return kOk;
        if (command == "STATION" && words.size() == 2) {
            // Splits at the first underscore: "XX_ABC" is network XX, station ABC. A network of
            // "*" is passed on as an empty one, which Station takes as any.
            const size_t separator = words[1].find('_');
            if (separator == std::string::npos)
                return kError;
            const std::string network = words[1].substr(0, separator);
            return Station(words[1].substr(separator + 1), network == "*" ? "" : network);
        }
        if (command == "SELECT" && words.size() <= 2) {
            if (words.size() == 1)
                return Select({});
            // An empty result must not reach Select, where an empty selector clears the list
            // instead of failing.
            const std::string selector = Selector3(ToUpper(words[1]));
            return selector.empty() ? kError : Select(selector);
        }
        if ((command == "DATA" || command == "FETCH") && words.size() <= 4) {
            // DATA [seq|ALL [start [end]]]: the simulator starts by time only.
            double start = -1;
            if (words.size() >= 3 && !ParseIsoTime(words[2], start))
                return kError;
            return StartStreams(start);
        }
        if (command == "END") {
            done = true;
            return {};
        }
        return kError;
    }

    // Leaves out the channels no DATA or FETCH picked. END without either gives an empty vector,
    // which the caller can tell from the nullopt of a client that left.
    std::vector<ChannelStream> Streams() const {
        std::vector<ChannelStream> chosen;
        for (const auto& stream : streams_) {
            if (stream)
                chosen.push_back(*stream);
        }
        return chosen;
    }

private:
    // The old choice is dropped first, so after a refused STATION the SELECT and DATA that follow
    // are refused as well. With an empty network the first channel of that station code is enough,
    // and DATA later takes the matching channels of every network. Streams already started stay.
    std::string_view Station(const std::string& station, const std::string& network) {
        selectors_.clear();
        station_.clear();
        for (const SimChannel& channel : options_.channels) {
            if (EqualsIgnoreCase(channel.station, station) &&
                (network.empty() || EqualsIgnoreCase(channel.network, network))) {
                station_ = station;
                network_ = network;
                return kOk;
            }
        }
        return kError;
    }

    bool OfStation(const SimChannel& channel) const {
        return !station_.empty() && EqualsIgnoreCase(channel.station, station_) &&
               (network_.empty() || EqualsIgnoreCase(channel.network, network_));
    }

    // A selector is accepted only if it takes at least one channel of the current station;
    // accepted ones add up. An empty selector clears them, which makes DATA take the whole
    // station.
    std::string_view Select(const std::string& selector) {
        if (station_.empty())
            return kError;
        if (selector.empty()) {
            selectors_.clear();
            return kOk;
        }
        for (const SimChannel& channel : options_.channels) {
            if (OfStation(channel) && Selects(selector, channel)) {
                selectors_.push_back(selector);
                return kOk;
            }
        }
        return kError;
    }

    std::string_view Data(const std::string& timeText) {
        double start = -1;
        if (!timeText.empty() && !ParseTime(timeText, start))
            return kError;
        return StartStreams(start);
    }

    // Starts the selected channels of the station at start (negative: none given).
    std::string_view StartStreams(double start) {
        if (station_.empty())
            return kError;
        for (size_t i = 0; i < options_.channels.size(); ++i) {
            const SimChannel& channel = options_.channels[i];
            if (!OfStation(channel))
                continue;
            // No selector selects everything; otherwise one match is enough.
            bool selected = selectors_.empty();
            for (const std::string& selector : selectors_)
                selected = selected || Selects(selector, channel);
            // A second DATA for the same channel replaces its stream, so a channel is never sent
            // twice.
            if (selected)
                streams_[i] = MakeStream(options_, channel, start);
        }
        // Selectors serve one DATA only. The station stays set, so a further DATA without a new
        // SELECT takes all its channels.
        selectors_.clear();
        return kOk;
    }

    const SimOptions& options_;
    std::string station_;
    std::string network_;
    std::vector<std::string> selectors_;
    // Slot i belongs to options_.channels[i] and stays empty until that channel is started; this
    // keeps the result in configured order.
    std::vector<std::optional<ChannelStream>> streams_;
    bool seedLink4_ = false;
};

// Sends the start of a HELLO answer and then line text without a line end, until the
// client leaves, stop is set or kEndlessBytes went out; the client is not served further.
void SendEndlessLine(int socket, const std::atomic<bool>& stop) {
    // 256 MiB, which is 4096 chunks of 64 KiB; the limit ends the loop even for a client that
    // keeps reading.
    constexpr size_t kEndlessBytes = size_t{256} << 20;
    const std::string chunk(64 * 1024, 'x');
    if (!SendText(socket, "SeedLink v3.1 ", stop))
        return;
    for (size_t sent = 0; sent < kEndlessBytes; sent += chunk.size()) {
        if (!SendText(socket, chunk, stop))
            return;
    }
}

} // namespace

std::optional<std::vector<ChannelStream>> NegotiateSeedLink(int socket, const SimOptions& options,
                                                            CommandLog& log,
                                                            const std::atomic<bool>& stop,
                                                            bool& seedLink4) {
    Negotiation negotiation(options);
    CommandInput input;
    std::string line;
    while (ReadCommandLine(socket, input, line, stop)) {
        // Logged before the line end is stripped and before a fault can skip the answer, so the
        // log holds the bytes as received.
        log.Write(line);
        std::string_view text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        bool done = false;
        bool leave = false;
        const std::vector<std::string> words = Words(text);
        // Only HELLO is diverted here; after a silent or one-line answer the loop reads on and
        // other commands are answered as usual.
        if (!words.empty() && EqualsIgnoreCase(words[0], "HELLO") &&
            options.helloFault != HelloFault::kNone) {
            if (options.helloFault == HelloFault::kEndless) {
                SendEndlessLine(socket, stop);
                return std::nullopt;
            }
            if (options.helloFault == HelloFault::kControlBytes) {
                // What a terminal or a journal would take for commands and a new line.
                SendText(socket, "ERROR\x1b]0;title\a\x1b[2J\x7f\xff\rforged\r\n", stop);
                return std::nullopt;
            }
            if (options.helloFault == HelloFault::kOneLine &&
                !SendText(socket, kHello.substr(0, kHello.find('\n') + 1), stop))
                return std::nullopt;
            continue; // silent, or the second line never comes
        }
        const std::string_view reply = negotiation.Answer(words, done, leave);
        // Both ways out come before SendText, as their replies are empty. seedLink4 is written on
        // END only.
        if (leave)
            return std::nullopt;
        if (done) {
            seedLink4 = negotiation.seedLink4();
            return negotiation.Streams();
        }
        if (!SendText(socket, reply, stop))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kel::sim
