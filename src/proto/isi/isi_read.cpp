#include "proto/isi/isi_read.h"

#include <algorithm>
#include <string>

#include "util/text.h"

namespace kel {

namespace {

// Returns why packet cannot be handed to the channel buffers, or nothing when it holds N
// host-order 32-bit integers at a sample rate there is. For a packet that did not
// convert (converted false) it names the first fault of its header.
std::string Refusal(const IsiPacketHeader& h, bool converted, const uint8_t* data) {
    if (h.compression != kIsiCompressNone && h.compression != kIsiCompressDiffs)
        return FormatText("unknown compression %d", h.compression);
    if (h.dataType != kIsiInt32)
        return FormatText("data type %d, not 32-bit integers", h.dataType);
    if (h.nsamp == 0)
        return "no samples";
    if (h.factor == 0 || h.multiplier == 0)
        return FormatText("no sample rate (factor %d, multiplier %d)", h.factor, h.multiplier);
    if (!converted || h.compression != kIsiCompressNone || h.byteOrder != 0 ||
        uint64_t{h.nsamp} * 4 > h.nbytes || data == nullptr)
        return FormatText("sample count %u does not decode from %u bytes", h.nsamp, h.nbytes);
    return {};
}

// Returns the location code of header in upper case, cut at its first blank; "??" when
// that leaves nothing.
std::string Location(const IsiPacketHeader& header) {
    std::string location = ToUpper(FieldText(header.location));
    location.resize(std::min(location.size(), location.find(' ')));
    return location.empty() ? "??" : location;
}

IsiReadResult Refuse(IsiSession& session, std::string reason) {
    session.refusal = std::move(reason);
    return IsiReadResult::kRefused;
}

// Fills block with the next run of session's converted packet, from handedOut on, at
// most kMaxBlockSamples; handedOut goes back to 0 after the last run.
void FillBlock(IsiSession& session, SampleBlock& block) {
    const IsiConvertedPacket& packet = session.converted;
    const IsiPacketHeader& h = packet.header;
    const uint32_t from = session.handedOut;
    const uint32_t count = std::min<uint32_t>(h.nsamp - from, kMaxBlockSamples);
    const double interval = IsiSampleInterval(h.factor, h.multiplier);
    SetFieldText(block.station, ToUpper(FieldText(h.station)));
    if (!FieldText(h.channel).empty())
        SetFieldText(block.channel, ToUpper(FieldText(h.channel)));
    SetFieldText(block.lcode, Location(h));
    const bool last = from + count == h.nsamp;
    block.tbegin = from == 0 ? h.tofs : h.tofs + from * interval;
    block.tend = last ? h.tols : block.tbegin + (count - 1) * interval;
    block.nsamples = static_cast<int32_t>(count);
    block.interval = interval;
    // The data are whole 32-bit words of the session's buffer or of the converted area.
    block.intSamples = reinterpret_cast<const int32_t*>(packet.data) + from;
    block.calib = 0;
    block.calper = 0;
    SetFieldText(block.xferChanInfo, "");
    session.handedOut = last ? 0 : from + count;
}

} // namespace

std::string IsiPacketName(const IsiPacketHeader& header) {
    return ToUpper(FieldText(header.station)) + "." + ToUpper(FieldText(header.channel)) + "." +
           Location(header);
}

IsiFrameRead ReadNextFrame(IsiSession& session) {
    if (session.iacp == nullptr)
        return IsiFrameRead::kFailed;
    if (iacpRecvFrame(*session.iacp, session.frame, session.PayloadBytes()))
        return IsiFrameRead::kFrame;
    session.timedOut = true;
    session.iacp = iacpClose(std::move(session.iacp));
    PauseWhileRunning(session.running, kIsiFailurePauseMs);
    return IsiFrameRead::kFailed;
}

const IsiConvertedPacket* isiReadGenericTS(IsiSession& session, IsiReadResult& result) {
    result = IsiReadResult::kFailed;
    session.handedOut = 0;
    while (session.running.load() != 0) {
        if (ReadNextFrame(session) != IsiFrameRead::kFrame)
            return nullptr;
        const IacpFrame& frame = session.frame;
        switch (frame.type) {
        case kIacpAlertFrame: {
            const int64_t code = iacpAlertCode(frame);
            session.iacp = iacpClose(std::move(session.iacp));
            if (code == kIacpAlertRequestComplete) {
                result = IsiReadResult::kComplete;
                return nullptr;
            }
            PauseWhileRunning(session.running, kIsiFailurePauseMs);
            continue;
        }
        case kIsiGenericTsFrame: {
            // The frame itself arrived whole: a packet that does not decode is passed over
            // and the stream goes on with the next one.
            session.raw.header = IsiPacketHeader{};
            if (!IsiUnpackGenericTS({frame.payload, frame.length}, session.raw)) {
                result = Refuse(
                    session,
                    frame.length < kIsiGenericTsHeaderBytes
                        ? FormatText("%u bytes, shorter than a header", frame.length)
                        : FormatText("%u data bytes beyond the frame", session.raw.header.nbytes));
                return nullptr;
            }
            if (!session.convert) {
                session.converted.header = session.raw.header;
                session.converted.data = session.raw.data;
            } else if (!IsiConvertPacket(session.raw, session.converted)) {
                result = Refuse(session, Refusal(session.raw.header, false, nullptr));
                return nullptr;
            }
            result = IsiReadResult::kPacket;
            return &session.converted;
        }
        default:
            // Heartbeats and frame types of no use here.
            continue;
        }
    }
    return nullptr;
}

IsiPacketRead IsiReadPacket(IsiSession& session, SampleBlock& block, StatusCounters& counters) {
    if (session.running.load() == 0)
        return IsiPacketRead::kStopped;
    if (session.handedOut > 0) {
        FillBlock(session, block);
        if (session.running.load() != 0)
            counters.TickIdle(false);
        return IsiPacketRead::kPacket;
    }
    SetFieldText(block.lcode, "");
    IsiReadResult result = IsiReadResult::kFailed;
    const IsiConvertedPacket* packet = isiReadGenericTS(session, result);
    if (result == IsiReadResult::kRefused)
        return IsiPacketRead::kRefused;
    if (packet == nullptr)
        return IsiPacketRead::kNone;
    if (session.running.load() == 0)
        return IsiPacketRead::kStopped;
    const IsiPacketHeader& h = packet->header;
    if (std::string refusal = Refusal(h, true, packet->data); !refusal.empty()) {
        session.refusal = std::move(refusal);
        return IsiPacketRead::kRefused;
    }
    counters.AddBytesReceived(static_cast<int>(h.nbytes));
    if (session.running.load() != 0)
        counters.TickIdle(false);
    FillBlock(session, block);
    return IsiPacketRead::kPacket;
}

} // namespace kel
