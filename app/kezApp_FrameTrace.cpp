#include "kezApp_FrameTrace.h"

#include "kezAMQP_Classes.h"
#include "kezAMQP_FieldValue.h"
#include "kezAMQP_Helpers.h"

#include <cstring>
#include <optional>

namespace kez {

namespace {

constexpr size_t FrameHeaderSize = 7;
constexpr uint8_t FrameEnd = 0xCE;
constexpr size_t ProtocolHeaderSize = 8;
constexpr size_t ShownBodyOctets = 16;

// An argument's wire type.
enum TArg : char {
    aOctet = 'o',
    aShort = 's',
    aLong = 'l',
    aLongLong = 'L',
    aShortStr = 'q',
    aLongStr = 'Q',
    aBit = 'b',
    aTable = 't'
};

struct TSignature {
    uint16_t Class, Method;
    // Arguments in order: "name:type", separated by blanks, a type one of the TArg letters.
    const char* Arguments;
};

// AMQP 0-9-1's methods with their arguments (reserved ones included, as they are on the wire).
constexpr TSignature Signatures[] = {
    {10, 10, "version-major:o version-minor:o server-properties:t mechanisms:Q locales:Q"},
    {10, 11, "client-properties:t mechanism:q response:Q locale:q"},
    {10, 20, "challenge:Q"},
    {10, 21, "response:Q"},
    {10, 30, "channel-max:s frame-max:l heartbeat:s"},
    {10, 31, "channel-max:s frame-max:l heartbeat:s"},
    {10, 40, "virtual-host:q reserved-1:q reserved-2:b"},
    {10, 41, "reserved-1:q"},
    {10, 50, "reply-code:s reply-text:q class-id:s method-id:s"},
    {10, 51, ""},
    {10, 60, "reason:q"},
    {10, 61, ""},
    {10, 70, "new-secret:Q reason:q"},
    {10, 71, ""},
    {20, 10, "reserved-1:q"},
    {20, 11, "reserved-1:Q"},
    {20, 20, "active:b"},
    {20, 21, "active:b"},
    {20, 40, "reply-code:s reply-text:q class-id:s method-id:s"},
    {20, 41, ""},
    {40, 10,
     "reserved-1:s exchange:q type:q passive:b durable:b auto-delete:b internal:b no-wait:b arguments:t"},
    {40, 11, ""},
    {40, 20, "reserved-1:s exchange:q if-unused:b no-wait:b"},
    {40, 21, ""},
    {40, 30, "reserved-1:s destination:q source:q routing-key:q no-wait:b arguments:t"},
    {40, 31, ""},
    {40, 40, "reserved-1:s destination:q source:q routing-key:q no-wait:b arguments:t"},
    {40, 51, ""},
    {50, 10, "reserved-1:s queue:q passive:b durable:b exclusive:b auto-delete:b no-wait:b arguments:t"},
    {50, 11, "queue:q message-count:l consumer-count:l"},
    {50, 20, "reserved-1:s queue:q exchange:q routing-key:q no-wait:b arguments:t"},
    {50, 21, ""},
    {50, 30, "reserved-1:s queue:q no-wait:b"},
    {50, 31, "message-count:l"},
    {50, 40, "reserved-1:s queue:q if-unused:b if-empty:b no-wait:b"},
    {50, 41, "message-count:l"},
    {50, 50, "reserved-1:s queue:q exchange:q routing-key:q arguments:t"},
    {50, 51, ""},
    {60, 10, "prefetch-size:l prefetch-count:s global:b"},
    {60, 11, ""},
    {60, 20, "reserved-1:s queue:q consumer-tag:q no-local:b no-ack:b exclusive:b no-wait:b arguments:t"},
    {60, 21, "consumer-tag:q"},
    {60, 30, "consumer-tag:q no-wait:b"},
    {60, 31, "consumer-tag:q"},
    {60, 40, "reserved-1:s exchange:q routing-key:q mandatory:b immediate:b"},
    {60, 50, "reply-code:s reply-text:q exchange:q routing-key:q"},
    {60, 60, "consumer-tag:q delivery-tag:L redelivered:b exchange:q routing-key:q"},
    {60, 70, "reserved-1:s queue:q no-ack:b"},
    {60, 71, "delivery-tag:L redelivered:b exchange:q routing-key:q message-count:l"},
    {60, 72, "reserved-1:q"},
    {60, 80, "delivery-tag:L multiple:b"},
    {60, 90, "delivery-tag:L requeue:b"},
    {60, 100, "requeue:b"},
    {60, 110, "requeue:b"},
    {60, 111, ""},
    {60, 120, "delivery-tag:L multiple:b requeue:b"},
    {85, 10, "nowait:b"},
    {85, 11, ""},
    {90, 10, ""},
    {90, 11, ""},
    {90, 20, ""},
    {90, 21, ""},
    {90, 30, ""},
    {90, 31, ""},
};

std::string Hex(TBytesView aOctets) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : aOctets) {
        if (!text.empty()) text.push_back(' ');
        text.push_back(Digits[b >> 4]);
        text.push_back(Digits[b & 15]);
    }
    return text;
}

