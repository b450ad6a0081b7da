// The logger under a service manager: with NOTIFY_SOCKET set it reports READY=1 once its
// workers run, WATCHDOG=1 every second when WATCHDOG_USEC asks for it, and STOPPING=1
// when a stop signal starts the shutdown.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "acquisition_scenario.h"
#include "app/startup.h"
#include "support/log_files.h"
#include "support/process.h"

namespace kel::test {
namespace {

// A datagram socket bound at path, as the service manager listens.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool bound() const { return bound_; }
    // Every message that arrives within milliseconds, in order.
    std::vector<std::string> Receive(int milliseconds) {
        std::vector<std::string> messages;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, milliseconds) > 0) {
            char buffer[512];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0)
                messages.emplace_back(buffer, static_cast<size_t>(n));
        }
        return messages;
    }

private:
    int fd_;
    bool bound_ = false;
};

TEST(ServiceNotifyTest, ReadyWatchdogAndStoppingArriveInOrder) {
    TempDir dir;
    TestDatabase db(Backend::kSqlite, dir);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_EQ(db.LoadSchema(), "");
    ASSERT_EQ(db.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    SimProcess sim(KEL_SIM_BINARY, {"--station", "XX.ABC:00:BHZ@20"}, dir.File("sim.out"));
    ASSERT_GT(sim.port(), 0);
    const std::string ini = dir.File("KEL_Harvo.ini");
    WriteFile(ini, "[LOG]\r\nDIR=" + dir.File("LOG") + "\r\n[DATA]\r\nDIR=" + dir.File("DATA") +
                       "\r\n[DATABASE]\r\nODBC=" + db.odbc() +
                       FormatText("\r\n[SYSTEM]\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\n"
                                  "GROUPS=1\r\n[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\n"
                                  "NETWORK=XX\r\nCHAN=BHZ\r\n",
                                  sim.port()));
    NotifySocket socket(dir.File("notify"));
    ASSERT_TRUE(socket.bound());
    // The child inherits the two variables; this process does not keep them.
    ::setenv("NOTIFY_SOCKET", dir.File("notify").c_str(), 1);
    ::setenv("WATCHDOG_USEC", "2000000", 1);
    ChildProcess logger({KEL_HARVO_BINARY, "INI=" + ini}, dir.path().string(),
                        dir.File("logger.out"));
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");

    std::vector<std::string> messages;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (std::string& m : socket.Receive(100))
                messages.push_back(std::move(m));
            return std::count(messages.begin(), messages.end(), "WATCHDOG=1") >= 2;
        },
        20))
        << ReadLogs(dir.path() / "LOG");
    EXPECT_EQ(logger.Stop(SIGTERM), kExitStopped);
    for (std::string& m : socket.Receive(200))
        messages.push_back(std::move(m));

    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "READY=1");
    EXPECT_EQ(messages.back(), "STOPPING=1");
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "READY=1"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "STOPPING=1"), 1);
    // Start-up went as far as the workers.
    const std::string logs = ReadLogs(dir.path() / "LOG");
    EXPECT_NE(logs.find("Number of servers: 1"), std::string::npos) << logs;
}

} // namespace
} // namespace kel::test
