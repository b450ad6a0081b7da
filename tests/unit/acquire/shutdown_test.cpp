// Stopping the workers: the wait budget, and a worker that outlives it is detached while
// the others are joined.
#include "acquire/shutdown.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/db_backends.h"
#include "support/engine_rig.h"

namespace kel {
namespace {

TEST(WaitBudgetTest, FollowsTheLargestDataTimeoutUpToTheCap) {
    const struct {
        int largest;
        int servers;
        int budget;
    } cases[] = {{1, 4, 40},    {0, 4, 40},    {60, 4, 90},    {119, 1, 178}, {120, 2, 120},
                 {179, 4, 179}, {200, 4, 180}, {3600, 1, 180}, {1, 18, 180},  {1, 40, 180}};
    for (const auto& c : cases)
        EXPECT_EQ(WaitBudget(c.largest, c.servers), c.budget) << c.largest << " " << c.servers;
}

// systemd kills a service that outlives TimeoutStopSec: the unit must leave the longest
// wait room for the flush of every buffer and the disconnect.
TEST(WaitBudgetTest, ServiceUnitWaitsLongerThanTheLongestStop) {
    std::ifstream unit(test::SourcePath("examples/systemd/kel_harvo@.service"));
    ASSERT_TRUE(unit.is_open());
    std::optional<int> limit;
    for (std::string line; std::getline(unit, line);)
        if (line.starts_with("TimeoutStopSec="))
            limit = std::stoi(line.substr(15));
    ASSERT_TRUE(limit.has_value()) << "no TimeoutStopSec";
    EXPECT_GE(*limit, kMaxWaitBudget + 60);
}

class StopWorkersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig_.error(), "");
        rig_.WriteSettings("[SYSTEM]\r\nGROUPS=0\r\n");
        ASSERT_EQ(rig_.Load(), "");
    }

    // A worker that ends when release is set (or at once when it already is).
    void AddWorker(std::atomic<bool>& release, int timeout) {
        RegisteredServer& server = rig_.engine().servers.Add(rig_.groups());
        server.record.timeout.store(timeout);
        server.record.alive.store(1);
        server.thread = std::thread([&server, &release] {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            server.record.alive.store(0);
        });
    }

    test::EngineRig rig_;
};

TEST_F(StopWorkersTest, JoinsWorkersThatEndAndDetachesOneThatOutlivesTheBudget) {
    std::atomic<bool> ended{true};
    std::atomic<bool> stuck{false};
    AddWorker(ended, 1);
    AddWorker(stuck, 2); // budget 1.5 x 2 = 3 seconds
    rig_.running().store(0);
    EXPECT_EQ(StopWorkers(rig_.engine()), 1);
    EXPECT_EQ(rig_.engine().servers.count(), 0);
    EXPECT_NE(rig_.Logs().find("#[KEL_Harvo] KEL_Harvo (v.20170727) try to stop. Wait 3 second "
                               "(max)...#"),
              std::string::npos);
    EXPECT_NE(rig_.Logs().find("Now exit 1 threads. Wait..."), std::string::npos);
    // The detached worker still owns a valid record; let it finish.
    stuck.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST_F(StopWorkersTest, LowersEveryDataTimeoutAndJoinsAll) {
    std::atomic<bool> release{false};
    AddWorker(release, 30);
    AddWorker(release, 5);
    const ServerRecord& first = rig_.engine().servers[0].record;
    std::thread stopper([&] {
        // The workers end as soon as the timeouts were lowered.
        while (first.timeout.load() != 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release.store(true);
    });
    rig_.running().store(0);
    EXPECT_EQ(StopWorkers(rig_.engine()), 0);
    stopper.join();
    EXPECT_NE(rig_.Logs().find("try to stop. Wait 45 second (max)..."), std::string::npos);
    EXPECT_EQ(rig_.engine().xferPauseUnit.load(), 1);
}

// The front-end's repaint is called again and again while a worker is still alive, not
// only once the wait is over.
TEST_F(StopWorkersTest, CallsWhileWaitingDuringTheWait) {
    std::atomic<bool> release{false};
    AddWorker(release, 5);
    int callsWhileAlive = 0;
    const auto whileWaiting = [&] {
        if (release.load())
            return;
        if (++callsWhileAlive == 5)
            release.store(true);
    };
    rig_.running().store(0);
    EXPECT_EQ(StopWorkers(rig_.engine(), whileWaiting), 0);
    EXPECT_EQ(callsWhileAlive, 5);
}

} // namespace
} // namespace kel
