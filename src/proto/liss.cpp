/*
 * Connects a stream socket to the host and port of a server record and hands it out as a plain
 * descriptor.
 */
#include "proto/liss.h"

#include <string>

#include "platform/net.h"
#include "proto/sample_block.h"
#include "proto/server_connect.h"
#include "util/log.h"

namespace kel {

int LissConnect(ServerRecord server, const std::atomic<int>& running, StatusLine* status) {
    if (running.load() == 0)
        return -1;
    const std::string host(FieldText(server.host));
    SocketHandle socket(OpenStreamSocket());
    if (!socket.valid()) {
        SocketsCleanup();
        Report(status, "ERROR: LISS:Couldn't allocate socket (TCP/IP error) -> " + host);
        return -1;
    }
    if (running.load() == 0 || ConnectServer(socket.get(), host, server.port, running) != 0) {
        if (running.load() != 0 && LogDebug())
            Report(status, "ERROR: LISS:Couldn't connect to -> " + host);
        // Closed before SocketsCleanup, so this socket is not still open when the socket layer
        // goes down.
        socket.Close();
        SocketsCleanup();
        return -1;
    }
    // Takes the descriptor out of the local handle, which would otherwise still own it.
    return socket.release();
}

} // namespace kel
