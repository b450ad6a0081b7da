// fdsnws-dataselect: the channels and spans a request selects, and the miniSEED records
// of them produced a window at a time, so that a day of data never sits in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/fdsnws/fdsn_request.h"
#include "archive/channel_window.h"

namespace kel::fdsnws {

// The bounds of one request; the defaults let a station's day of data through.
struct RequestLimits {
    int64_t maxSamples = 100'000'000;
    double maxSpanSeconds = 2 * 86400.0;
};

// A stretch of one channel with data, to be sent.
struct Piece {
    extract::ChannelId id;
    double from = 0;
    double to = 0;
};

// The answer a plan or a stream gives when it cannot go on.
struct Refusal {
    int status = 0; // 0: none
    std::string detail;
};

// Returns the pieces of channels that request selects within its windows, after
// minimumlength and longestonly, in the order of the channels and in time; refusal set
// (400 without a start or end, 413 over limits, 500 when rows cannot be read) or left 0.
std::vector<Piece> PlanDataselect(DataStore& store, const std::vector<extract::ChannelId>& channels,
                                  const FdsnRequest& request, const RequestLimits& limits,
                                  Refusal& refusal);

// The records of pieces, made on demand.
class MseedStream {
public:
    MseedStream(DataStore& store, std::vector<Piece> pieces);

    // Copies up to size bytes of the next records to buffer; returns the count, 0 at the
    // end, -1 when the rows cannot be read or samples cannot be encoded (Failure() says
    // why).
    long Read(uint8_t* buffer, size_t size);
    // Makes the first records ready; returns false when no piece holds a sample.
    bool Prime();
    const std::string& Failure() const { return failure_; }

private:
    // Encodes the next window; returns false at the end or on a failure.
    bool Fill();

    DataStore& store_;
    std::vector<Piece> pieces_;
    size_t piece_ = 0;
    double cursor_ = 0; // the start of the next window in pieces_[piece_]
    std::vector<uint8_t> bytes_;
    size_t sent_ = 0;
    int sequence_ = 1; // of the next record: the answer's records are numbered through

    std::string failure_;
};

} // namespace kel::fdsnws
