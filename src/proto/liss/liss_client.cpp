/*
 * Connects to a LISS server and keeps the socket in the socket_ member inherited from
 * FixedRecordStreamClient; with no request to send, a valid socket is all Open needs.
 */
#include "proto/liss/liss_client.h"

#include <string>

#include "proto/sample_block.h"
#include "proto/server_connect.h"
#include "util/log.h"

namespace kel {

SocketHandle LissConnect(const ServerRecord& server, const std::atomic<int>& running,
                         StatusLine* status) {
    if (running.load() == 0)
        return {};
    const std::string host(FieldText(server.host));
    SocketHandle socket = OpenStreamSocket();
    if (!socket.valid()) {
        Report(status, "ERROR: LISS:Couldn't allocate socket (TCP/IP error) -> " + host);
        return {};
    }
    if (running.load() == 0 || ConnectServer(socket, host, server.port, running) != 0) {
        // A stop while connecting goes unreported, and a refused connection is reported only with
        // debug logging on, unlike a failed allocation.
        if (running.load() != 0 && LogDebug())
            Report(status, "ERROR: LISS:Couldn't connect to -> " + host);
        return {};
    }
    return socket;
}

LissClient::LissClient(const ClientContext& context) : FixedRecordStreamClient(context) {}

bool LissClient::Open() {
    socket_ = LissConnect(context_.server, context_.running, context_.status);
    return socket_.valid();
}

} // namespace kel