std::string Quoted(const std::string& aText) {
    std::string text = "\"";
    for (const char c : aText) {
        if (c == '"' || c == '\\') text.push_back('\\');
        text.push_back(c);
    }
    text.push_back('"');
    return text;
}

std::string TableText(TBytesView aPayload, int32_t& aPos) {
    const TkezAMQPFieldTable table = ReadFieldTableTyped(aPayload, aPos);
    return AMQPFieldValueText(AMQPFieldTable(table));
}

// The arguments after class and method id, by their signature.
std::string Arguments(const char* aSignature, TBytesView aPayload, int32_t aPos) {
    std::string text;
    int bit = 8;
    uint8_t bits = 0;
    for (const char* p = aSignature; *p;) {
        const char* colon = std::strchr(p, ':');
        const std::string name(p, colon);
        const char type = colon[1];
        p = colon[2] == ' ' ? colon + 3 : colon + 2;
        if (type != aBit) bit = 8;
        std::string value;
        switch (type) {
        case aOctet: value = std::to_string(ReadOctet(aPayload, aPos)); break;
        case aShort: value = std::to_string(ReadShort(aPayload, aPos)); break;
        case aLong: value = std::to_string(ReadLong(aPayload, aPos)); break;
        case aLongLong: value = std::to_string(ReadLongLong(aPayload, aPos)); break;
        case aShortStr: value = Quoted(ReadShortString(aPayload, aPos)); break;
        case aLongStr: {
            const std::string octets = ReadLongString(aPayload, aPos);
            value = octets.find('\0') == std::string::npos
                        ? Quoted(octets)
                        : std::string("<").append(std::to_string(octets.size())).append(" octets>");
            break;
        }
        case aBit:
            if (bit == 8) {
                bits = ReadOctet(aPayload, aPos);
                bit = 0;
            }
            value = (bits >> bit++) & 1 ? "true" : "false";
            break;
        case aTable: value = TableText(aPayload, aPos); break;
        default: break;
        }
        if (!text.empty()) text.push_back(' ');
        text.append(name).append("=").append(value);
    }
    return text;
}

void DescribeMethod(TBytesView aPayload, TkezFrameRecord& aRecord) {
    int32_t pos = 0;
    const uint16_t classId = ReadShort(aPayload, pos);
    const uint16_t methodId = ReadShort(aPayload, pos);
    const std::string name = GetAMQPMethodName(GetAMQPMethod(GetAMQPClass(classId), methodId));
    // An unknown method gives its class's name alone, or nothing.
    aRecord.Method = name.find('.') != std::string::npos
                         ? name
                         : std::to_string(classId).append(".").append(std::to_string(methodId));
    for (const TSignature& signature : Signatures)
        if (signature.Class == classId && signature.Method == methodId) {
            aRecord.Details = Arguments(signature.Arguments, aPayload, pos);
            return;
        }
    aRecord.Details = std::string("(unknown method) ") +
                      Hex(aPayload.subspan(4, std::min<size_t>(aPayload.size() - 4, 32)));
}

