// Reading an ISI session packet by packet: frames until a generic time-series packet,
// its conversion, and the SampleBlock filled from it.
#pragma once

#include <string>

#include "proto/isi/isi.h"
#include "proto/isi/isi_packet.h"
#include "proto/sample_block.h"
#include "proto/status_counters.h"

namespace kel {

// Pause after a failed read or an alert other than "request complete", so that a broken
// server is not hammered; it ends at once on a stop.
inline constexpr int kIsiFailurePauseMs = 5000;

enum class IsiReadResult { kPacket = 0, kComplete = 1, kFailed = 2, kRefused = 3 };

// How reading the next frame ended.
enum class IsiFrameRead { kFrame, kFailed };

// Reads the next frame into session.frame. On any failure it marks the session timed
// out, closes the connection and pauses. Returns kFrame, or kFailed (also when the
// session has no connection).
IsiFrameRead ReadNextFrame(IsiSession& session);

// How reading one packet into a block ended.
enum class IsiPacketRead { kPacket, kRefused, kStopped, kNone };

// Reads frames until a packet of type 1012 and converts it (when the session converts).
// Alerts close the connection: code 2 ends with kComplete, others after the pause.
// Heartbeats and other frames are skipped. Returns the packet; or none with result
// kRefused for a packet that does not unpack or convert (session.refusal says why, the
// connection stays), kComplete or kFailed (also when running was found clear).
const IsiConvertedPacket* isiReadGenericTS(IsiSession& session, IsiReadResult& result);

// Reads one packet into block: codes in upper case (location cut at its first blank,
// "??" when empty), times, count, interval and the samples as host-order integers, which
// stay valid until the next read. A packet of more samples than a block holds is handed
// out in blocks of kMaxBlockSamples, one a call, before the next frame is read. Counts
// the bytes in counters. Returns kPacket for a block; kRefused for a packet that does not
// hold N 32-bit integers at a sample rate, or does not decode (session.refusal says why,
// and the session goes on); kStopped when running was found clear (the block untouched or
// unfinished); kNone when no packet was read.
IsiPacketRead IsiReadPacket(IsiSession& session, SampleBlock& block, StatusCounters& counters);

// Returns the name of the packet of header as a block gets it: "STA.CHA.LC".
std::string IsiPacketName(const IsiPacketHeader& header);

} // namespace kel
