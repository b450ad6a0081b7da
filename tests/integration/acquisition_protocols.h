// The protocols of the acquisition scenarios (end to end, faults, restart): what differs
// between SeedLink, LISS, ISI and xfer, so that each scenario is one test body run over
// every protocol and database.
#pragma once

#include <ctime>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition_scenario.h"
#include "support/db_backends.h"

namespace kel::test {

struct Protocol {
    const char* name; // in test names: "Seed", "Liss", "Isi", "Xfer"
    const char* type; // simulator protocol and SRV_TYPE
    // Location code of the test channels; "" for a protocol without one (xfer).
    const char* lcode;
    // Whether the record that holds the requested start is cut to it (a LISS server takes
    // no request and sends what it has).
    bool cutsToTheRequest;
    // Whether the text of a session's request the simulator recorded (--log-commands)
    // asks for the test channel from begin.
    bool (*asksFrom)(const std::string& recorded, double begin);
    // SeedLink 4 with miniSEED 3 records (the group's SEEDLINK=4, the simulator's
    // --seedlink-version 4 --format mseed3).
    bool seedLink4 = false;

    // Location code as the engine shows it ("??" for none).
    std::string shownLcode() const { return *lcode ? lcode : "??"; }
    // The part a location code adds to file names: "_00", or nothing.
    std::string fileSuffix() const { return *lcode ? std::string("_") + lcode : ""; }
    // The simulator's --station text for station's channels at rate.
    std::string station(const char* station, const char* channels, int rate) const {
        return FormatText("XX.%s:%s%s%s@%d", station, lcode, *lcode ? ":" : "", channels, rate);
    }
    // The SITECHAN row of station and channel at rate.
    std::string sitechan(const char* station, const char* channel, int rate) const {
        return FormatText("('%s','%s',%d,'%s')", station, channel, rate, shownLcode().c_str());
    }
    // The simulator's arguments that choose the protocol's version and record format.
    std::vector<std::string> versionArgs() const {
        if (!seedLink4)
            return {};
        return {"--seedlink-version", "4", "--format", "mseed3"};
    }
    // The LCODE line of a group of the test channels.
    std::string lcodeLine() const { return *lcode ? FormatText("LCODE=%s\r\n", lcode) : ""; }
    // The log name of a channel: network, station, channel and location code.
    std::string logName(const char* station, const char* channel) const {
        return FormatText("XX.%s.%s.%s", station, channel, shownLcode().c_str());
    }
};

// Prints a protocol row by its name in the test parameters.
inline void PrintTo(const Protocol* protocol, std::ostream* out) {
    *out << protocol->name;
}

// SeedLink: "DATA 0 y,m,d,h,m,s", the fraction dropped.
inline bool SeedAsksFrom(const std::string& recorded, double begin) {
    const time_t t = static_cast<time_t>(begin);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return recorded.find(FormatText("DATA 0 %d,%d,%d,%d,%d,%d\r\n", utc.tm_year + 1900,
                                    utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                    utc.tm_sec)) != std::string::npos;
}
// SeedLink 4: "DATA ALL yyyy-mm-ddThh:mm:ssZ", the fraction dropped.
inline bool Seed4AsksFrom(const std::string& recorded, double begin) {
    const time_t t = static_cast<time_t>(begin);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return recorded.find(FormatText("DATA ALL %04d-%02d-%02dT%02d:%02d:%02dZ\r\n",
                                    utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                    utc.tm_min, utc.tm_sec)) != std::string::npos;
}
// A LISS server takes no request.
inline bool LissAsksFrom(const std::string&, double) {
    return true;
}
// ISI: the data request of the channel, to the end of the stream.
inline bool IsiAsksFrom(const std::string& recorded, double begin) {
    return recorded.find(FormatText("type=1007 abc.bhz.00 %.6f -4.000000", begin)) !=
           std::string::npos;
}
// Xfer: the first request's begin seconds of its first channel (the 64-byte body of one
// station and channel).
inline bool XferAsksFrom(const std::string& recorded, double begin) {
    if (recorded.size() < 4 + 64)
        return false;
    const auto* p = reinterpret_cast<const uint8_t*>(recorded.data()) + 4 + 48;
    const auto seconds = static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                                              uint32_t{p[2]} << 8 | p[3]);
    return seconds == static_cast<int32_t>(begin);
}

inline const Protocol kSeed{"Seed", "seed", "00", true, SeedAsksFrom};
inline const Protocol kSeed4{"Seed4", "seed", "00", true, Seed4AsksFrom, true};
inline const Protocol kLiss{"Liss", "liss", "00", false, LissAsksFrom};
// The last buffers are flushed when the silence after --end outlasts the I/O time-out,
// 30 s at least whatever the handshake says.
inline const Protocol kIsi{"Isi", "isi", "00", true, IsiAsksFrom};
inline const Protocol kXfer{"Xfer", "xfer", "", true, XferAsksFrom};

// The settings of one group for ABC's BHZ from the simulator on port, the server keys in
// the group, with more lines (resume times) at its end.
inline std::string OneChannelGroup(const Protocol& protocol, int port, int timeout,
                                   int reconnect = 1, std::string_view more = "") {
    return FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=%d\r\n"
                      "[GROUP1]\r\nSTATION=ABC\r\n%sNETWORK=XX\r\nCHAN=BHZ\r\n"
                      "SERVER=127.0.0.1\r\nSRV_TYPE=%s\r\nPORT=%d\r\nTIMEOUT=%d\r\n"
                      "FLASH=60\r\nSIZEMB=10\r\n%s",
                      reconnect, protocol.lcodeLine().c_str(), protocol.type, port, timeout,
                      protocol.seedLink4 ? "SEEDLINK=4\r\n" : "") +
           std::string(more);
}

// The test name part of a database.
inline std::string DbName(Backend backend) {
    return backend == Backend::kSqlite ? "Sqlite" : "Postgres";
}

} // namespace kel::test
