// The frames of a connection as the frames page lists them: the octets each way cut into frames, and each
// frame described (channel, type, method and its decoded arguments, a content header's properties, a body's
// size and first octets).
#pragma once

#include "kezAMQP_FieldValue.h"
#include "kezBase_Classes.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace kez {

enum TkezFrameKind { fkMethod, fkHeader, fkBody, fkHeartbeat, fkProtocolHeader, fkMalformed };

struct TkezFrameRecord {
    std::chrono::system_clock::time_point Time;
    bool Sent = false;
    uint16_t Channel = 0;
    TkezFrameKind Kind = fkMethod;
    // "basic.publish"; for a header or body frame, empty.
    std::string Method;
    // "exchange=\"x\" routing-key=\"k\" mandatory=false"; a header's properties; a body's first octets in
    // hex.
    std::string Details;
    // The frame's payload size; for a content header, the body size it announces.
    uint64_t Size = 0;
};

const char* FrameKindName(TkezFrameKind aKind) noexcept;

// Describes one whole frame (type, channel, size, payload, end octet) or the 8-octet protocol header. Never
// raises: what cannot be read is described as malformed.
TkezFrameRecord DescribeFrame(TBytesView aFrame, bool aSent);

// What the connection's handshake settled, read from its frames as they pass.
// The server's properties from a Connection.Start frame; false for any other frame or one that cannot be
// read.
bool ReadServerProperties(TBytesView aFrame, TkezAMQPFieldTable& aProperties);
// The values a Connection.Tune-Ok frame settles; false for any other frame or one that cannot be read.
bool ReadTuneOk(TBytesView aFrame, uint16_t& aChannelMax, uint32_t& aFrameMax, uint16_t& aHeartbeat);

// Cuts one direction's octets, given in any pieces, into whole frames: the protocol header "AMQP" first when
// it comes, then frames of 7 header octets, the payload and the end octet. Past a length beyond aMaxFrame the
// stream cannot be followed: the rest is handed over as one malformed piece each time.
class TkezFrameSplitter {
public:
    explicit TkezFrameSplitter(uint32_t aMaxFrame = 1u << 31) : FMaxFrame(aMaxFrame) {}
    void Feed(TBytesView aOctets, const std::function<void(TBytesView aFrame)>& aOnFrame);
    // A new connection starts again with its protocol header.
    void Reset();

private:
    const uint32_t FMaxFrame;
    TBytes FPending;
    bool FStarted = false;
    bool FLost = false;
};

} // namespace kez