void DescribeHeader(TBytesView aPayload, TkezFrameRecord& aRecord) {
    int32_t pos = 0;
    const uint16_t classId = ReadShort(aPayload, pos);
    ReadShort(aPayload, pos); // weight
    aRecord.Size = ReadLongLong(aPayload, pos);
    std::string text = std::string("class=")
                           .append(std::to_string(classId))
                           .append(" body-size=")
                           .append(std::to_string(aRecord.Size));
    TkezAMQPBasicProperties p;
    p.Read(aPayload, pos);
    const auto add = [&](TkezAMQPBasicProperty aProperty, const char* aName, const std::string& aValue) {
        if (p.IsPresent(aProperty)) text.append(" ").append(aName).append("=").append(aValue);
    };
    add(amqpPropContentType, "content-type", Quoted(p.ContentType()));
    add(amqpPropContentEncoding, "content-encoding", Quoted(p.ContentEncoding()));
    add(amqpPropHeaders, "headers", AMQPFieldValueText(AMQPFieldTable(p.HeaderFields())));
    add(amqpPropDeliveryMode, "delivery-mode", std::to_string(static_cast<int>(p.DeliveryMode())));
    add(amqpPropPriority, "priority", std::to_string(p.Priority()));
    add(amqpPropCorrelationId, "correlation-id", Quoted(p.CorrelationId()));
    add(amqpPropReplyTo, "reply-to", Quoted(p.ReplyTo()));
    add(amqpPropExpiration, "expiration", Quoted(p.Expiration()));
    add(amqpPropMessageId, "message-id", Quoted(p.MessageId()));
    add(amqpPropTimeStamp, "timestamp", std::to_string(p.TimeStamp()));
    add(amqpPropType, "type", Quoted(p.Type()));
    add(amqpPropUserId, "user-id", Quoted(p.UserId()));
    add(amqpPropAppId, "app-id", Quoted(p.AppId()));
    add(amqpPropReserved, "cluster-id", Quoted(p.Reserved()));
    aRecord.Details = std::move(text);
}

} // namespace

const char* FrameKindName(TkezFrameKind aKind) noexcept {
    switch (aKind) {
    case fkMethod: return "method";
    case fkHeader: return "header";
    case fkBody: return "body";
    case fkHeartbeat: return "heartbeat";
    case fkProtocolHeader: return "protocol header";
    case fkMalformed: return "malformed";
    }
    return "";
}

TkezFrameRecord DescribeFrame(TBytesView aFrame, bool aSent) {
    TkezFrameRecord record;
    record.Time = std::chrono::system_clock::now();
    record.Sent = aSent;
    if (aFrame.size() == ProtocolHeaderSize && std::memcmp(aFrame.data(), "AMQP", 4) == 0) {
        record.Kind = fkProtocolHeader;
        record.Details = std::string("AMQP ")
                             .append(std::to_string(aFrame[5]))
                             .append("-")
                             .append(std::to_string(aFrame[6]))
                             .append("-")
                             .append(std::to_string(aFrame[7]));
        return record;
    }
    if (aFrame.size() < FrameHeaderSize + 1 || aFrame.back() != FrameEnd) {
        record.Kind = fkMalformed;
        record.Size = aFrame.size();
        record.Details = Hex(aFrame.first(std::min<size_t>(aFrame.size(), 32)));
        return record;
    }
    record.Channel = static_cast<uint16_t>(aFrame[1] << 8 | aFrame[2]);
    const TBytesView payload = aFrame.subspan(FrameHeaderSize, aFrame.size() - FrameHeaderSize - 1);
    record.Size = payload.size();
    try {
        switch (aFrame[0]) {
        case 1:
            record.Kind = fkMethod;
            DescribeMethod(payload, record);
            break;
        case 2:
            record.Kind = fkHeader;
            DescribeHeader(payload, record);
            break;
        case 3:
            record.Kind = fkBody;
            record.Details = Hex(payload.first(std::min(payload.size(), ShownBodyOctets))) +
                             (payload.size() > ShownBodyOctets ? " ..." : "");
            break;
        case 8: record.Kind = fkHeartbeat; break;
        default:
            record.Kind = fkMalformed;
            record.Details = std::string("frame type ").append(std::to_string(aFrame[0]));
        }
    } catch (const std::exception& e) {
        record.Details.append(record.Details.empty() ? "" : " ")
            .append("(cannot be read: ")
            .append(e.what())
            .append(")");
    }
    return record;
}

