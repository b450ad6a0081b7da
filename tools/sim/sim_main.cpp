// kel_harvo_sim: a station simulator that serves synthetic waveforms over SeedLink, LISS,
// ISI or xfer, for the logger's tests and demos. Usage: see SimUsage (sim_options.cpp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <list>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "sim/command_log.h"
#include "sim/isi_service.h"
#include "sim/preloaded_records.h"
#include "sim/record_stream.h"
#include "sim/seedlink_service.h"
#include "sim/sim_options.h"
#include "sim/xfer_service.h"

namespace {

using namespace kel::sim;

// The one stop flag of the process: main's loop reads it and each client's service gets a
// reference to it, so one signal ends them all.
std::atomic<bool> stopRequested{false};

// Does nothing but set the flag, since very little else may be done in a signal handler.
extern "C" void OnStopSignal(int) {
    stopRequested.store(true);
}

// Returns a socket listening on address:port, and the port it got; -1 on failure.
std::pair<int, int> Listen(const std::string& address, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {-1, 0};
    // Lets a restarted simulator bind its port again while old connections on it are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof bound;
    // The order matters: getsockname overwrites bound after bind has used it, which is how the
    // port the kernel chose for port 0 becomes known.
    if (inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ::close(fd);
        return {-1, 0};
    }
    return {fd, ntohs(bound.sin_port)};
}

// Runs on the client's own thread from handshake to end. It owns socket and closes it on every way
// out.
void ServeClient(int socket, int id, const SimOptions& all, const PreloadedRecords& preloaded,
                 CommandLog& log) {
    const SimOptions clean = WithoutFaults(all);
    // With faultsOn 2, clients 1 and 2 get the faults and client 3 gets the clean copy; with 0
    // every client gets them. The copy lives until the function returns, so streams may refer to
    // its channels.
    const SimOptions& options = all.faultsOn > 0 && id > all.faultsOn ? clean : all;
    if (options.protocol == SimProtocol::kIsi) {
        const int64_t sent = ServeIsi(socket, id, options, log, stopRequested);
        std::fprintf(stderr, "kel_harvo_sim: client %d: closed after %lld packets\n", id,
                     static_cast<long long>(sent));
        ::close(socket);
        return;
    }
    if (options.protocol == SimProtocol::kXfer) {
        const int64_t sent = ServeXfer(socket, options, log, stopRequested);
        std::fprintf(stderr, "kel_harvo_sim: client %d: closed after %lld packets\n", id,
                     static_cast<long long>(sent));
        ::close(socket);
        return;
    }
    std::vector<ChannelStream> streams;
    bool seedLink4 = false;
    if (options.protocol == SimProtocol::kSeedLink) {
        auto asked = NegotiateSeedLink(socket, options, log, stopRequested, seedLink4);
        if (!asked) {
            std::fprintf(stderr, "kel_harvo_sim: client %d left during the handshake\n", id);
            ::close(socket);
            return;
        }
        streams = std::move(*asked);
    } else {
        // There is no handshake to choose channels, so all are sent; -1 says that no start was
        // requested.
        for (const SimChannel& channel : options.channels)
            streams.push_back(MakeStream(options, channel, -1));
    }
    std::fprintf(stderr, "kel_harvo_sim: client %d: streaming %zu channels\n", id, streams.size());
    const int64_t sent =
        SendRecords(socket, std::move(streams), options, preloaded, stopRequested, seedLink4);
    std::fprintf(stderr, "kel_harvo_sim: client %d: closed after %lld records\n", id,
                 static_cast<long long>(sent));
    ::close(socket);
}

// One connection. Its thread keeps a reference to it, so it must not move in memory; std::list
// guarantees that while other clients come and go.
struct Client {
    std::thread thread;
    std::atomic<bool> done{false};
};

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // Looked for before parsing, so help is shown even beside a faulty option.
    for (const std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(SimUsage().data(), stdout);
            return 0;
        }
    }
    SimOptions options;
    const std::string fault = ParseSimOptions(args, options);
    if (!fault.empty()) {
        std::fprintf(stderr, "kel_harvo_sim: %s\n\n%s", fault.c_str(), SimUsage().data());
        return 2;
    }
    CommandLog log(options.logCommands);
    if (!log.ok()) {
        std::fprintf(stderr, "kel_harvo_sim: cannot open %s\n", options.logCommands.c_str());
        return 2;
    }

    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    // A write to a connection the client has closed then fails with an error instead of ending the
    // whole process.
    signal(SIGPIPE, SIG_IGN);

    // Built before listening and only read afterwards, so the client threads share it without a
    // lock.
    PreloadedRecords preloaded;
    if (options.preload) {
        const auto started = std::chrono::steady_clock::now();
        try {
            preloaded = PreloadedRecords::Build(options);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "kel_harvo_sim: not enough memory for the --preload records\n");
            return 1;
        }
        std::fprintf(
            stderr, "kel_harvo_sim: preloaded %lld records in %.3f s\n",
            static_cast<long long>(preloaded.records()),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }

    const auto [listener, port] = Listen(options.bind, options.port);
    if (listener < 0) {
        std::fprintf(stderr, "kel_harvo_sim: cannot listen on %s:%d\n", options.bind.c_str(),
                     options.port);
        return 1;
    }
    std::printf("PORT %d\n", port);
    // Stdout is buffered when it goes to a pipe; without the flush a program waiting for the port
    // would not see it. The socket already listens, so it can connect at once.
    std::fflush(stdout);

    std::list<Client> clients;
    int nextId = 0;
    while (!stopRequested.load()) {
        for (auto it = clients.begin(); it != clients.end();) {
            if (it->done.load()) {
                // The thread must be joined before erase, as destroying a joinable std::thread
                // terminates the process.
                it->thread.join();
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
        pollfd wait{listener, POLLIN, 0};
        // The 100 ms limit bounds how long a stop request or a finished client goes unnoticed when
        // nobody connects.
        if (::poll(&wait, 1, 100) <= 0)
            continue;
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        const int id = ++nextId;
        std::fprintf(stderr, "kel_harvo_sim: client %d connected\n", id);
        Client& client = clients.emplace_back();
        // socket and id are copied because they end with this pass of the loop; what is captured
        // by reference lives until the joins below.
        client.thread = std::thread([socket, id, &options, &preloaded, &log, &client] {
            ServeClient(socket, id, options, preloaded, log);
            client.done.store(true);
        });
    }
    ::close(listener);
    for (Client& client : clients)
        client.thread.join();
    std::fprintf(stderr, "kel_harvo_sim: stopped\n");
    return 0;
}
