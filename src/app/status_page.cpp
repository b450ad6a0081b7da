/*
 * Serves the logger's live state over HTTP with libmicrohttpd, as an HTML page, as JSON and as
 * Prometheus metrics. Start binds the address and starts one MHD thread, which calls HandleRequest
 * for the requests. That checks the Host header, passes /fdsnws/ paths to the web services when
 * they are set, and otherwise takes one snapshot from the tee and gives it, with two counters, to
 * a renderer. The renderers work on these values alone. Stop, also called by Start and the
 * destructor, ends the daemon before the state its thread reads is freed.
 */
#include "app/status_page.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <ctime>

#include "acquire/status_texts.h"
#include "app/fdsnws/fdsn_services.h"
#include "util/printable_text.h"
#include "util/text.h"

namespace kel {

namespace {

// The texts a server may have sent are escaped first (PrintableText), then quoted for the
// format they go into; after that no control byte or invalid UTF-8 is left.
std::string JsonText(std::string_view raw) {
    // PrintableText has to run before the quoting: a backslash in its output is then doubled like
    // any other, and a JSON reader gets back exactly the printable text. The surrounding quotes
    // are part of the result, so callers add none.
    std::string out = "\"";
    for (char c : PrintableText(raw)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Replaces character by character in a single pass, so the "&" of an entity just written is never
// escaped again: "a<b" becomes "a&lt;b". The result fits element text and attributes in double
// quotes; single quotes pass through unchanged.
std::string HtmlText(std::string_view raw) {
    std::string out;
    for (char c : PrintableText(raw)) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A Prometheus label value: backslash and quote escaped.
std::string LabelText(std::string_view raw) {
    // The Prometheus text format also forbids a raw line feed in a label value. None is handled
    // here, because this relies on PrintableText leaving no control bytes.
    std::string out;
    for (char c : PrintableText(raw)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

// These words are the fileState values of the JSON and also the CSS class names in StatusHtml.
// Renaming one means changing the style sheet too, where "writing" and "failed" have a colour and
// "written" has no rule and stays plain.
const char* FileModeText(FileCellMode mode) {
    switch (mode) {
    case FileCellMode::kWriting:
        return "writing";
    case FileCellMode::kFailed:
        return "failed";
    default:
        return "written";
    }
}

// StatusMetrics prints one series per entry for each server. A state left out of this list would
// get no series, and a server in that state would show only zeros.
constexpr ServerState kServerStates[] = {ServerState::kConnecting, ServerState::kConnected,
                                         ServerState::kFailed, ServerState::kClosed};

// Used for the JSON, the HTML table and the state label of the metrics, so that the three agree. A
// new enumerator without a case of its own would read "closed".
const char* ServerStateText(ServerState state) {
    switch (state) {
    case ServerState::kConnecting:
        return "connecting";
    case ServerState::kConnected:
        return "connected";
    case ServerState::kFailed:
        return "failed";
    default:
        return "closed";
    }
}

// The "Last count time" cell as the window shows it.
std::string RowTimeCell(const SnapshotRow& r) {
    // The block count decides, not the time itself, so a row without data shows the unset text
    // instead of a date in 1970.
    return r.blocks == 0 ? std::string(kRowTimeUnset) : RowTimeText(r.lastDataTime);
}

// Seconds from the end of the channel's latest block to the moment of the snapshot; < 0
// before the first block.
double DataAge(const StatusSnapshot& s, const SnapshotRow& r) {
    // With takenAt 1000.0 and a latest block ending at 990.5 the age is 9.5. The renderers test
    // for an age below zero and print null or "-" for it, so the -1 is never shown.
    return r.blocks == 0 ? -1 : s.takenAt - r.lastDataEnd;
}

// A channel that has not delivered a block yet is not stale, whatever its initial data end is.
// Both the JSON flag and the amber cells come from here, judged at the moment of the snapshot and
// not at the time of rendering.
bool Stale(const StatusSnapshot& s, const SnapshotRow& r) {
    return r.blocks != 0 && IsStaleData(r.lastDataEnd, s.takenAt, r.flashSeconds);
}

// "YYYY-MM-DD HH:MM:SS UTC" of seconds since 1970.
std::string UtcText(double seconds) {
    // The cast drops the fraction, so 59.9 prints as second 59. gmtime_r fills the local struct
    // instead of the static one that gmtime shares between threads. A four-digit year gives 23
    // characters and the terminator, which fit in 32 bytes.
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// Returns the logger name unescaped; an HTML caller has to pass the result through HtmlText, as
// StatusHtml does.
std::string Title(const StatusSnapshot& s) {
    return s.logger.empty() ? std::string("KEL_Harvo") : "KEL_Harvo " + s.logger;
}

} // namespace

// Accepts "port" or "host:port"; without a colon the host keeps the default of StatusAddress. The
// last colon separates, so "[::1]:8080" gives host "[::1]" and port 8080. The brackets stay on the
// host until Start removes them. A colon with nothing before it is refused.
std::optional<StatusAddress> ParseStatusAddress(std::string_view value) {
    StatusAddress a;
    value = Trim(value);
    const size_t colon = value.rfind(':');
    std::string_view port = value;
    if (colon != std::string_view::npos) {
        a.host = std::string(value.substr(0, colon));
        port = value.substr(colon + 1);
        if (a.host.empty())
            return std::nullopt;
    }
    // The number must take up the whole port text: "80x" stops early and an empty text gives an
    // error, and both are refused. Port 0 is accepted; Start then lets the system choose a free
    // port.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
    if (ec != std::errc() || end != port.data() + port.size() || a.port < 0 || a.port > 65535)
        return std::nullopt;
    return a;
}

// Builds the object by hand in one string. Texts from the snapshot go through JsonText; the state
// and file words are literals from this file and need no escaping. The casts to unsigned long long
// make the 64-bit counters match %llu on platforms where uint64_t is another type.
std::string StatusJson(const StatusSnapshot& s, uint64_t bytesReceived, int32_t idleSeconds) {
    std::string out =
        "{\"logger\":" + JsonText(s.logger) + FormatText(",\"generatedAt\":%.3f", s.takenAt) +
        ",\"statusLine\":" + JsonText(s.statusLine) + ",\"blockLine\":" + JsonText(s.blockLine) +
        ",\"lastError\":" + JsonText(s.lastError) +
        FormatText(",\"lastErrorTime\":%.3f,\"bytesReceived\":%llu,\"idleSeconds\":%d,"
                   "\"servers\":[",
                   s.lastErrorTime, static_cast<unsigned long long>(bytesReceived), idleSeconds);
    for (size_t i = 0; i < s.servers.size(); ++i) {
        const SnapshotServer& v = s.servers[i];
        out += std::string(i ? "," : "") + "{\"server\":" + JsonText(v.text) +
               ",\"host\":" + JsonText(v.host) + FormatText(",\"port\":%d,\"type\":", v.port) +
               JsonText(v.type) + ",\"state\":\"" + ServerStateText(v.state) + "\"" +
               FormatText(",\"connects\":%llu}", static_cast<unsigned long long>(v.connects));
    }
    out += "],\"channels\":[";
    for (size_t i = 0; i < s.rows.size(); ++i) {
        const SnapshotRow& r = s.rows[i];
        // Kept in a variable because it is both tested and printed: dataAge is a number or null,
        // so a reader never has to know about the -1.
        const double age = DataAge(s, r);
        out += std::string(i ? "," : "") + "{\"network\":" + JsonText(r.network) +
               ",\"station\":" + JsonText(r.station) + ",\"lcode\":" + JsonText(r.lcode) +
               ",\"channel\":" + JsonText(r.channel) + ",\"server\":" + JsonText(r.server) +
               ",\"lastCountTime\":" + JsonText(RowTimeCell(r)) +
               ",\"sps\":" + JsonText(r.rateText) +
               ",\"spsDiffers\":" + (r.rateDiffers ? "true" : "false") +
               ",\"file\":" + JsonText(r.fileText) + ",\"fileState\":\"" +
               FileModeText(r.fileMode) + "\"" +
               FormatText(",\"blocks\":%llu,\"flushes\":%llu,\"storeErrors\":%llu,"
                          "\"lastDataTime\":%.4f,\"lastDataEnd\":%.4f,",
                          static_cast<unsigned long long>(r.blocks),
                          static_cast<unsigned long long>(r.flushes),
                          static_cast<unsigned long long>(r.storeErrors), r.lastDataTime,
                          r.lastDataEnd) +
               (age < 0 ? std::string("\"dataAge\":null") : FormatText("\"dataAge\":%.3f", age)) +
               ",\"stale\":" + (Stale(s, r) ? "true" : "false") + "}";
    }
    return out + "]}\n";
}

// Writes a page without scripts that reloads itself every 5 seconds, each time from a new
// snapshot. Texts from the snapshot pass through HtmlText before they are joined to the markup; a
// new column holding a text has to do the same.
std::string StatusHtml(const StatusSnapshot& s, uint64_t bytesReceived, int32_t idleSeconds) {
    const std::string title = HtmlText(Title(s));
    std::string out =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"5\"><title>" +
        title +
        "</title><style>"
        "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}"
        "td,th{border:1px solid #999;padding:2px 8px;text-align:left;white-space:nowrap}"
        "th{background:#eee}.failed{color:#b00}.writing{color:#06c}.differs{color:#b00}"
        ".stale{background:#fd8}"
        "</style></head><body><h1>" +
        title + "</h1>\n";
    out += "<p id=\"generated\">Generated " + UtcText(s.takenAt) + "</p>\n";
    out += "<p id=\"status\">" + HtmlText(s.statusLine) + "</p>\n<p id=\"block\">" +
           HtmlText(s.blockLine) + "</p>\n";
    // The error time is formatted only when there is an error text, so a logger without errors
    // shows "none" and no date.
    out += "<p id=\"lastError\">Last error: " +
           (s.lastError.empty() ? std::string("none")
                                : UtcText(s.lastErrorTime) + " " + HtmlText(s.lastError)) +
           "</p>\n";
    out += FormatText("<p>Bytes received: <span id=\"bytes\">%llu</span> &middot; Idle: <span "
                      "id=\"idle\">%d</span> s</p>\n",
                      static_cast<unsigned long long>(bytesReceived), idleSeconds);
    out += "<table id=\"servers\"><tr><th>Host</th><th>Port</th><th>Type</th><th>State</th>"
           "<th>Connects</th></tr>\n";
    for (const SnapshotServer& v : s.servers)
        out += "<tr><td>" + HtmlText(v.host) + FormatText("</td><td>%d</td><td>", v.port) +
               HtmlText(v.type) + "</td><td>" + ServerStateText(v.state) +
               FormatText("</td><td>%llu</td></tr>\n", static_cast<unsigned long long>(v.connects));
    out += "</table>\n<h2>Channels</h2>\n<p><span class=\"stale\">&nbsp;Amber&nbsp;</span> "
           "station and data age: no new data for more than twice the channel's FLASH "
           "time.</p>\n<table id=\"channels\">"
           "<tr><th>Station</th><th>LC</th><th>Channel</th><th>Last count time</th>"
           "<th>Data age (s)</th><th>SpS (DB)</th><th>File (type)</th><th>Server</th>"
           "<th>Blocks</th><th>Flushes</th><th>Errors</th></tr>\n";
    for (const SnapshotRow& r : s.rows) {
        const double age = DataAge(s, r);
        // Holds a whole attribute with its leading space, or nothing, so that it can be put
        // straight after "<td" in both the station cell and the age cell.
        const std::string stale = Stale(s, r) ? " class=\"stale\"" : "";
        out += "<tr><td" + stale + ">" + HtmlText(r.station) + "</td><td>" + HtmlText(r.lcode) +
               "</td><td>" + HtmlText(r.channel) + "</td><td>" + HtmlText(RowTimeCell(r)) +
               "</td><td" + stale + ">" + (age < 0 ? std::string("-") : FormatText("%.1f", age)) +
               "</td><td" + (r.rateDiffers ? " class=\"differs\"" : "") + ">" +
               HtmlText(r.rateText) + "</td><td class=\"" + FileModeText(r.fileMode) + "\">" +
               HtmlText(r.fileText) + "</td><td>" + HtmlText(r.server) + "</td>" +
               FormatText("<td>%llu</td><td>%llu</td><td>%llu</td></tr>\n",
                          static_cast<unsigned long long>(r.blocks),
                          static_cast<unsigned long long>(r.flushes),
                          static_cast<unsigned long long>(r.storeErrors));
    }
    return out + "</table>\n</body></html>\n";
}

// Writes the Prometheus text format: a HELP and a TYPE line for each family, then its samples. The
// format wants the samples of one family together, which is why the loops run over families
// outside and over channels or servers inside.
std::string StatusMetrics(const StatusSnapshot& s, uint64_t bytesReceived, int32_t idleSeconds) {
    std::string out = "# HELP kel_bytes_received_total Bytes received from all servers.\n"
                      "# TYPE kel_bytes_received_total counter\n" +
                      FormatText("kel_bytes_received_total %llu\n",
                                 static_cast<unsigned long long>(bytesReceived)) +
                      "# HELP kel_idle_seconds Seconds since data last arrived.\n"
                      "# TYPE kel_idle_seconds gauge\n" +
                      FormatText("kel_idle_seconds %d\n", idleSeconds);
    // One entry per channel metric; adding an entry is enough to publish another one. The lambdas
    // capture nothing, since only then do they convert to the plain function pointer in value.
    const struct {
        const char* name;
        const char* type;
        const char* help;
        std::string (*value)(const SnapshotRow&);
    } kFamilies[] = {
        {"kel_blocks_total", "counter", "Blocks received per channel.",
         [](const SnapshotRow& r) { return FormatText("%llu", (unsigned long long)r.blocks); }},
        {"kel_flushes_total", "counter", "Buffers written per channel.",
         [](const SnapshotRow& r) { return FormatText("%llu", (unsigned long long)r.flushes); }},
        {"kel_store_errors_total", "counter", "Failed buffer writes per channel.",
         [](const SnapshotRow& r) {
             return FormatText("%llu", (unsigned long long)r.storeErrors);
         }},
        {"kel_last_data_time_seconds", "gauge",
         "First-sample time of the latest block per channel, seconds since 1970.",
         [](const SnapshotRow& r) { return FormatText("%.4f", r.lastDataTime); }},
        {"kel_last_data_end_time_seconds", "gauge",
         "End time of the latest block per channel, seconds since 1970.",
         [](const SnapshotRow& r) { return FormatText("%.4f", r.lastDataEnd); }},
    };
    // With 3 channels the 5 families give 10 header lines and 15 samples. The four labels identify
    // the channel and are the same in each family, so queries can combine the families.
    for (const auto& f : kFamilies) {
        out += FormatText("# HELP %s %s\n# TYPE %s %s\n", f.name, f.help, f.name, f.type);
        for (const SnapshotRow& r : s.rows)
            out += FormatText("%s{network=\"%s\",station=\"%s\",location=\"%s\",channel=\"%s\"} ",
                              f.name, LabelText(r.network).c_str(), LabelText(r.station).c_str(),
                              LabelText(r.lcode).c_str(), LabelText(r.channel).c_str()) +
                   f.value(r) + "\n";
    }
    out += "# HELP kel_server_state Connection state of each server: 1 for the state it is in.\n"
           "# TYPE kel_server_state gauge\n";
    // Each server gets four series, one per state, of which the one for its current state is 1 and
    // the others 0. Two servers thus give eight lines.
    for (const SnapshotServer& v : s.servers)
        for (const ServerState state : kServerStates)
            out += FormatText("kel_server_state{host=\"%s\",port=\"%d\",type=\"%s\",state=\"%s\"} "
                              "%d\n",
                              LabelText(v.host).c_str(), v.port, LabelText(v.type).c_str(),
                              ServerStateText(state), v.state == state ? 1 : 0);
    // One series per server, named "host:port" as a scrape target is.
    const auto serverLabels = [](const SnapshotServer& v) {
        // Both families below take their labels from here, so their label sets stay equal and can
        // be joined. Host "h" with port 18000 gives server="h:18000".
        return FormatText("{server=\"%s:%d\",type=\"%s\"}", LabelText(v.host).c_str(), v.port,
                          LabelText(v.type).c_str());
    };
    out += "# HELP kel_server_up Whether the session with each server is connected.\n"
           "# TYPE kel_server_up gauge\n";
    for (const SnapshotServer& v : s.servers)
        out += "kel_server_up" + serverLabels(v) +
               (v.state == ServerState::kConnected ? " 1\n" : " 0\n");
    out += "# HELP kel_server_connects_total Sessions that connected to each server.\n"
           "# TYPE kel_server_connects_total counter\n";
    for (const SnapshotServer& v : s.servers)
        out += "kel_server_connects_total" + serverLabels(v) +
               FormatText(" %llu\n", static_cast<unsigned long long>(v.connects));
    return out;
}

namespace {

// The bounds of the status server. A status reader needs one or two connections; these
// leave room for a few browsers and scrapers and keep an attacker from taking more.
// The connection limit also caps the server's descriptors (connections, the listener, the
// poll set and its wake-up pipe: under 40), far below the process's file limit, so data
// files and server sockets never run short however many clients knock.
constexpr unsigned kConnectionLimit = 32;
// Four addresses that each use their full share of 8 fill all 32 slots.
constexpr unsigned kConnectionsPerAddress = 8;
// Request line and headers must fit in this; beyond it the client gets 431 (414 for a
// request line alone that long).
constexpr size_t kConnectionMemory = 32 * 1024;
// A connection that sends nothing for this long is closed.
constexpr unsigned kIdleSeconds = 5;
// Connections the kernel queues while the server is at its limit.
constexpr unsigned kListenBacklog = 64;

// MHD_stop_daemon waits for the polling thread to end, so no handler runs once the handle is
// reset.
struct DaemonStop {
    void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};
// Gives up only the caller's reference. A queued response has one of its own, which MHD holds
// until the answer is sent, so Answer may release its handle on return.
struct ResponseRelease {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
struct AddressRelease {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};
using ResponseHandle = std::unique_ptr<MHD_Response, ResponseRelease>;

bool IsLoopback(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
    return a.ss_family == AF_INET6 &&
           IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
}

bool IsAnyAddress(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == htonl(INADDR_ANY);
    return a.ss_family == AF_INET6 &&
           IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
}

bool IsAddressLiteral(const std::string& name) {
    // Sized for the 16 bytes of an IPv6 address, so that the 4 bytes of an IPv4 address fit too.
    // The converted bytes are not used; only whether the text parses matters.
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// The sizes are compared first because the views need not end in a zero byte, and because
// strncasecmp with one length alone would accept a longer name with the same start.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// What a Host header may name: the configured host, with or without the bound port;
// "localhost" too when the server is on a loopback address; any address literal when it
// listens on all addresses. A browser led to the page through a foreign name (DNS
// rebinding) sends that name, and is refused.
struct HostRule {
    std::string host; // as configured, without brackets
    // Known once the daemon has bound (a free port when none was given); the server
    // thread reads it.
    std::atomic<int> port = 0;
    bool loopback = false;
    bool anyAddress = false;

    // Splits the header into name and port, then checks the port and last the name. "[::1]:8080"
    // gives "::1" and "8080"; the brackets must go because host is stored without them. An IPv6
    // address without brackets is cut at its first colon, and what follows fails as a port.
    bool Allows(std::string_view header) const {
        std::string_view name = header;
        std::string_view port;
        if (header.starts_with('[')) {
            const size_t close = header.find(']');
            if (close == std::string_view::npos)
                return false;
            name = header.substr(1, close - 1);
            const std::string_view rest = header.substr(close + 1);
            if (!rest.empty() && !rest.starts_with(':'))
                return false;
            port = rest.empty() ? rest : rest.substr(1);
        } else if (const size_t colon = header.find(':'); colon != std::string_view::npos) {
            name = header.substr(0, colon);
            port = header.substr(colon + 1);
        }
        // A header without a port passes this step. One that ends in a colon is sent through it on
        // purpose: the port is then empty, from_chars reports an error and the header is refused.
        // "localhost:80" is refused when the bound port is 8080.
        if (!port.empty() || header.ends_with(':')) {
            int value = -1;
            const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
            if (ec != std::errc() || end != port.data() + port.size() || value != this->port.load())
                return false;
        }
        return SameName(name, host) || (loopback && SameName(name, "localhost")) ||
               (anyAddress && IsAddressLiteral(std::string(name)));
    }
};

} // namespace

struct StatusPage::Server {
    Server(const StatusTee& t, const StatusCounters& c, std::string name)
        : tee(t), counters(c), logger(std::move(name)) {}

    // Held by reference, so the tee and the counters must outlive the running daemon. The name is
    // a copy.
    const StatusTee& tee;
    const StatusCounters& counters;
    const std::string logger;
    HostRule hostRule;
    fdsnws::FdsnServices* fdsn = nullptr;
    // Must stay the last member: members are destroyed in reverse order, so the daemon's thread
    // has ended before the host rule and the logger name that it reads are gone.
    std::unique_ptr<MHD_Daemon, DaemonStop> daemon;

    static MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url,
                                    const char* method, const char*, const char* upload,
                                    size_t* uploadSize, void**);
    static void RequestDone(void* cls, MHD_Connection* connection, void**,
                            MHD_RequestTerminationCode);
};

namespace {

// MHD gets its own copy of the body, because callers pass temporaries that end with the call.
// Answers without a type are the bare refusals and have no body. A failed allocation returns
// MHD_NO, on which MHD closes the connection.
MHD_Result Answer(MHD_Connection* connection, unsigned status, const std::string& body = "",
                  const char* type = nullptr) {
    const ResponseHandle response(MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY));
    if (!response)
        return MHD_NO;
    if (type) {
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, type);
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    }
    // HTTP requires a 405 answer to name the methods that are allowed.
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response.get(), MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    return MHD_queue_response(connection, status, response.get());
}

} // namespace

StatusPage::StatusPage(const StatusTee& tee, const StatusCounters& counters, std::string logger)
    : tee_(tee), counters_(counters), logger_(std::move(logger)) {}

StatusPage::~StatusPage() {
    Stop();
}

// Every request is answered as soon as its headers are in: the page takes no body, so
// none is ever read. The web services under /fdsnws/ read their own.
MHD_Result StatusPage::Server::HandleRequest(void* cls, MHD_Connection* connection, const char* url,
                                             const char* method, const char*, const char* upload,
                                             size_t* uploadSize, void**) {
    // cls is the Server given to MHD_start_daemon. The checks run from general to special: the
    // Host rule comes first and so covers the web services as well, while the method and body
    // rules below hold only for the status pages.
    const Server& page = *static_cast<const Server*>(cls);
    const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    if (!host)
        return Answer(connection, MHD_HTTP_BAD_REQUEST);
    if (!page.hostRule.Allows(host))
        return Answer(connection, MHD_HTTP_MISDIRECTED_REQUEST);
    // Has to stand before the method check, so that the services decide for themselves which
    // methods they take and can read an uploaded body.
    if (page.fdsn && std::strncmp(url, "/fdsnws/", 8) == 0)
        return static_cast<MHD_Result>(
            page.fdsn->Handle(connection, url, method, upload, uploadSize));
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return Answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
    // A GET may announce "Content-Length: 0", which is no body. Any other length, or any transfer
    // encoding, announces one and is refused here.
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if ((length && std::strcmp(length, "0") != 0) ||
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING))
        return Answer(connection, MHD_HTTP_CONTENT_TOO_LARGE);
    // Paths must match exactly, so "/metrics/" gets 404. A query does not matter, as MHD hands it
    // over apart from the url. HEAD takes the same way as GET, and MHD then sends the headers
    // alone.
    const struct {
        const char* path;
        std::string (*render)(const StatusSnapshot&, uint64_t, int32_t);
        const char* type;
    } kPages[] = {
        {"/", StatusHtml, "text/html; charset=utf-8"},
        {"/status.json", StatusJson, "application/json"},
        {"/metrics", StatusMetrics, "text/plain; version=0.0.4; charset=utf-8"},
    };
    for (const auto& p : kPages)
        if (std::strcmp(url, p.path) == 0) {
            // One snapshot per request, so every row and age in an answer refers to the same
            // takenAt. The logger name is filled in here because the renderers read it from the
            // snapshot.
            StatusSnapshot snapshot = page.tee.Snapshot();
            snapshot.logger = page.logger;
            return Answer(connection, MHD_HTTP_OK,
                          p.render(snapshot, page.counters.bytesReceivedTotal.load(),
                                   page.counters.idleSeconds.load()),
                          p.type);
        }
    return Answer(connection, MHD_HTTP_NOT_FOUND);
}

void StatusPage::Server::RequestDone(void* cls, MHD_Connection* connection, void**,
                                     MHD_RequestTerminationCode) {
    // Runs for the requests of the status pages too, so Completed has to cope with a connection
    // whose request was never given to Handle.
    const Server& page = *static_cast<const Server*>(cls);
    if (page.fdsn)
        page.fdsn->Completed(connection);
}

// Returns false when the address cannot be resolved or bound, and the page is then stopped with
// port_ at 0. An earlier server is ended first, so that the same address can be bound again.
bool StatusPage::Start(const StatusAddress& address) {
    Stop();
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    // An IPv6 address may come in brackets, as in a URL.
    const std::string host = address.host.starts_with('[') && address.host.ends_with(']')
                                 ? address.host.substr(1, address.host.size() - 2)
                                 : address.host;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(address.port).c_str(), &hints, &found) != 0)
        return false;
    const std::unique_ptr<addrinfo, AddressRelease> info(found);
    // The first address found is copied into a sockaddr_storage, which has room and alignment for
    // either family, so the loopback and any-address tests can read it by its ss_family.
    sockaddr_storage bind{};
    std::memcpy(&bind, info->ai_addr, std::min<size_t>(info->ai_addrlen, sizeof bind));
    auto server = std::make_unique<Server>(tee_, counters_, logger_);
    server->hostRule.host = host;
    server->hostRule.port = address.port;
    server->hostRule.loopback = IsLoopback(bind);
    server->hostRule.anyAddress = IsAnyAddress(bind);
    // The handler uses the pointer as it is at this moment, so the services have to be set before
    // Start.
    server->fdsn = fdsn_;
    server_ = std::move(server);
    // One polling thread serves every connection without blocking on any: a slow client
    // holds a connection slot until its time-out, never the thread.
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL |
                           (bind.ss_family == AF_INET6 ? MHD_USE_IPv6 : 0);
    // The thread may call the handler before this call returns, so server_ has to be filled
    // completely by now. The options are variadic and MHD reads each with a fixed type: the memory
    // limit as size_t, the other limits as unsigned int. The constants must keep these types. At
    // 32 connections of 32 KiB the pools take at most 1 MiB.
    server_->daemon.reset(MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Server::HandleRequest, server_.get(), MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<const sockaddr*>(&bind), MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerAddress,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
        kIdleSeconds, MHD_OPTION_LISTEN_BACKLOG_SIZE, kListenBacklog,
        MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u, MHD_OPTION_NOTIFY_COMPLETED, &Server::RequestDone,
        server_.get(), MHD_OPTION_END));
    // Asks the daemon for its port, since with port 0 in the address only the system knows which
    // one it chose.
    const MHD_DaemonInfo* bound =
        server_->daemon ? MHD_get_daemon_info(server_->daemon.get(), MHD_DAEMON_INFO_BIND_PORT)
                        : nullptr;
    if (!bound || bound->port == 0) {
        server_.reset();
        return false;
    }
    port_ = bound->port;
    // Replaces the configured port, which may be 0; otherwise a Host header naming the real port
    // would be refused. The field is atomic because the daemon's thread is already running.
    server_->hostRule.port = port_;
    return true;
}

void StatusPage::Stop() {
    // Destroying the Server stops the daemon and waits for its thread. Calling this without a
    // running server does nothing more than set the port to 0 again.
    server_.reset();
    port_ = 0;
}

} // namespace kel