namespace {
// The payload of a method frame of class and method aClass.aMethod, past their ids; empty when it is not one.
std::optional<TBytesView> MethodArguments(TBytesView aFrame, uint16_t aClass, uint16_t aMethod) {
    if (aFrame.size() < FrameHeaderSize + 5 || aFrame[0] != 1 || aFrame.back() != FrameEnd)
        return std::nullopt;
    const TBytesView payload = aFrame.subspan(FrameHeaderSize, aFrame.size() - FrameHeaderSize - 1);
    int32_t pos = 0;
    if (ReadShort(payload, pos) != aClass || ReadShort(payload, pos) != aMethod) return std::nullopt;
    return payload.subspan(4);
}
} // namespace

bool ReadServerProperties(TBytesView aFrame, TkezAMQPFieldTable& aProperties) {
    try {
        const auto arguments = MethodArguments(aFrame, 10, 10);
        if (!arguments) return false;
        int32_t pos = 2; // the version's two octets
        aProperties = ReadFieldTableTyped(*arguments, pos);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ReadTuneOk(TBytesView aFrame, uint16_t& aChannelMax, uint32_t& aFrameMax, uint16_t& aHeartbeat) {
    try {
        const auto arguments = MethodArguments(aFrame, 10, 31);
        if (!arguments) return false;
        int32_t pos = 0;
        aChannelMax = ReadShort(*arguments, pos);
        aFrameMax = ReadLong(*arguments, pos);
        aHeartbeat = ReadShort(*arguments, pos);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TkezFrameSplitter::Reset() {
    FPending.clear();
    FStarted = false;
    FLost = false;
}

void TkezFrameSplitter::Feed(TBytesView aOctets, const std::function<void(TBytesView aFrame)>& aOnFrame) {
    if (FLost) {
        aOnFrame(aOctets);
        return;
    }
    FPending.insert(FPending.end(), aOctets.begin(), aOctets.end());
    size_t at = 0;
    for (;;) {
        const TBytesView rest = TBytesView(FPending).subspan(at);
        if (!FStarted && rest.size() >= 4 && std::memcmp(rest.data(), "AMQP", 4) == 0) {
            if (rest.size() < ProtocolHeaderSize) break;
            aOnFrame(rest.first(ProtocolHeaderSize));
            at += ProtocolHeaderSize;
            FStarted = true;
            continue;
        }
        if (rest.size() < FrameHeaderSize) break;
        FStarted = true;
        const uint32_t size = static_cast<uint32_t>(rest[3]) << 24 | static_cast<uint32_t>(rest[4]) << 16 |
                              static_cast<uint32_t>(rest[5]) << 8 | rest[6];
        if (size > FMaxFrame) {
            FLost = true;
            aOnFrame(rest);
            FPending.clear();
            return;
        }
        if (rest.size() < FrameHeaderSize + size + 1) break;
        aOnFrame(rest.first(FrameHeaderSize + size + 1));
        at += FrameHeaderSize + size + 1;
    }
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace kez
