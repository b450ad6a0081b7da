// What the station simulator serves, from its command line: protocol, port, stations and
// channels, record encoding, timing and the faults it injects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mseed_build/mseed_record_builder.h"
#include "sim/isi_options.h"
#include "sim/xfer_options.h"

namespace kel::sim {

enum class SimProtocol { kSeedLink, kLiss, kXfer, kIsi };

// How the first connection's HELLO is answered: as a SeedLink server does, not at all, with
// only the first of the two lines, or with one line that never ends.
enum class HelloFault { kNone, kSilent, kOneLine, kEndless, kControlBytes };

// What a stalled stream sends (--stall-with): nothing, a keep-alive of its protocol once a
// second, or the bytes of keep-alives one a second.
enum class StallFill { kSilence, kKeepAlives, kTrickle };

struct SimChannel {
    std::string network;
    std::string station;
    std::string location; // empty: blanks in the record
    std::string channel;
    // Samples per second: a whole number up to 32767, or 1 / a whole number of seconds.
    double rate = 1;
    int16_t rateFactor = 1;
    int16_t rateMultiplier = 1;
};

struct SimOptions {
    int port = 0;
    std::string bind = "127.0.0.1";
    SimProtocol protocol = SimProtocol::kSeedLink;
    std::vector<SimChannel> channels;
    mseed_build::MseedEncoding encoding = mseed_build::MseedEncoding::kSteim2;
    bool bigEndian = true;
    // SeedLink: 4 offers SLPROTO:4.0 beside 3.1 in HELLO and serves a client that asks for
    // it; 3 serves SeedLink 3 only.
    int seedLinkVersion = 3;
    // Records as miniSEED 3 (SeedLink 4 clients only; SeedLink 3 ones get miniSEED 2).
    bool mseed3 = false;
    uint64_t seed = 1;
    // Where streams without a requested start begin (LISS always); now when unset.
    std::optional<double> backfillFrom;
    // Pace the past at the sample rate instead of sending it as fast as the client reads.
    bool realtime = false;
    // No records that start at or after this time.
    std::optional<double> end;
    // Build the records from backfillFrom to end before listening and send them from memory.
    bool preload = false;
    // Samples per record; set by parsing to what every record of the encoding holds.
    int recordSamples = 0;
    // Bytes of the SeedLink data records in turn: record k has recordBytes[k % size()]
    // (powers of two from 128 to 4096); empty: 512 each, as LISS sends them.
    std::vector<int> recordBytes;
    // Faults, counted in data records sent on one connection (0: off).
    int closeAfter = 0;
    int stallAfter = 0;
    double stallSeconds = 0;
    StallFill stallFill = StallFill::kSilence;
    int heartbeatEvery = 0;
    int corruptAt = 0;
    int foreignAt = 0;
    int controlCodesAt = 0;
    // Records of stations nobody requested before every data record.
    int unrequestedPerRecord = 0;
    int futureAt = 0;
    // How far the --future-at copy is moved ahead.
    double futureShift = 2 * 86400.0;
    int shortAt = 0;
    int oversizedAt = 0;
    HelloFault helloFault = HelloFault::kNone;
    // Connections (counted from 1) that get the faults; 0: every one.
    int faultsOn = 0;
    // File that receives every command line a client sends, byte for byte.
    std::string logCommands;
    XferSimOptions xfer;
    IsiSimOptions isi;
};

// Returns options without their faults: what a connection past --faults-on gets.
SimOptions WithoutFaults(const SimOptions& options);

// Returns the most samples a record of encoding and recordBytes bytes always holds for the
// simulated waveform.
int RecordCapacity(mseed_build::MseedEncoding encoding, int recordBytes);

// Parses args (the program name excluded) into options. Returns an empty text on success,
// otherwise the message that names the bad option.
std::string ParseSimOptions(const std::vector<std::string_view>& args, SimOptions& options);

// Returns the usage text.
std::string_view SimUsage();

} // namespace kel::sim
