// What the connect functions of the SeedLink and LISS clients take, for their tests: a
// server record on 127.0.0.1, the running flag, a recording status line and the log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/net.h"
#include "proto/server_record.h"
#include "support/log_capture.h"
#include "support/recording_status.h"

namespace kel::test {

class ConnectFixture : public testing::Test {
protected:
    using ConnectFunction = SocketHandle (*)(const ServerRecord&, const std::atomic<int>&,
                                             StatusLine*);

    explicit ConnectFixture(const char* srvType) : srvType_(srvType) {}

    void SetUp() override {
        server_ = std::make_unique<ServerRecord>();
        CopyField(server_->host, "127.0.0.1");
        CopyField(server_->srvType, srvType_);
        UseLog("INFO");
    }

    // Starts the log afresh at level.
    void UseLog(const char* level) { log_ = std::make_unique<LogCapture>(level); }

    // Calls connect for port as the session loop does, inside its start-up of the socket
    // layer, which the attempt leaves as it found it. Returns the socket connect returned.
    SocketHandle ConnectWith(ConnectFunction connect, int port) {
        server_->port = port;
        const SocketLayer sockets;
        const int before = SocketsStartupCount();
        SocketHandle socket = connect(*server_, running_, &status_);
        EXPECT_EQ(SocketsStartupCount(), before);
        return socket;
    }

    std::unique_ptr<ServerRecord> server_;
    std::atomic<int> running_{1};
    RecordingStatus status_;
    std::unique_ptr<LogCapture> log_;

private:
    const char* srvType_;
};

} // namespace kel::test
