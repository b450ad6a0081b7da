#include "acquire/server_list.h"

#include <mutex>

namespace kel {

namespace {

// Servers whose detached worker may still read them: kept for the rest of the process.
void KeepForDetachedWorker(std::unique_ptr<RegisteredServer> server) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<RegisteredServer>> kept;
    std::lock_guard guard(lock);
    kept.push_back(std::move(server));
}

} // namespace

ServerList::~ServerList() {
    Clear();
}

RegisteredServer& ServerList::Add(const GroupList& groups) {
    servers_.push_back(std::make_unique<RegisteredServer>(groups));
    return *servers_.back();
}

void ServerList::Clear() {
    for (auto& server : servers_) {
        if (server->detached) {
            KeepForDetachedWorker(std::move(server));
        } else if (server->thread.joinable()) {
            server->thread.join();
        }
    }
    servers_.clear();
}

} // namespace kel
