/*
 * Turns the command line into a SimOptions and refuses values and combinations that do not fit
 * together. ParseSimOptions walks the arguments once and writes values into the options as it
 * goes; names it does not know are offered to the xfer parser and then to the ISI parser. Checks
 * between options, and the default number of samples per record, wait until the walk is over,
 * because options may come in any order. Errors travel as text, an empty one meaning success, and
 * after an error the options are only partly filled. WithoutFaults derives the settings for
 * connections that get no faults.
 */
#include "sim/sim_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/option_number.h"
#include "sim/preloaded_records.h"
#include "util/text.h"

namespace kel::sim {

namespace {

// Printed as it stands, line breaks included, with the xfer text appended by SimUsage. Nothing
// ties it to the parser, so a new option or a changed default has to be entered here by hand. A
// closing parenthesis directly followed by a double quote would end the raw string.
constexpr std::string_view kUsage =
    R"(Usage: kel_harvo_sim --station SPEC [--station SPEC ...] [options]

A station simulator: serves synthetic waveforms over SeedLink, LISS, ISI or xfer on
TCP.

  --port N              port to listen on; 0 picks a free one (default 0). The first
                        line on stdout is always "PORT <n>".
  --bind ADDR           address to listen on (default 127.0.0.1)
  --protocol seed|liss|isi|xfer
                        seed: SeedLink 3 (HELLO, STATION, SELECT, DATA/FETCH, END, BYE),
                        then packets "SL" + 6 hex digits + a 512-byte record
                        (or of --record-bytes);
                        liss: 512-byte records from the moment a client connects;
                        isi: ISI over IACP frames: handshake, a data request of time
                        windows (acknowledged by echoing it), then generic time-series
                        packets of the requested streams, one per record's samples,
                        and alert 2 "request complete" once every window with an end
                        time has been sent;
                        xfer: binary request, configuration and data packets (below)
                        (default seed)
  --station SPEC        NET.STA[:LOC]:CHAN[,CHAN...]@RATE, e.g. XX.ABC:00:BHZ,BHN,BHE@100
                        or XX.DEF:HHZ@100; RATE is a whole number of samples per second
                        or 1/N-th of one (0.1); repeat for more stations or rates
  --seedlink-version 3|4
                        4: HELLO offers SLPROTO:4.0 too, and a client that sends
                        SLPROTO 4.0 is served in SeedLink 4 (STATION NET_STA, SELECT
                        LOC_B_S_SS[.D], DATA [seq|ALL] [ISO time], then "SE" packets);
                        3: SeedLink 3 only (default 3)
  --format mseed2|mseed3
                        records of a SeedLink 4 client as miniSEED 3 (the same samples
                        and faults); SeedLink 3 clients always get miniSEED 2
                        (default mseed2)
  --encoding steim1|steim2|int32   record encoding (default steim2)
  --order big|little    byte order of the records (default big)
  --seed N              waveform seed (default 1); sample i of a channel is
                        WaveformSample(seed, STA, CHAN, i) of tools/sim/waveform.h,
                        at time i / RATE
  --record-samples N    samples per record (default: what every record of the
                        encoding holds: 412 Steim, 112 int32 in 512 bytes); an ISI
                        packet holds up to 32699 difference coded, 8176 plain
  --record-bytes N[,N...]
                        SeedLink data records of N bytes (a power of two from 128
                        to 4096, blockette 1000 says it) instead of 512, each in
                        one packet of 8 + N bytes; several lengths are used in
                        turn, record k taking the (k mod count)-th
  --backfill-from T     streams without a requested start (SeedLink DATA without a
                        time, every LISS stream) begin at time T (seconds since 1970)
                        instead of now
  --realtime            pace past data at the sample rate from the start of the stream
                        instead of sending them as fast as the client reads
  --end T               send no record that starts at or after time T; the connection
                        then stays open and silent
  --preload             before listening, build every data record of every channel
                        from the one that contains the --backfill-from time up to
                        --end (both required; at most 4 GiB) on all cores, and send
                        those from memory as a server sends what it holds (SeedLink
                        and LISS; the records and packets are the same)
  --close-after N       close the connection after N data records
  --stall-after N:S     after N data records and the extra records that go before
                        record N+1, send nothing for S seconds (once)
  --stall-with silence|keepalives|trickle
                        what the stall of --stall-after sends: nothing, the
                        protocol's keep-alive (the record of --heartbeat-every, ISI
                        frame 101, xfer status 0) once a second, or the bytes of
                        keep-alives one a second; after a trickle the stream is out
                        of step (default silence)
  --heartbeat-every N   after every N data records, a record without blockettes
  --corrupt-at N        before data record N, an extra record that does not decode
                        (Steim: data frames zeroed; int32: quality indicator 'M')
  --foreign-at N        before data record N, an extra record of channel ZZZ of the
                        same station (a channel nobody requested)
  --control-codes-at N  before data record N, an extra record whose network, station
                        and channel codes hold ESC, BEL, DEL, 0xFF, CR and LF (a
                        station nobody requested)
  --unrequested N       before every data record, N extra records of stations nobody
                        requested, each of a station of its own (U0000, U0001, ...)
  --future-at N[:S]     before data record N, an extra copy of it dated S seconds
                        (default 2 days) later
  --short-at N          before data record N, the first 300 bytes of an extra packet
                        (SeedLink) or record (LISS)
  --oversized-at N      before data record N, an extra record of 8192 bytes (blockette
                        1000 says so, beyond the longest record), in one SeedLink
                        packet of 8200 bytes
  --bad-hello MODE      HELLO gets no answer (silent), only the first line of it
                        (one-line), a line without end (endless) or "ERROR" with
                        control bytes and a bare CR in its line (control)
  --faults-on N         the fault options act on the first N connections only
  --log-commands FILE   append every command line received, byte for byte; ISI
                        frames as "ISI seq=N type=T ..." lines
ISI side (--protocol isi):
  --isi-compression none|diffs
                        packet data as 32-bit integers (compression 1, data type 3)
                        or difference coded (compression 2) (default diffs)
  --isi-order N         byte order field of uncompressed packets: 0 little-endian
                        data, any other value big-endian data (default 1)
  --isi-timeout MS      the handshake reply sets the client's I/O time-out to MS
                        (default: the reply carries only the process id)
  --isi-fault WHAT@N    before packet N of a connection: close-mid-frame (half a
                        frame, then close), bad-magic, oversize (payload of 32769
                        bytes), signature40 or signature41 (the packet's frame
                        carries a signature of that many bytes); or an undecodable
                        copy of the packet: no-rate (rate factor 0), int16 (data
                        type 2) or compression9
  --isi-ack flood|heartbeats
                        the acknowledgement of the request sends window entries
                        (flood) or heartbeats without end, never its end frame
  --isi-alert CODE@N    before packet N, an alert frame with CODE, then close
  --isi-refuse K        reset the first K connections at once (before the handshake)
  A window's begin starts its stream at the packet that contains it (0 or below:
  as a stream without a requested start), its end stops it before the first packet
  that starts at or after it. The --close-after, --stall-after, --heartbeat-every
  (frame 101), --end, --backfill-from and --realtime options apply to packets as to
  records.
  --help                this text

