#include "proto/isi/isi_read.h"

#include <algorithm>
#include <string>

#include "util/text.h"

namespace kel {

namespace {

// Whether converted holds N host-order 32-bit integers that the channel buffers can take,
// at a sample rate there is.
bool UsableSamples(const IsiConvertedPacket& converted) {
    const IsiPacketHeader& h = converted.header;
    return h.compression == kIsiCompressNone && h.dataType == kIsiInt32 && h.byteOrder == 0 &&
           uint64_t{h.nsamp} * 4 <= h.nbytes && converted.data != nullptr && h.factor != 0 &&
           h.multiplier != 0;
}

} // namespace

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
            if (!IsiUnpackGenericTS({frame.payload, frame.length}, session.raw))
                return nullptr;
            if (!session.convert) {
                session.converted.header = session.raw.header;
                session.converted.data = session.raw.data;
            } else if (!IsiConvertPacket(session.raw, session.converted)) {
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
    SetFieldText(block.lcode, "");
    IsiReadResult result = IsiReadResult::kFailed;
    const IsiConvertedPacket* packet = isiReadGenericTS(session, result);
    if (packet == nullptr)
        return IsiPacketRead::kNone;
    if (session.running.load() == 0)
        return IsiPacketRead::kStopped;
    if (!UsableSamples(*packet))
        return IsiPacketRead::kNone;
    const IsiPacketHeader& h = packet->header;
    counters.AddBytesReceived(static_cast<int>(h.nbytes));
    if (session.running.load() != 0)
        counters.TickIdle(false);

    SetFieldText(block.station, ToUpper(FieldText(h.station)));
    if (!FieldText(h.channel).empty())
        SetFieldText(block.channel, ToUpper(FieldText(h.channel)));
    std::string location = ToUpper(FieldText(h.location));
    location.resize(std::min(location.size(), location.find(' ')));
    SetFieldText(block.lcode, location.empty() ? "??" : location);
    block.tbegin = h.tofs;
    block.tend = h.tols;
    block.nsamples = static_cast<int32_t>(h.nsamp);
    block.interval = IsiSampleInterval(h.factor, h.multiplier);
    // The data are whole 32-bit words of the session's buffer or of the converted area.
    block.intSamples = reinterpret_cast<const int32_t*>(packet->data);
    block.calib = 0;
    block.calper = 0;
    SetFieldText(block.xferChanInfo, "");
    return IsiPacketRead::kPacket;
}

} // namespace kel
