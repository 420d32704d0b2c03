/*
 * Turns parsed frames into the records the frames page lists, and reads handshake values from
 * frames as they pass. DescribeFrame fills in the time, direction, channel and size, then picks a
 * helper by frame type to write Method and Details. A parse error or thrown exception becomes a
 * "(cannot be read: ...)" note. A frame of type none is either the 8-octet protocol header or
 * octets that could not be cut into frames. Each Read function checks for one connection method
 * and copies its values out.
 */
#include "kezApp_FrameTrace.h"

#include <algorithm>
#include <cstring>

namespace kez {

namespace {

// The length of the AMQP protocol header: "AMQP" followed by four octets.
constexpr size_t ProtocolHeaderSize = 8;
// At most this many body octets appear in a body frame's details.
constexpr size_t ShownBodyOctets = 16;

// Lower-case hex with octets separated by single spaces: {0x0A, 0xFF} gives "0a ff", and empty
// input gives empty text.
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

// Escapes only quotes and backslashes, so a"b shows as "a\"b"; control characters pass through
// unchanged.
std::string Quoted(const std::string& aText) {
    std::string text = "\"";
    for (const char c : aText) {
        if (c == '"' || c == '\\') text.push_back('\\');
        text.push_back(c);
    }
    text.push_back('"');
    return text;
}

// A field's value as the page shows it: strings quoted, a long string holding a NUL (a login response) by
// its size alone, a table as JSON-like text.
std::string FieldText(const TkezAMQPMethodField& aField) {
    switch (aField.Domain) {
    case amqpDomainShortStr: return Quoted(aField.Text);
    case amqpDomainLongStr:
        return aField.Text.find('\0') == std::string::npos
                   ? Quoted(aField.Text)
                   : std::string("<").append(std::to_string(aField.Text.size())).append(" octets>");
    case amqpDomainTable: return AMQPFieldValueText(AMQPFieldTable(aField.Table));
    default: return aField.Text;
    }
}

// Adds a space before the note only when there is text ahead of it.
void AppendUnreadable(std::string& aDetails, std::string_view aWhy) {
    aDetails.append(aDetails.empty() ? "" : " ").append("(cannot be read: ").append(aWhy).append(")");
}

void DescribeMethod(TkezAMQPFrame& aFrame, std::string_view aError, TkezFrameRecord& aRecord) {
    const TBytes& payload = aFrame.Payload().Payload();
    // Fewer than 4 octets cannot hold the class and method ids, so nothing about the method is
    // read.
    if (payload.size() < 4) {
        AppendUnreadable(aRecord.Details, aError);
        return;
    }
    TkezAMQPFramePayloadType_Method& method = aFrame.Payload_Method();
    const std::string name = GetAMQPMethodName(method.MethodId());
    // An unknown method has its class's name alone, or nothing: it shows by its ids.
    if (name.find('.') == std::string::npos) {
        int32_t pos = 0;
        // The ids are read raw, class first: class 7 with method 3 shows as "7.3".
        const uint16_t classId = ReadShort(payload, pos);
        const uint16_t methodId = ReadShort(payload, pos);
        aRecord.Method = std::to_string(classId).append(".").append(std::to_string(methodId));
        aRecord.Details = std::string("(unknown method) ") +
                          Hex(TBytesView(payload).subspan(4, std::min<size_t>(payload.size() - 4, 32)));
        return;
    }
    aRecord.Method = name;
    std::string& text = aRecord.Details;
    // Fields are joined as name=value, separated by single spaces.
    const auto append = [&](const TkezAMQPMethodField& aField) {
        if (!text.empty()) text.push_back(' ');
        text.append(aField.Name).append("=").append(FieldText(aField));
    };
    // Arguments that could not be read show why alone, as the fields read before the fault may mislead.
    if (!aError.empty()) {
        AppendUnreadable(text, aError);
        return;
    }
    // A null argument payload leaves the method shown with no arguments.
    if (const TkezAMQPFramePayload_Method* arguments = method.Payload()) arguments->WalkFields(append);
}

void DescribeHeader(TkezAMQPFrame& aFrame, TkezFrameRecord& aRecord) {
    const TkezAMQPFramePayloadType_ContentHeader& header = aFrame.Payload_ContentHeader();
    // Replaces the header frame's own length, set by DescribeFrame, with the body size it
    // announces.
    aRecord.Size = header.BodySize();
    std::string text = std::string("class=")
                           .append(std::to_string(GetAMQPClassId(header.ClassId())))
                           .append(" body-size=")
                           .append(std::to_string(aRecord.Size));
    const TkezAMQPBasicProperties& p = header.Header();
    // Writes a property only when its presence flag is set, in this fixed order. The value text is
    // built before the check even when the property is absent.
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
    // amqpPropReserved is shown under the name cluster-id.
    add(amqpPropReserved, "cluster-id", Quoted(p.Reserved()));
    aRecord.Details = std::move(text);
}

void DescribeBody(TkezAMQPFrame& aFrame, TkezFrameRecord& aRecord) {
    TkezAMQPFramePayloadType_ContentBody& body = aFrame.Payload_ContentBody();
    uint8_t first[ShownBodyOctets];
    TStream& data = body.Data();
    // The position is saved and restored so peeking at the first octets leaves the body stream as
    // it was for later readers.
    const int64_t at = data.Position();
    // aRecord.Size here is the frame size set by DescribeFrame, so a body shorter than
    // ShownBodyOctets reads only that many octets.
    const int64_t read =
        data.Read(first, static_cast<int64_t>(std::min<uint64_t>(aRecord.Size, ShownBodyOctets)));
    data.SetPosition(at);
    // A negative read count shows as no octets. A trailing " ..." marks a body longer than 16
    // octets.
    aRecord.Details = Hex(TBytesView(first, static_cast<size_t>(std::max<int64_t>(read, 0)))) +
                      (aRecord.Size > ShownBodyOctets ? " ..." : "");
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
    // Reached only for a value outside the enumeration; such a value gives empty text.
    return "";
}

TkezFrameRecord DescribeFrame(TkezAMQPFrame& aFrame, bool aSent, std::string_view aError) {
    TkezFrameRecord record;
    record.Time = std::chrono::system_clock::now();
    record.Sent = aSent;
    const TBytes& raw = aFrame.Payload().Payload();
    if (aFrame.Header().Type() == amqpFrameNone) {
        // The trace's one frame of type none is the protocol header.
        if (raw.size() == ProtocolHeaderSize && std::memcmp(raw.data(), "AMQP", 4) == 0) {
            record.Kind = fkProtocolHeader;
            // Shows the last three octets as the version, e.g. octets 0, 9 and 1 give "AMQP
            // 0-9-1"; octet 4 is not shown.
            record.Details = std::string("AMQP ")
                                 .append(std::to_string(raw[5]))
                                 .append("-")
                                 .append(std::to_string(raw[6]))
                                 .append("-")
                                 .append(std::to_string(raw[7]));
        } else {
            // Octets the engine could not cut into frames, and why.
            record.Kind = fkMalformed;
            record.Size = raw.size();
            // At most the first 32 unframed octets are shown.
            record.Details = Hex(TBytesView(raw).first(std::min<size_t>(raw.size(), 32)));
            if (!aError.empty()) AppendUnreadable(record.Details, aError);
        }
        return record;
    }
    record.Channel = aFrame.Header().Channel();
    // A negative header size is recorded as 0.
    record.Size = static_cast<uint64_t>(std::max<int32_t>(aFrame.Header().Size(), 0));
    // Exceptions from reading the payload are caught, so a bad frame still yields a record, with
    // the message as its note.
    try {
        switch (aFrame.Header().Type()) {
        case amqpFrameMethod:
            record.Kind = fkMethod;
            DescribeMethod(aFrame, aError, record);
            // Returns at once because DescribeMethod adds the error note itself; the shared note
            // below would add it a second time.
            return record;
        case amqpFrameHeader:
            record.Kind = fkHeader;
            // With an error the payload is not read at all, so only the note shows.
            if (aError.empty()) DescribeHeader(aFrame, record);
            break;
        case amqpFrameBody:
            record.Kind = fkBody;
            if (aError.empty()) DescribeBody(aFrame, record);
            break;
        case amqpFrameHeartBeat: record.Kind = fkHeartbeat; break;
        case amqpFrameNone: break;
        }
        if (!aError.empty()) AppendUnreadable(record.Details, aError);
    } catch (const std::exception& e) {
        AppendUnreadable(record.Details, e.what());
    }
    return record;
}

// Only a method frame whose payload is a Connection.Start yields properties; when false is
// returned, aProperties is left untouched.
bool ReadServerProperties(TkezAMQPFrame& aFrame, TkezAMQPFieldTable& aProperties) {
    if (aFrame.Header().Type() != amqpFrameMethod) return false;
    const auto* start = aFrame.Payload_Method().PayloadAs<TkezAMQPFramePayload_Method_ConnectionStart>();
    if (!start) return false;
    aProperties = start->ServerPropertyFields();
    return true;
}

bool ReadClientProperties(TkezAMQPFrame& aFrame, TkezAMQPFieldTable& aProperties) {
    if (aFrame.Header().Type() != amqpFrameMethod) return false;
    const auto* startOk = aFrame.Payload_Method().PayloadAs<TkezAMQPFramePayload_Method_ConnectionStartOk>();
    if (!startOk) return false;
    aProperties = startOk->ClientPropertyFields();
    return true;
}

// All three out values are written only when true is returned.
bool ReadTuneOk(TkezAMQPFrame& aFrame, uint16_t& aChannelMax, uint32_t& aFrameMax, uint16_t& aHeartbeat) {
    if (aFrame.Header().Type() != amqpFrameMethod) return false;
    const auto* tuneOk = aFrame.Payload_Method().PayloadAs<TkezAMQPFramePayload_Method_ConnectionTuneOk>();
    if (!tuneOk) return false;
    aChannelMax = tuneOk->ChannelMax();
    aFrameMax = tuneOk->FrameMax();
    aHeartbeat = tuneOk->HeartBeat();
    return true;
}

} // namespace kez