Records of a channel are contiguous: record k holds samples k*R .. k*R+R-1 (R the
samples per record). A SeedLink DATA time T starts the channel at the record that
contains T; a channel without one starts at the record that contains now (or the
--backfill-from time). A record is sent once its last sample time has passed, so
the past comes as fast as the client reads and then the stream goes on in real time.
Fault counts restart with every connection. SIGTERM or SIGINT stop the simulator.
)";

// Accepts text only if all of it is one finite number: "5s", "nan" and "1e999" are refused, the
// last because it overflows to infinity. value is overwritten even when the result is false, so
// callers must look at the result first.
bool ParseDouble(std::string_view text, double& value) {
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    return !copy.empty() && *end == '\0' && std::isfinite(value);
}

// Sets rate, factor and multiplier from text; false when it is no rate a record can carry.
bool ParseRate(std::string_view text, SimChannel& channel) {
    double rate = 0;
    if (!ParseDouble(text, rate) || rate <= 0)
        return false;
    if (rate >= 1) {
        // From 1 up, the factor is the rate itself: 100 gives factor 100 and multiplier 1. 32767
        // is the largest value an int16_t holds.
        if (rate != std::floor(rate) || rate > 32767)
            return false;
        channel.rateFactor = static_cast<int16_t>(rate);
        channel.rateMultiplier = 1;
    } else {
        // Below 1 the rate is carried as a negative factor, the seconds per sample: 0.1 gives
        // period 10 and factor -10.
        const double period = std::round(1 / rate);
        // Refuses rates that are not 1/N: for 0.3 the period rounds to 3, and 3 * 0.3 is 0.9, not
        // 1. The tolerance admits a rounded decimal with enough digits, such as 0.3333333333, but
        // not 0.333.
        if (std::fabs(period * rate - 1) > 1e-9 || period > 32767)
            return false;
        channel.rateFactor = static_cast<int16_t>(-period);
        channel.rateMultiplier = 1;
    }
    // Computed again from the rounded period, so that the rate used for sample times is the one
    // the factor states and not the decimal that was typed.
    channel.rate = rate >= 1 ? rate : 1 / std::round(1 / rate);
    return true;
}

