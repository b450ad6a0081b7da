/*
 * Feeds hand-built SeedLink 4 packets through a local socket pair to ReadSeedLink4Packet and
 * compares the outcome with the one named in each case. Packet builds the bytes, the case table
 * damages or cuts some of them, and the loop writes them before it starts to read. For an accepted
 * packet the expected fields are taken from the bytes that were sent.
 */
#include "proto/seedlink/seedlink4_stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net.h"

namespace kel {
namespace {

// A packet head and body: "SE", format, subformat, the payload length and sequence
// little-endian, the station id with its length byte, the payload.
std::vector<uint8_t> Packet(char format, char subformat, uint64_t sequence,
                            const std::string& station, const std::vector<uint8_t>& payload,
                            uint32_t announced) {
    std::vector<uint8_t> bytes = {'S', 'E', static_cast<uint8_t>(format),
                                  static_cast<uint8_t>(subformat)};
    // The head takes 17 bytes, and the resize fills the new ones with zero. For "XX_ABC" byte 16
    // is 6, so the payload starts at 23 and a 500-byte payload makes 523 bytes. The copies below
    // keep the host's byte order, so the fields are little-endian on a little-endian host.
    bytes.resize(17);
    std::memcpy(bytes.data() + 4, &announced, 4);
    std::memcpy(bytes.data() + 8, &sequence, 8);
    bytes[16] = static_cast<uint8_t>(station.size());
    bytes.insert(bytes.end(), station.begin(), station.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Announces the payload's true size; the longer form lets a case announce a false one.
std::vector<uint8_t> Packet(char format, char subformat, uint64_t sequence,
                            const std::string& station, const std::vector<uint8_t>& payload) {
    return Packet(format, subformat, sequence, station, payload,
                  static_cast<uint32_t>(payload.size()));
}

TEST(SeedLink4StreamTest, CutsPacketsOrSaysWhyNot) {
    const std::vector<uint8_t> record(500, 7);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool closeAfter;
        SeedLink4Read result;
    };
    std::vector<uint8_t> bad = Packet('3', 'D', 1, "XX_ABC", record);
    bad[1] = 'L';
    std::vector<uint8_t> cut = Packet('3', 'D', 1, "XX_ABC", record);
    cut.resize(cut.size() - 10);
    // The oversized case sends 500 payload bytes and leaves the socket open, so kMalformed instead
    // of kTimedOut shows that the announced length is judged without waiting for the payload. The
    // cut packet gives kTimedOut or kFailed depending on whether the peer has closed.
    const Case cases[] = {
        {"a miniSEED 3 packet", Packet('3', 'D', 0x1234567890ull, "XX_ABC", record), false,
         SeedLink4Read::kPacket},
        {"an info packet", Packet('J', 'I', 5, "", {'{', '}'}), false, SeedLink4Read::kPacket},
        {"no packet head", bad, false, SeedLink4Read::kMalformed},
        {"a payload longer than any record",
         Packet('3', 'D', 1, "XX_ABC", record, kMaxSeedLink4Payload + 1), false,
         SeedLink4Read::kMalformed},
        {"cut short, then silence", cut, false, SeedLink4Read::kTimedOut},
        {"cut short, then closed", cut, true, SeedLink4Read::kFailed},
        {"nothing at all", {}, false, SeedLink4Read::kTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        const SocketHandle reader(fds[0]);
        // The packet is small enough to be written whole before anyone reads. The empty case
        // writes 0 bytes.
        ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        if (c.closeAfter)
            close(fds[1]);
        ReceiveBuffer stream;
        std::vector<uint8_t> buffer;
        std::atomic<int> running{1};
        StatusCounters counters;
        SeedLink4Packet packet;
        EXPECT_EQ(ReadSeedLink4Packet(reader, stream, buffer, 1, running, counters, packet),
                  c.result);
        if (c.result == SeedLink4Read::kPacket) {
            EXPECT_EQ(packet.format, static_cast<char>(c.bytes[2]));
            EXPECT_EQ(packet.subformat, static_cast<char>(c.bytes[3]));
            uint64_t sequence = 0;
            std::memcpy(&sequence, c.bytes.data() + 8, 8);
            EXPECT_EQ(packet.sequence, sequence);
            EXPECT_EQ(packet.stationId,
                      std::string(c.bytes.begin() + 17, c.bytes.begin() + 17 + c.bytes[16]));
            EXPECT_EQ(std::vector<uint8_t>(packet.payload.begin(), packet.payload.end()),
                      std::vector<uint8_t>(c.bytes.begin() + 17 + c.bytes[16], c.bytes.end()));
            // The count covers the head too: 523 for the miniSEED case, 19 for the info packet.
            EXPECT_EQ(counters.bytesReceived.load(), c.bytes.size());
        }
        // The writing end is closed once per case, either before the read or here.
        if (!c.closeAfter)
            close(fds[1]);
    }
}

} // namespace
} // namespace kel
