/*
 * Turns the simulator's xfer command-line options into one XferSimOptions and answers questions
 * about the result. ParseXferOption handles a single name and value per call and writes into the
 * object it is given, so the settings of several calls build up there. XferPacketCapacity and
 * IsShortChannel only read that object, so their answers hold once the last option has been
 * parsed.
 */
#include "sim/xfer_options.h"

#include "sim/option_number.h"
#include "util/text.h"

namespace kel::sim {

namespace {

constexpr std::string_view kUsage =
    R"(
xfer (--protocol xfer): the client's waveform request is answered with a configuration
of the requested stations and channels that exist (interval from the rate, calibration
1/4 at period 1 s), then format-1 packets of --record-samples samples in time order
(default and most: what 1024 data bytes always hold, 256 plain, 512 difference coded);
a channel starts at the packet holding the first sample at or after its begin time,
and the packet time is that of its first sample. --order sets the byte order (and word-order
signature) of plain samples; --heartbeat-every N sends a keep-alive (status 0) after
every N packets; --close-after N closes between two messages. --log-commands FILE
receives every request message as it came.
  --xfer-compression 0|1     0 plain samples, 1 difference coding (default 1)
  --xfer-short CHAN[,CHAN]   channels sent as 16-bit words (others: 32-bit)
  --xfer-end-status CODE     once every packet before --end is out, send status CODE
                             (1: end of data) instead of staying silent
  --xfer-config-status CODE  answer the request with status CODE, then close
  --xfer-config-stations N   pad the configuration to N stations (65: too many)
  --xfer-config-interval US  the configuration gives every channel a sample interval
                             of US microseconds (0: blocks the client must drop)
  --xfer-bad-packet WHAT@N   before data packet N, an extra packet a client must refuse:
                             error10 (1025 data bytes), error11 (compression 2),
                             error12 (a message longer than 362256 bytes), usec (the
                             samples of packet N at microseconds 0xFFFFFFFF)
  --xfer-format3-at N        before data packet N, a format-3 packet (no samples)
  --xfer-close-inside N      after N data packets, half of the next one, then close
)";

struct BadPacketName {
    std::string_view name;
    XferBadPacket kind;
};

// Maps the word before '@' in --xfer-bad-packet to its kind. A new kind needs an entry here, a
// line in the usage text and a case in AppendBadPacket of the service.
constexpr BadPacketName kBadPackets[] = {
    {"error10", XferBadPacket::kError10},
    {"error11", XferBadPacket::kError11},
    {"error12", XferBadPacket::kError12},
    {"usec", XferBadPacket::kMicroseconds},
};

} // namespace

bool ParseXferOption(std::string_view name, std::string_view value, XferSimOptions& options,
                     std::string& fault) {
    bool good = true;
    if (name == "--xfer-compression") {
        // The text itself is compared first, so a spelling such as "01" is refused although its
        // number would fit.
        good = (value == "0" || value == "1") && ParseCount(value, 0, options.compression);
    } else if (name == "--xfer-short") {
        // Splits at commas: "bhz,hhz" stores BHZ and HHZ. An empty value or a trailing comma
        // yields an empty code, which makes the whole value bad. Codes are appended, so a repeated
        // option adds to the earlier list.
        for (std::string_view rest = value;;) {
            const size_t comma = rest.find(',');
            const std::string code = ToUpper(rest.substr(0, comma));
            good = good && !code.empty() && code.size() <= 3;
            options.shortChannels.push_back(code);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    } else if (name == "--xfer-end-status") {
        good = ParseCount(value, 0, options.endStatus);
    } else if (name == "--xfer-config-status") {
        good = ParseCount(value, 0, options.configStatus);
    } else if (name == "--xfer-config-stations") {
        // Station numbers are kept in 16 bits by the service, hence the upper limit.
        good = ParseCount(value, 1, options.configStations) && options.configStations <= 65535;
    } else if (name == "--xfer-bad-packet") {
        // "error11@3" splits into the kind error11 and packet 3. Without '@' the && stops before
        // the number is parsed.
        const size_t at = value.find('@');
        good = at != std::string_view::npos &&
               ParseCount(value.substr(at + 1), 1, options.badPacketAt);
        // Cleared first, so that an unknown word cannot pass on the kind left by an earlier
        // --xfer-bad-packet.
        options.badPacket = XferBadPacket::kNone;
        for (const BadPacketName& kind : kBadPackets) {
            if (value.substr(0, at) == kind.name)
                options.badPacket = kind.kind;
        }
        good = good && options.badPacket != XferBadPacket::kNone;
    } else if (name == "--xfer-config-interval") {
        good = ParseCount(value, 0, options.configInterval);
    } else if (name == "--xfer-format3-at") {
        good = ParseCount(value, 1, options.format3At);
    } else if (name == "--xfer-close-inside") {
        good = ParseCount(value, 0, options.closeInside);
    } else {
        return false;
    }
    // A bad value still returns true, because the name was recognised; only fault tells the
    // caller. It is left untouched when the value is good.
    if (!good)
        fault = "bad " + std::string(name) + " '" + std::string(value) + "'";
    return true;
}

int XferPacketCapacity(const XferSimOptions& options) {
    // Difference coding takes at most two bytes per sample of the simulated waveform.
    if (options.compression == 1)
        return 512;
    // Counts four bytes for each sample even if a channel goes out as 16-bit words, so one packet
    // length fits both word sizes: 256 samples take 1024 or 512 bytes.
    return 1024 / 4;
}

bool IsShortChannel(const XferSimOptions& options, std::string_view channel) {
    for (const std::string& code : options.shortChannels) {
        if (EqualsIgnoreCase(code, channel))
            return true;
    }
    return false;
}

std::string_view XferUsage() {
    return kUsage;
}

} // namespace kel::sim
