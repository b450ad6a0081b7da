// The error numbers of the xfer client (the session's xferError). A status code sent by
// the server is reported as itself, so these stay below the codes servers use.
#pragma once

namespace kel {

enum XferError : int {
    kXferEndOfData = 0,      // the server ended the data without error
    kXferBadVersion = 1,     // request protocol version not 1
    kXferBadRequestType = 2, // request type neither 1 nor 2
    kXferBadFormat = 3,      // configuration version not 1, packet format neither 1 nor 3
    kXferTooLarge = 10,      // over 64 stations or channels, data bytes over 1024, ...
    kXferBadValue = 11,      // negative byte count, word size, compression
    kXferTooLong = 12,       // message longer than the message buffer
    kXferTimeout = 13,       // no byte within the data time-out, or running cleared
    kXferShortMessage = 14,  // a message shorter than its own counts claim
    kXferBadTime = 15,       // packet time with microseconds of 1000000 or more
    kXferIoFailed = 16,      // send or receive failed, peer closed inside a message
    kXferHostNotFound = 17,
};

} // namespace kel
