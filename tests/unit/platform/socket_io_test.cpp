/*
 * Checks the socket waits and transfers of platform/socket_io against real TCP connections on the
 * loopback address. A test holds the near end and passes it to the calls under test, while the far
 * end, often worked from a second thread, sends, closes or stays silent. Timing carries much of
 * the proof: the helper thread acts only after a pause, so that the call is already blocked, and
 * the elapsed time shows what ended it. Flags and results shared between threads are atomics or
 * are read only after the join.
 */
#include "platform/socket_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "support/loopback_server.h"

namespace kel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A signal whose handler does nothing and is installed without SA_RESTART, so that a
// blocked poll or send it hits fails with EINTR.
void Interrupting(int) {}

// Holds the handler for its lifetime and then puts back the earlier one. It has to outlive the
// last pthread_kill of a test, since the default action of SIGUSR1 ends the process.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = Interrupting;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

// A connected pair of TCP sockets on 127.0.0.1, both owned.
struct LoopbackPair {
    LoopbackPair() {
        const auto [a, b] = test::ConnectedPair();
        near = SocketHandle(a);
        far = SocketHandle(b);
    }
    SocketHandle near;
    SocketHandle far;
};

// What the peer does while the near end waits for bytes.
enum class Peer { kSilent, kSends, kCloses, kClearsRunning, kInterruptsThenSends };

// Runs WaitSocket on this thread and lets a second one act on the far end, then reads with
// ReceiveSome to see what the wait left behind. Where the peer acts, the budget is far longer than
// the allowed time, so a wait that merely ran to its deadline fails the case.
TEST(SocketIo, AReadWaitEndsTheWayThePeerEndsIt) {
    const InterruptingSignal signal;
    struct Case {
        const char* name;
        Peer peer;
        std::chrono::milliseconds budget;
        SocketIo wait;
        // A closed peer makes the socket readable, so that wait ends as kDone and only the receive
        // tells it apart from data.
        SocketIo receive;
        // The wait must end within this; a stop or a time-out is noticed within a step.
        std::chrono::milliseconds within;
    } cases[] = {
        {"bytes arrive", Peer::kSends, 5000ms, SocketIo::kDone, SocketIo::kDone, 2000ms},
        {"the peer closes", Peer::kCloses, 5000ms, SocketIo::kDone, SocketIo::kClosed, 2000ms},
        {"nothing comes", Peer::kSilent, 300ms, SocketIo::kTimedOut, SocketIo::kNothing, 1000ms},
        {"running is cleared", Peer::kClearsRunning, 10000ms, SocketIo::kStopped,
         SocketIo::kNothing, 1000ms},
        {"a signal interrupts the poll", Peer::kInterruptsThenSends, 5000ms, SocketIo::kDone,
         SocketIo::kDone, 2000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        ASSERT_TRUE(pair.near.valid() && pair.far.valid());
        std::atomic<int> running{1};
        // Taken before the peer starts, because the signal has to hit the thread that sits in
        // WaitSocket and not the one that sends it.
        const pthread_t waiter = pthread_self();
        std::thread peer([&] {
            // Gives the main thread time to enter the wait before anything happens.
            std::this_thread::sleep_for(150ms);
            switch (c.peer) {
            case Peer::kSilent:
                break;
            case Peer::kSends:
                test::SendAll(pair.far.get(), "abc");
                break;
            case Peer::kCloses:
                pair.far.Close();
                break;
            case Peer::kClearsRunning:
                running.store(0);
                break;
            case Peer::kInterruptsThenSends:
                // The bytes follow only 200 ms after the first signal. A wait that gave up or
                // reported readiness on EINTR would therefore show up as a wrong result here or in
                // the receive below.
                pthread_kill(waiter, SIGUSR1);
                std::this_thread::sleep_for(50ms);
                pthread_kill(waiter, SIGUSR1);
                std::this_thread::sleep_for(150ms);
                test::SendAll(pair.far.get(), "abc");
                break;
            }
        });
        const auto started = Clock::now();
        const SocketIo wait =
            WaitSocket(pair.near.get(), SocketEvent::kReadable, started + c.budget, running);
        const auto took = Clock::now() - started;
        // Joined before the receive, so that the far end is no longer in use by the other thread
        // when the outcome is checked.
        peer.join();
        EXPECT_EQ(wait, c.wait);
        EXPECT_LT(took, c.within);
        uint8_t bytes[8] = {};
        // Starts at a value no case expects, which proves that ReceiveSome sets the count to 0
        // even when it delivers nothing.
        size_t received = 99;
        EXPECT_EQ(ReceiveSome(pair.near.get(), bytes, received), c.receive);
        if (c.receive == SocketIo::kDone) {
            EXPECT_EQ(received, 3u);
            EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0);
        } else {
            EXPECT_EQ(received, 0u);
        }
    }
}

