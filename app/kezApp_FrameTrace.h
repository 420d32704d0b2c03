// The frames of a connection as the frames page lists them: each frame the engine parsed, described
// (channel, type, method and its arguments as the method table lists them, a content header's properties, a
// body's size and first octets).
#pragma once

#include "kezAMQP_Classes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kez {

enum TkezFrameKind { fkMethod, fkHeader, fkBody, fkHeartbeat, fkProtocolHeader, fkMalformed };

struct TkezFrameRecord {
    std::chrono::system_clock::time_point Time;
    bool Sent = false;
    uint16_t Channel = 0;
    // The channel's name in the component, when the page knew it; empty for channel 0.
    std::string ChannelName;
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

// Describes one frame of the engine's parsed trace (OnAMQPFrameTrace): aError, when not empty, is why its
// payload could not be parsed, and the description shows what could be read before it.
TkezFrameRecord DescribeFrame(TkezAMQPFrame& aFrame, bool aSent, std::string_view aError = {});

// What the connection's handshake settled, read from its parsed frames as they pass.
// The server's properties from a Connection.Start frame; false for any other frame.
bool ReadServerProperties(TkezAMQPFrame& aFrame, TkezAMQPFieldTable& aProperties);
// The client's properties, as written, from a Connection.Start-Ok frame; false for any other frame.
bool ReadClientProperties(TkezAMQPFrame& aFrame, TkezAMQPFieldTable& aProperties);
// The values a Connection.Tune-Ok frame settles; false for any other frame.
bool ReadTuneOk(TkezAMQPFrame& aFrame, uint16_t& aChannelMax, uint32_t& aFrameMax, uint16_t& aHeartbeat);

} // namespace kez
