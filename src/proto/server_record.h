// The request picture of one waveform server: which stations and channels are asked
// for and from when, and the state its worker shares with shutdown. Fixed-size, so
// nothing is allocated per request; large, so it is passed by reference, never copied.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "config/server_kind.h"
#include "proto/fixed_field.h"

namespace kel {

inline constexpr int kMaxStationSlots = 128;
inline constexpr int kMaxChannelSlots = 64;

struct ChannelSlot {
    char code[8] = {};
    // Time from which data are requested (data time); 0 or below: no start time.
    double start = 0;
    // End of the request; -1 = open-ended.
    double end = 0;
};

struct StationSlot {
    char station[8] = {};
    int32_t channelCount = 0;
    ChannelSlot channels[kMaxChannelSlots];
    char lcode[8] = {};
    char network[4] = {};
    char chanType[4] = {};
};

struct ServerRecord {
    ServerRecord() = default;
    ServerRecord(const ServerRecord&) = delete;
    ServerRecord& operator=(const ServerRecord&) = delete;

    int32_t requestStationCount = 0;
    StationSlot stations[kMaxStationSlots];
    char host[256] = "localhost";
    char srvType[32] = "isi";
    // Parsed from srvType at registration; chooses the protocol client.
    ServerKind kind = ServerKind::kIsi;
    int32_t port = 39136;
    int32_t stationCount = 0;
    // The SeedLink protocol version asked for (3 or 4); a server that offers no 4 is
    // spoken to in 3.
    int32_t seedLinkVersion = 3;
    // Set once the fall-back from SeedLink 4 to 3 is logged, so that each reconnect does
    // not log it again.
    mutable std::atomic<bool> seedLinkFallbackLogged{false};
    // Data timeout in seconds; shutdown lowers it to 1 while the worker reads it.
    std::atomic<int32_t> timeout{0};
    // 1 from registration until the worker's last act.
    std::atomic<int32_t> alive{0};
};

} // namespace kel