// The fresh connection has room to send, so it is writable at once. Getting kStopped shows that
// the cleared flag wins over a ready socket.
TEST(SocketIo, AWaitOnAClearedFlagEndsAtOnce) {
    LoopbackPair pair;
    std::atomic<int> running{0};
    const auto started = Clock::now();
    EXPECT_EQ(WaitSocket(pair.near.get(), SocketEvent::kWritable, started + 10s, running),
              SocketIo::kStopped);
    EXPECT_LT(Clock::now() - started, 100ms);
}

// Fills the send buffer of socket (non-blocking) until a send would block.
void FillSendBuffer(int socket) {
    const std::vector<uint8_t> chunk(65536, 0x5a);
    // MSG_DONTWAIT applies to this one call, so the loop also ends on a blocking socket, with -1
    // once the buffer is full.
    while (::send(socket, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
}

TEST(SocketIo, SendAllDeliversEveryByteThroughSignalsAndAFullBuffer) {
    const InterruptingSignal signal;
    for (const bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        LoopbackPair pair;
        if (nonBlocking)
            fcntl(pair.near.get(), F_SETFL, fcntl(pair.near.get(), F_GETFL) | O_NONBLOCK);
        FillSendBuffer(pair.near.get());
        // The factor 7 is odd, so the pattern runs through 256 different bytes before it repeats,
        // and a lost or doubled piece shifts the rest.
        std::vector<uint8_t> message(300000);
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = static_cast<uint8_t>(i * 7);
        std::atomic<int> running{1};
        SocketIo sent = SocketIo::kFailed;
        std::thread sender([&] {
            sent = nonBlocking ? SendAll(pair.near.get(), message, 5000ms, running)
                               : SendAll(pair.near.get(), message);
            // Closing the near end gives ReadToEnd its end of stream; otherwise the main thread
            // would keep waiting for more.
            pair.near.Close();
        });
        // The sender is blocked (or polling) on the full buffer: interrupt it, then drain.
        std::this_thread::sleep_for(100ms);
        pthread_kill(sender.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(50ms);
        const std::string got = test::ReadToEnd(pair.far.get());
        sender.join();
        EXPECT_EQ(sent, SocketIo::kDone);
        // The filler bytes come first, at least one of them, so the total is longer than the
        // message and only its tail is compared.
        ASSERT_GT(got.size(), message.size());
        EXPECT_EQ(
            std::memcmp(got.data() + got.size() - message.size(), message.data(), message.size()),
            0);
    }
}

TEST(SocketIo, SendAllEndsAsItsWaitDoes) {
    struct Case {
        const char* name;
        int running;
        std::chrono::milliseconds budget;
        SocketIo expected;
    } cases[] = {
        {"no room within the budget", 1, 200ms, SocketIo::kTimedOut},
        {"running is clear", 0, 5000ms, SocketIo::kStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        fcntl(pair.near.get(), F_SETFL, fcntl(pair.near.get(), F_GETFL) | O_NONBLOCK);
        FillSendBuffer(pair.near.get());
        const std::atomic<int> running{c.running};
        // One byte is enough: the buffer is full and the far end never reads, so SendAll has to
        // wait for room.
        const uint8_t byte = 1;
        EXPECT_EQ(SendAll(pair.near.get(), {&byte, 1}, c.budget, running), c.expected);
    }
}

TEST(SocketIo, SendAllToAClosedPeerFails) {
    LoopbackPair pair;
    pair.far.Close();
    const std::vector<uint8_t> message(1 << 20, 1);
    // The first send may still be taken; the reset that answers it fails a later one.
    EXPECT_EQ(SendAll(pair.near.get(), message), SocketIo::kFailed);
    // Both codes are accepted, because the error depends on the state the socket is in when the
    // reset arrives.
    EXPECT_TRUE(errno == ECONNRESET || errno == EPIPE) << errno;
}

TEST(SocketIo, WholeSecondDeadlinesEndAfterTheLastWholeSecond) {
    // More than 2 whole seconds after second 10 is second 13 and on.
    EXPECT_EQ(WholeSecondsDeadline(10, 2), SocketDeadline(std::chrono::seconds(13)));
    // The two clock reads come in no fixed order. If a second passes between them, 41 may be
    // compared with 42, which the allowance of 1 absorbs.
    EXPECT_GE(
        SteadyWholeSeconds(),
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count() -
            1);
}

} // namespace
} // namespace kel
