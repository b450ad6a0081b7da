#include "app/status_page.h"

#include <httplib.h>

#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "acquire/status_texts.h"
#include "util/printable_text.h"
#include "util/text.h"

namespace kel {

namespace {

// The texts a server may have sent are escaped first (PrintableText), then quoted for the
// format they go into; after that no control byte or invalid UTF-8 is left.
std::string JsonText(std::string_view raw) {
    std::string out = "\"";
    for (char c : PrintableText(raw)) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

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
    std::string out;
    for (char c : PrintableText(raw)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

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

constexpr ServerState kServerStates[] = {ServerState::kConnecting, ServerState::kConnected,
                                         ServerState::kFailed, ServerState::kClosed};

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
    return r.blocks == 0 ? std::string(kRowTimeUnset) : RowTimeText(r.lastDataTime);
}

} // namespace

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
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), a.port);
    if (ec != std::errc() || end != port.data() + port.size() || a.port < 0 || a.port > 65535)
        return std::nullopt;
    return a;
}

std::string StatusJson(const StatusSnapshot& s, uint32_t bytesReceived, int32_t idleSeconds) {
    std::string out = "{\"statusLine\":" + JsonText(s.statusLine) +
                      ",\"blockLine\":" + JsonText(s.blockLine) +
                      FormatText(",\"bytesReceived\":%u,\"idleSeconds\":%d,\"servers\":[",
                                 bytesReceived, idleSeconds);
    for (size_t i = 0; i < s.servers.size(); ++i) {
        const SnapshotServer& v = s.servers[i];
        out += std::string(i ? "," : "") + "{\"server\":" + JsonText(v.text) +
               ",\"host\":" + JsonText(v.host) + FormatText(",\"port\":%d,\"type\":", v.port) +
               JsonText(v.type) + ",\"state\":\"" + ServerStateText(v.state) + "\"}";
    }
    out += "],\"channels\":[";
    for (size_t i = 0; i < s.rows.size(); ++i) {
        const SnapshotRow& r = s.rows[i];
        out += std::string(i ? "," : "") + "{\"station\":" + JsonText(r.station) +
               ",\"lcode\":" + JsonText(r.lcode) + ",\"channel\":" + JsonText(r.channel) +
               ",\"lastCountTime\":" + JsonText(RowTimeCell(r)) +
               ",\"sps\":" + JsonText(r.rateText) +
               ",\"spsDiffers\":" + (r.rateDiffers ? "true" : "false") +
               ",\"file\":" + JsonText(r.fileText) + ",\"fileState\":\"" +
               FileModeText(r.fileMode) + "\"" +
               FormatText(",\"blocks\":%llu,\"flushes\":%llu,\"storeErrors\":%llu,"
                          "\"lastDataTime\":%.4f,\"lastDataEnd\":%.4f}",
                          static_cast<unsigned long long>(r.blocks),
                          static_cast<unsigned long long>(r.flushes),
                          static_cast<unsigned long long>(r.storeErrors), r.lastDataTime,
                          r.lastDataEnd);
    }
    return out + "]}\n";
}

std::string StatusHtml(const StatusSnapshot& s, uint32_t bytesReceived, int32_t idleSeconds) {
    std::string out =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"refresh\" content=\"5\"><title>KEL_Harvo</title><style>"
        "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}"
        "td,th{border:1px solid #999;padding:2px 8px;text-align:left}"
        "th{background:#eee}.failed{color:#b00}.writing{color:#06c}.differs{color:#b00}"
        "</style></head><body><h1>KEL_Harvo</h1>\n";
    out += "<p id=\"status\">" + HtmlText(s.statusLine) + "</p>\n<p id=\"block\">" +
           HtmlText(s.blockLine) + "</p>\n";
    out += FormatText("<p>Bytes received: <span id=\"bytes\">%u</span> &middot; Idle: <span "
                      "id=\"idle\">%d</span> s</p>\n",
                      bytesReceived, idleSeconds);
    out += "<table id=\"servers\"><tr><th>Host</th><th>Port</th><th>Type</th><th>State</th>"
           "</tr>\n";
    for (const SnapshotServer& v : s.servers)
        out += "<tr><td>" + HtmlText(v.host) + FormatText("</td><td>%d</td><td>", v.port) +
               HtmlText(v.type) + "</td><td>" + ServerStateText(v.state) + "</td></tr>\n";
    out += "</table>\n<h2>Channels</h2>\n<table id=\"channels\"><tr><th>Station</th><th>LC</th>"
           "<th>Channel</th><th>Last count time</th><th>SpS (DB)</th><th>File (type)</th>"
           "<th>Blocks</th><th>Flushes</th><th>Errors</th></tr>\n";
    for (const SnapshotRow& r : s.rows)
        out += "<tr><td>" + HtmlText(r.station) + "</td><td>" + HtmlText(r.lcode) + "</td><td>" +
               HtmlText(r.channel) + "</td><td>" + HtmlText(RowTimeCell(r)) + "</td><td" +
               (r.rateDiffers ? " class=\"differs\"" : "") + ">" + HtmlText(r.rateText) +
               "</td><td class=\"" + FileModeText(r.fileMode) + "\">" + HtmlText(r.fileText) +
               "</td>" +
               FormatText("<td>%llu</td><td>%llu</td><td>%llu</td></tr>\n",
                          static_cast<unsigned long long>(r.blocks),
                          static_cast<unsigned long long>(r.flushes),
                          static_cast<unsigned long long>(r.storeErrors));
    return out + "</table>\n</body></html>\n";
}

