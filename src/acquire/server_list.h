// The registered servers: one ServerRecord per distinct (host, server type, port), the
// groups whose station slots it holds and the worker thread that serves it.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "config/channel_index.h"
#include "config/group_list.h"
#include "proto/server_record.h"

namespace kel {

struct RegisteredServer {
    explicit RegisteredServer(const GroupList& groups) : channels(groups) {}

    ServerRecord record;
    // Group index (into the GroupList) of every station slot, in slot order.
    std::vector<int> slotGroups;
    // The channels of those groups: the only ones this server's blocks may fill.
    ChannelIndex channels;
    std::thread thread;
    // Set when shutdown gave up waiting for the worker and detached it.
    bool detached = false;
};

class ServerList {
public:
    ServerList() = default;
    ~ServerList();
    ServerList(const ServerList&) = delete;
    ServerList& operator=(const ServerList&) = delete;

    // Appends a new server with the ServerRecord defaults whose channels are channels of
    // groups; returns it.
    RegisteredServer& Add(const GroupList& groups);
    // Returns the number of servers.
    int count() const { return static_cast<int>(servers_.size()); }
    // Returns server index (0 <= index < count()).
    RegisteredServer& operator[](int index) { return *servers_[static_cast<size_t>(index)]; }
    const RegisteredServer& operator[](int index) const {
        return *servers_[static_cast<size_t>(index)];
    }
    // Removes every server, joining workers still joinable; a server whose worker was
    // detached stays allocated for that worker until the process ends.
    void Clear();

private:
    std::vector<std::unique_ptr<RegisteredServer>> servers_;
};

} // namespace kel
