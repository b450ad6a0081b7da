/*
 * Turns the --isi- options into IsiSimOptions and works out how many samples fit in one packet.
 * Parsing answers two questions separately: the return value says whether the name belongs here,
 * and fault says whether the value was bad. The fault and alert options share one slot, so the one
 * given last wins.
 */
#include "sim/isi_options.h"

#include "sim/option_number.h"
#include "sim/waveform.h"

namespace kel::sim {

namespace {

struct FaultName {
    std::string_view name;
    IsiFault fault;
};

constexpr FaultName kFaults[] = {
    {"close-mid-frame", IsiFault::kCloseMidFrame},
    {"bad-magic", IsiFault::kBadMagic},
    {"oversize", IsiFault::kOversize},
    {"signature40", IsiFault::kSignature40},
    {"signature41", IsiFault::kSignature41},
    {"no-rate", IsiFault::kNoRate},
    {"int16", IsiFault::kInt16},
    {"compression9", IsiFault::kCompression9},
};

} // namespace

// Plain packets hold 32704 / 4 = 8176 samples, difference-coded ones 32699. The second figure
// relies on one byte per difference, which the assertion guards: with a larger waveform step,
// packets could outgrow the client's buffer.
int IsiPacketCapacity(const IsiSimOptions& options) {
    constexpr int kDataBytes = 32768 - 64;
    static_assert(kMaxWaveformStep < 64, "a difference of one byte holds at most 63");
    return options.compression == 1 ? kDataBytes / 4 : kDataBytes - 5;
}

bool ParseIsiOption(std::string_view name, std::string_view value, IsiSimOptions& options,
                    std::string& fault) {
    const std::string bad = "bad " + std::string(name) + " '" + std::string(value) + "'";
    if (name == "--isi-compression") {
        if (value == "none")
            options.compression = 1;
        else if (value == "diffs")
            options.compression = 2;
        else
            fault = bad;
    } else if (name == "--isi-order") {
        // The value ends up in a single byte of the packet, hence the limit of 255.
        if (!ParseCount(value, 0, options.byteOrder) || options.byteOrder > 255)
            fault = bad;
    } else if (name == "--isi-timeout") {
        if (!ParseCount(value, 1, options.ioTimeout))
            fault = bad;
    } else if (name == "--isi-ack") {
        if (value == "flood")
            options.ackFault = IsiAckFault::kFlood;
        else if (value == "heartbeats")
            options.ackFault = IsiAckFault::kHeartbeats;
        else
            fault = bad;
    } else if (name == "--isi-refuse") {
        if (!ParseCount(value, 1, options.refuseFirst))
            fault = bad;
    } else if (name == "--isi-fault" || name == "--isi-alert") {
        // For bad-magic@5, at is 9, what is bad-magic and faultAt becomes 5. Packets count from 1,
        // so @0 is refused.
        const size_t at = value.find('@');
        if (at == std::string_view::npos || !ParseCount(value.substr(at + 1), 1, options.faultAt)) {
            fault = bad + " (expected WHAT@N)";
            return true;
        }
        const std::string_view what = value.substr(0, at);
        if (name == "--isi-alert") {
            int code = 0;
            if (!ParseCount(what, 0, code))
                fault = bad;
            options.fault = IsiFault::kAlert;
            options.alertCode = static_cast<uint32_t>(code);
            return true;
        }
        // Clearing first lets an unknown name show as kNone even when an earlier option had set a
        // fault.
        options.fault = IsiFault::kNone;
        for (const FaultName& f : kFaults)
            if (what == f.name)
                options.fault = f.fault;
        if (options.fault == IsiFault::kNone)
            fault = bad;
    } else {
        return false;
    }
    return true;
}

} // namespace kel::sim
