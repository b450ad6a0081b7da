#include "acquire/server_list.h"

namespace kel {

ServerList::~ServerList() {
    Clear();
}

RegisteredServer& ServerList::Add() {
    servers_.push_back(std::make_unique<RegisteredServer>());
    return *servers_.back();
}

void ServerList::Clear() {
    for (auto& server : servers_) {
        if (server->detached) {
            // The detached worker may still read its record; the process ends soon.
            static_cast<void>(server.release());
        } else if (server->thread.joinable()) {
            server->thread.join();
        }
    }
    servers_.clear();
}

} // namespace kel