// True for 1 to longest printable ASCII characters without a space or a separator of the --station
// syntax. A stray separator therefore fails here, even where the splitting let it through.
bool IsCode(std::string_view text, size_t longest) {
    if (text.empty() || text.size() > longest)
        return false;
    for (const char c : text) {
        // Bytes above 0x7F are refused whether char is signed or not: as negative values they fall
        // under the first test, as large ones under the second.
        if (c <= ' ' || c > '~' || c == ',' || c == ':' || c == '@' || c == '.')
            return false;
    }
    return true;
}

// Parses one --station value into channels; returns an empty text or the fault.
std::string ParseStation(std::string_view spec, std::vector<SimChannel>& channels) {
    // The common start of the messages below, each of which adds its own reason.
    const std::string bad = "bad --station '" + std::string(spec) + "': ";
    const size_t at = spec.rfind('@');
    if (at == std::string_view::npos)
        return bad + "no @RATE";
    // Holds what the channels of one --station share; each channel code in the list then gets a
    // copy of it.
    SimChannel base;
    if (!ParseRate(spec.substr(at + 1), base))
        return bad + "the rate must be a whole number up to 32767 or 1/N";
    // Splits the part before '@' at each colon and keeps empty pieces, so "XX.ABC::BHZ" has three
    // parts, the middle one an empty location. The pieces are views into spec, not copies.
    const std::vector<std::string_view> parts = [&] {
        std::vector<std::string_view> split;
        std::string_view rest = spec.substr(0, at);
        for (size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
            split.push_back(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
        // The text behind the last colon, or all of it when there is none; the result is never
        // empty, so parts[0] always exists.
        split.push_back(rest);
        return split;
    }();
    if (parts.size() != 2 && parts.size() != 3)
        return bad + "expected NET.STA[:LOC]:CHANS@RATE";
    // Only the first dot separates; a second one ends up in the station code, where IsCode refuses
    // it.
    const size_t dot = parts[0].find('.');
    if (dot == std::string_view::npos)
        return bad + "expected NET.STA";
    base.network = ToUpper(parts[0].substr(0, dot));
    base.station = ToUpper(parts[0].substr(dot + 1));
    if (!IsCode(base.network, 2) || !IsCode(base.station, 5))
        return bad + "network is 1-2 and station 1-5 characters";
    if (parts.size() == 3) {
        base.location = ToUpper(parts[1]);
        // The one code that may be empty; IsCode by itself would refuse that.
        if (!base.location.empty() && !IsCode(base.location, 2))
            return bad + "location is 0-2 characters";
    }
    // The channel list is the last part whether or not a location was given.
    std::string_view list = parts.back();
    for (;;) {
        const size_t comma = list.find(',');
        SimChannel channel = base;
        channel.channel = ToUpper(list.substr(0, comma));
        // Also catches an empty entry, as in "BHZ,,BHN" or after a trailing comma.
        if (!IsCode(channel.channel, 3))
            return bad + "channel codes are 1-3 characters";
        // Appended at once, so when a later code is bad the earlier channels are already in the
        // vector; the caller has to give up on the returned fault.
        channels.push_back(channel);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return {};
}

} // namespace

// The number of samples that fit a record whatever the waveform does, taking the least dense
// packing the waveform needs. For 512 bytes, 448 are data: 112 int32 values, or 7 Steim frames
// with (7 * 15 - 2) * 4 = 412 differences. For 128 bytes it is 16 or 52. The Steim result is only
// meaningful with at least one whole frame, that is from 128 bytes on.
int RecordCapacity(mseed_build::MseedEncoding encoding, int recordBytes) {
    // The data begin at byte 64; what comes before is taken by headers.
    const int dataBytes = recordBytes - 64;
    if (encoding == mseed_build::MseedEncoding::kInt32)
        return dataBytes / 4;
    // Frames of 16 words: the nibble word of each and X0, Xn of the first carry no
    // differences; every other word holds four 8-bit differences (kMaxWaveformStep).
    return (dataBytes / 64 * 15 - 2) * 4;
}

// Returns an empty text or the fault, and stops at the first one. Values go straight into options:
// a repeated option overrides the earlier one, while --station adds channels each time.
std::string ParseSimOptions(const std::vector<std::string_view>& args, SimOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        // These two take no value, so they must be handled before the check below asks for one.
        if (name == "--realtime" || name == "--preload") {
            (name == "--realtime" ? options.realtime : options.preload) = true;
            continue;
        }
        // For the last argument, a known option without its value and an unknown name look the
        // same at this point, so the message names both.
        if (i + 1 >= args.size())
            return "missing value or unknown option: " + std::string(name);
        // The next argument is the value whatever it looks like: in "--bind --port" the address
        // would be "--port".
        const std::string_view value = args[i + 1];
        // Prepared for every option so that the branches can return it as it is or with a hint
        // appended.
        const std::string bad = "bad " + std::string(name) + " '" + std::string(value) + "'";
        // Steps over the value, so that the loop does not take it for an option name on the next
        // pass.
        ++i;
        if (name == "--port") {
            // 0 is allowed and leaves the choice of a port to the kernel.
            if (!ParseCount(value, 0, options.port) || options.port > 65535)
                return bad;
        } else if (name == "--bind") {
            options.bind = value;
        } else if (name == "--protocol") {
            if (EqualsIgnoreCase(value, "seed"))
                options.protocol = SimProtocol::kSeedLink;
            else if (EqualsIgnoreCase(value, "liss"))
                options.protocol = SimProtocol::kLiss;
            else if (EqualsIgnoreCase(value, "xfer"))
                options.protocol = SimProtocol::kXfer;
            else if (EqualsIgnoreCase(value, "isi"))
                options.protocol = SimProtocol::kIsi;
            else
                return bad;
        } else if (name == "--station") {
            const std::string fault = ParseStation(value, options.channels);
            // ParseStation words its own message, so the prepared one is not used.
            if (!fault.empty())
                return fault;
        } else if (name == "--seedlink-version") {
            if (value == "3" || value == "4")
                options.seedLinkVersion = value == "4" ? 4 : 3;
            else
                return bad;
        } else if (name == "--format") {
            if (EqualsIgnoreCase(value, "mseed2") || EqualsIgnoreCase(value, "mseed3"))
                options.mseed3 = EqualsIgnoreCase(value, "mseed3");
            else
                return bad;
        } else if (name == "--encoding") {
            if (EqualsIgnoreCase(value, "steim1"))
                options.encoding = mseed_build::MseedEncoding::kSteim1;
            else if (EqualsIgnoreCase(value, "steim2"))
                options.encoding = mseed_build::MseedEncoding::kSteim2;
            else if (EqualsIgnoreCase(value, "int32"))
                options.encoding = mseed_build::MseedEncoding::kInt32;
            else
                return bad;
        } else if (name == "--order") {
            if (EqualsIgnoreCase(value, "big"))
                options.bigEndian = true;
            else if (EqualsIgnoreCase(value, "little"))
                options.bigEndian = false;
            else
                return bad;
        } else if (name == "--seed") {
            const std::string copy(value);
            char* end = nullptr;
            options.seed = std::strtoull(copy.c_str(), &end, 10);
            // endptr has to reach the end of the text, which refuses trailing characters; the
            // separate test is needed because an empty text also ends there.
            if (copy.empty() || *end != '\0')
                return bad;
        } else if (name == "--record-samples") {
            if (!ParseCount(value, 1, options.recordSamples))
                return bad;
        } else if (name == "--record-bytes") {
            // A repeated --record-bytes replaces the earlier list instead of extending it.
            options.recordBytes.clear();
            for (std::string_view rest = value;;) {
                const size_t comma = rest.find(',');
                int bytes = 0;
                // A power of two has a single bit set, so clearing its lowest one leaves 0: 512 &
                // 511 is 0, but 768 & 767 is 512. For the last entry comma is npos and substr
                // takes the rest.
                if (!ParseCount(rest.substr(0, comma), kMinSeedRecordLength, bytes) ||
                    bytes > kMaxSeedRecordLength || (bytes & (bytes - 1)) != 0)
                    return bad + " (powers of two from 128 to 4096)";
                // The order given is kept, and a length may occur more than once, since the
                // records take the lengths in turn.
                options.recordBytes.push_back(bytes);
                if (comma == std::string_view::npos)
                    break;
                rest.remove_prefix(comma + 1);
            }
        } else if (name == "--backfill-from" || name == "--end") {
            double time = 0;
            // Parsed into a local first, so a refused value never reaches the option itself.
            // Fractions of a second are allowed, negative times are not.
            if (!ParseDouble(value, time) || time < 0)
                return bad;
            (name == "--end" ? options.end : options.backfillFrom) = time;
        } else if (name == "--close-after") {
            // The lower limit of 1 keeps 0 free to mean that the option is off, which is what
            // WithoutFaults relies on.
            if (!ParseCount(value, 1, options.closeAfter))
                return bad;
        } else if (name == "--stall-after") {
            const size_t colon = value.find(':');
            // Both halves are required: "100:2.5" is taken, "100" alone is not. The colon is
            // tested first, because with npos the substr(colon + 1) below would wrap round to the
            // start of the value.
            if (colon == std::string_view::npos ||
                !ParseCount(value.substr(0, colon), 0, options.stallAfter) ||
                !ParseDouble(value.substr(colon + 1), options.stallSeconds) ||
                options.stallSeconds <= 0)
                return bad + " (expected N:SECONDS)";
        } else if (name == "--stall-with") {
            if (value == "silence")
                options.stallFill = StallFill::kSilence;
            else if (value == "keepalives")
                options.stallFill = StallFill::kKeepAlives;
            else if (value == "trickle")
                options.stallFill = StallFill::kTrickle;
            else
                return bad;
        } else if (name == "--heartbeat-every") {
            if (!ParseCount(value, 1, options.heartbeatEvery))
                return bad;
        } else if (name == "--corrupt-at") {
            if (!ParseCount(value, 1, options.corruptAt))
                return bad;
        } else if (name == "--foreign-at") {
            if (!ParseCount(value, 1, options.foreignAt))
                return bad;
        } else if (name == "--control-codes-at") {
            if (!ParseCount(value, 1, options.controlCodesAt))
                return bad;
        } else if (name == "--unrequested") {
            if (!ParseCount(value, 1, options.unrequestedPerRecord))
                return bad;
        } else if (name == "--future-at") {
            const size_t colon = value.find(':');
            // Without a colon, substr(0, npos) is the whole value, and the shift keeps the default
            // it has in the options.
            if (!ParseCount(value.substr(0, colon), 1, options.futureAt))
                return bad;
            // Only a colon makes the shift mandatory: "10:3600" sets it to an hour, while "10:" is
            // refused for its empty number.
            if (colon != std::string_view::npos &&
                (!ParseDouble(value.substr(colon + 1), options.futureShift) ||
                 options.futureShift <= 0))
                return bad + " (expected N or N:SECONDS)";
        } else if (name == "--short-at") {
            if (!ParseCount(value, 1, options.shortAt))
                return bad;
        } else if (name == "--oversized-at") {
            if (!ParseCount(value, 1, options.oversizedAt))
                return bad;
        } else if (name == "--faults-on") {
            if (!ParseCount(value, 1, options.faultsOn))
                return bad;
        } else if (name == "--bad-hello") {
            if (EqualsIgnoreCase(value, "silent"))
                options.helloFault = HelloFault::kSilent;
            else if (EqualsIgnoreCase(value, "one-line"))
                options.helloFault = HelloFault::kOneLine;
            else if (EqualsIgnoreCase(value, "endless"))
                options.helloFault = HelloFault::kEndless;
            else if (EqualsIgnoreCase(value, "control"))
                options.helloFault = HelloFault::kControlBytes;
            else
                return bad;
        } else if (name == "--log-commands") {
            options.logCommands = value;
        } else if (std::string fault; ParseXferOption(name, value, options.xfer, fault)) {
            // The parser's result says whether the option is one of its own; the text says whether
            // the value was bad. Both have to be looked at, or a bad value would pass for a good
            // one.
            if (!fault.empty())
                return fault;
        } else if (std::string fault; ParseIsiOption(name, value, options.isi, fault)) {
            if (!fault.empty())
                return fault;
        } else {
            // Reached only when neither the xfer nor the ISI parser claimed the name.
            return "unknown option: " + std::string(name);
        }
    }
    // From here on options are checked against one another, which needs the whole command line
    // read: --protocol may stand after the options that depend on it.
    if (options.channels.empty())
        return "no --station given";
    if (!options.recordBytes.empty() && options.protocol != SimProtocol::kSeedLink)
        return "--record-bytes is for --protocol seed only";
    if (options.mseed3 &&
        (options.protocol != SimProtocol::kSeedLink || options.seedLinkVersion != 4))
        return "--format mseed3 is for --protocol seed --seedlink-version 4 only";
    // Records of several lengths carry the same number of samples, so the shortest sets the limit:
    // with Steim and "512,128" that is 52, not 412. The test for an empty list also keeps
    // min_element from returning an end iterator that must not be dereferenced.
    const int shortest =
        options.recordBytes.empty()
            ? kFixedRecordSize
            : *std::min_element(options.recordBytes.begin(), options.recordBytes.end());
    // An xfer packet has a capacity of its own; the other protocols start from what a miniSEED
    // record holds.
    const int capacity = options.protocol == SimProtocol::kXfer
                             ? XferPacketCapacity(options.xfer)
                             : RecordCapacity(options.encoding, shortest);
    // 0 means that --record-samples was not given, as the option itself accepts nothing below 1.
    // ISI gets the miniSEED capacity as its default too, although its upper limit is a different
    // one.
    if (options.recordSamples == 0)
        options.recordSamples = capacity;
    // An ISI packet is bounded by its frame, not by a miniSEED record.
    const int most =
        options.protocol == SimProtocol::kIsi ? IsiPacketCapacity(options.isi) : capacity;
    // Refused at the start, so that no record is asked to hold more than fits: for Steim in 512
    // bytes 412 passes and 413 does not.
    if (options.recordSamples > most)
        return "--record-samples is at most " + std::to_string(most) + " for this encoding";
    if (options.preload) {
        if (options.protocol == SimProtocol::kXfer || options.protocol == SimProtocol::kIsi)
            return "--preload holds SeedLink and LISS records only";
        // Tests whether the option was given, not its value, so even "--record-bytes 512" is
        // refused together with --preload.
        if (!options.recordBytes.empty())
            return "--preload holds 512-byte records only";
        // Checked before the size is worked out, because the two times bound the records to be
        // held.
        if (!options.backfillFrom || !options.end)
            return "--preload needs --backfill-from and --end";
        const double bytes = PreloadBytes(options);
        // Refused while parsing, before main starts to build any record; the message gives both
        // sizes in MiB.
        if (bytes > kMostPreloadBytes)
            return FormatText("--preload would hold %.0f MiB of records, more than %.0f MiB: "
                              "shorten --backfill-from .. --end",
                              bytes / (1024 * 1024), kMostPreloadBytes / (1024 * 1024));
    }
    return {};
}

// Starts from a full copy, so stations, formats and timing stay as they were and only the listed
// fields change. A fault option added to SimOptions has to be reset here too, or it will go on
// acting on connections beyond the --faults-on count.
SimOptions WithoutFaults(const SimOptions& options) {
    SimOptions clean = options;
    clean.closeAfter = 0;
    clean.stallAfter = 0;
    clean.heartbeatEvery = 0;
    clean.corruptAt = 0;
    clean.foreignAt = 0;
    clean.controlCodesAt = 0;
    clean.unrequestedPerRecord = 0;
    clean.futureAt = 0;
    clean.shortAt = 0;
    clean.oversizedAt = 0;
    clean.helloFault = HelloFault::kNone;
    // The nested options are reset field by field, because the rest of them describes the
    // protocol, not a fault, and must survive.
    clean.xfer.badPacket = XferBadPacket::kNone;
    clean.xfer.badPacketAt = 0;
    clean.xfer.format3At = 0;
    clean.xfer.closeInside = 0;
    clean.isi.fault = IsiFault::kNone;
    clean.isi.faultAt = 0;
    clean.isi.ackFault = IsiAckFault::kNone;
    return clean;
}

// Joins the two texts on the first call and keeps the result for the life of the process, so the
// returned view stays valid. It covers a whole std::string, whose data() ends with a null
// character; main relies on that when it passes data() to fputs and fprintf.
std::string_view SimUsage() {
    static const std::string usage = std::string(kUsage) + std::string(XferUsage());
    return usage;
}

} // namespace kel::sim