std::string StatusMetrics(const StatusSnapshot& s, uint32_t bytesReceived, int32_t idleSeconds) {
    std::string out = "# HELP kel_bytes_received_total Bytes received from all servers.\n"
                      "# TYPE kel_bytes_received_total counter\n" +
                      FormatText("kel_bytes_received_total %u\n", bytesReceived) +
                      "# HELP kel_idle_seconds Seconds since data last arrived.\n"
                      "# TYPE kel_idle_seconds gauge\n" +
                      FormatText("kel_idle_seconds %d\n", idleSeconds);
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
    };
    for (const auto& f : kFamilies) {
        out += FormatText("# HELP %s %s\n# TYPE %s %s\n", f.name, f.help, f.name, f.type);
        for (const SnapshotRow& r : s.rows)
            out += FormatText("%s{station=\"%s\",location=\"%s\",channel=\"%s\"} ", f.name,
                              LabelText(r.station).c_str(), LabelText(r.lcode).c_str(),
                              LabelText(r.channel).c_str()) +
                   f.value(r) + "\n";
    }
    out += "# HELP kel_server_state Connection state of each server: 1 for the state it is in.\n"
           "# TYPE kel_server_state gauge\n";
    for (const SnapshotServer& v : s.servers)
        for (const ServerState state : kServerStates)
            out += FormatText("kel_server_state{host=\"%s\",port=\"%d\",type=\"%s\",state=\"%s\"} "
                              "%d\n",
                              LabelText(v.host).c_str(), v.port, LabelText(v.type).c_str(),
                              ServerStateText(state), v.state == state ? 1 : 0);
    return out;
}

struct StatusPage::Server {
    httplib::Server http;
    std::thread thread;
};

StatusPage::StatusPage(const StatusTee& tee, const StatusCounters& counters)
    : tee_(tee), counters_(counters) {}

StatusPage::~StatusPage() {
    Stop();
}

bool StatusPage::Start(const StatusAddress& address) {
    Stop();
    server_ = std::make_unique<Server>();
    httplib::Server& http = server_->http;
    // Idle and slow clients are let go soon: they hold one of the server's threads.
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_keep_alive_timeout(2);
    http.set_payload_max_length(4096);
    auto answer = [this](std::string (*render)(const StatusSnapshot&, uint32_t, int32_t),
                         const char* type) {
        return [this, render, type](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(render(tee_.Snapshot(), counters_.bytesReceived.load(),
                                   counters_.idleSeconds.load()),
                            type);
        };
    };
    // The library listens with a backlog of 5; a burst of clients would find the queue
    // full and some of them lost. The socket is kept to widen it after the bind.
    int listener = -1;
    http.set_socket_options([&listener](socket_t sock) {
        listener = sock;
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.Get("/", answer(StatusHtml, "text/html; charset=utf-8"));
    http.Get("/status.json", answer(StatusJson, "application/json"));
    http.Get("/metrics", answer(StatusMetrics, "text/plain; version=0.0.4; charset=utf-8"));
    if (address.port == 0) {
        port_ = http.bind_to_any_port(address.host);
        if (port_ <= 0) {
            server_.reset();
            port_ = 0;
            return false;
        }
    } else {
        if (!http.bind_to_port(address.host, address.port)) {
            server_.reset();
            return false;
        }
        port_ = address.port;
    }
    if (listener >= 0)
        ::listen(listener, SOMAXCONN);
    server_->thread = std::thread([&http] { http.listen_after_bind(); });
    // A stop before the server loop runs would not reach it: wait for the loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!http.is_running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void StatusPage::Stop() {
    if (!server_)
        return;
    server_->http.stop();
    if (server_->thread.joinable())
        server_->thread.join();
    server_.reset();
    port_ = 0;
}

} // namespace kel
