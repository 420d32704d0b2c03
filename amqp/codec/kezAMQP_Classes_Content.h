// Content: the basic properties, the content header and body payloads, and the message assembled from a
// Deliver, GetOk or Return method, its header and its body frames.
#pragma once

#include "kezAMQP_Classes_Basic.h"
#include "kezAMQP_Classes_PayloadType.h"
#include "kezAMQP_FieldValue.h"
#include "kezBase_Streams.h"

#include <memory>

namespace kez {

/// The fourteen properties of class Basic by their flag bits, as PresentFlags reports them.
enum TkezAMQPBasicProperty : uint16_t {
    amqpPropContentType = 0x8000,
    amqpPropContentEncoding = 0x4000,
    amqpPropHeaders = 0x2000,
    amqpPropDeliveryMode = 0x1000,
    amqpPropPriority = 0x0800,
    amqpPropCorrelationId = 0x0400,
    amqpPropReplyTo = 0x0200,
    amqpPropExpiration = 0x0100,
    amqpPropMessageId = 0x0080,
    amqpPropTimeStamp = 0x0040,
    amqpPropType = 0x0020,
    amqpPropUserId = 0x0010,
    amqpPropAppId = 0x0008,
    amqpPropReserved = 0x0004,
};

/// The fourteen properties of class Basic. Each is written when present (non-empty text, non-zero number,
/// delivery mode other than amqpMDMNone), in descending order of its flag bit.
class TkezAMQPBasicProperties : public TObject {
public:
    /// The MIME type of the body; "text/plain" unless changed (empty: not sent).
    KEZ_PROPERTY(std::string, ContentType, "text/plain")
    /// The body's encoding; "utf-8" unless changed (empty: not sent).
    KEZ_PROPERTY(std::string, ContentEncoding, "utf-8")
    /// Persistent (kept on disk by a durable queue) unless changed; amqpMDMNone: not sent.
    KEZ_PROPERTY(TkezAMQPMessageDeliveryMode, DeliveryMode, amqpMDMPersistent)
    /// 0 to 9, for a priority queue; 1 unless changed (0: not sent).
    KEZ_PROPERTY(uint8_t, Priority, 1)
    /// Ties a reply to its request (empty: not sent).
    KEZ_PROPERTY(std::string, CorrelationId)
    /// The queue a reply should go to (empty: not sent).
    KEZ_PROPERTY(std::string, ReplyTo)
    /// The message's time-to-live, which brokers read as milliseconds in decimal text ("60000"); empty: not
    /// sent.
    KEZ_PROPERTY(std::string, Expiration)
    /// The application's id of the message (empty: not sent).
    KEZ_PROPERTY(std::string, MessageId)
    /// Seconds since 1970 (0: not sent).
    KEZ_PROPERTY(uint64_t, TimeStamp)
    /// The AMQP "type" property.
    KEZ_PROPERTY(std::string, Type)
    /// The user the message says it comes from; a broker may check it against the login (empty: not sent).
    KEZ_PROPERTY(std::string, UserId)
    /// The publishing application's name (empty: not sent).
    KEZ_PROPERTY(std::string, AppId)
    /// The last property of class Basic, reserved (empty: not sent).
    KEZ_PROPERTY(std::string, Reserved)
public:
    /// JSON object text when written; table text (close to JSON, numbers with one decimal) when read.
    const std::string& Headers() const noexcept { return FHeaders; }
    /// Replaces the headers, typed ones too.
    void SetHeaders(std::string aJSON);
    /// The headers with their wire types: as read, as set by SetHeaderFields, or as the JSON text writes
    /// them; empty when there are none.
    TkezAMQPFieldTable HeaderFields() const;
    /// Headers written with exactly these types (Headers then reads as their table text); an empty table
    /// clears them. Raises TkezAMQPException (code -1) for a value its type cannot hold, changing nothing.
    void SetHeaderFields(const TkezAMQPFieldTable& aFields);

    /// Which properties the last Read found (an absent one keeps its value, which may be a default such as
    /// priority 1): TkezAMQPBasicProperty bits, 0 when nothing was read.
    uint16_t PresentFlags() const noexcept { return FPresent; }
    /// Whether the last Read found aProperty.
    bool IsPresent(TkezAMQPBasicProperty aProperty) const noexcept { return (FPresent & aProperty) != 0; }

    /// Copies every value, the headers and the flags read included.
    void Assign(const TkezAMQPBasicProperties& aSource) { *this = aSource; }
    /// Reads the flags and the values present from aOffset; absent properties keep their values.
    void Read(TBytesView aBytes, int32_t aOffset);
    /// The position just past the properties after Read.
    int32_t Position() const noexcept { return FPosition; }
    /// The flags and the present values as they go on the wire; raises for headers JSON it cannot write.
    TBytes Write() const;
    /// As Write, appended to aOut; on failure aOut is left as it was.
    void WriteTo(TBytes& aOut) const;

private:
    std::string FHeaders;
    /// The headers' table as on the wire (its length first) when they were read or given typed; written as
    /// it is, so that a message's headers go on unchanged.
    TBytes FHeadersTable;
    uint16_t FPresent = 0;
    int32_t FPosition = 0;
};

/// A content header frame's payload: class, weight, the body's size in octets and the properties.
class TkezAMQPFramePayloadType_ContentHeader : public TkezAMQPFramePayloadType {
public:
    /// Always Basic for a valid frame.
    KEZ_PROPERTY(TkezAMQPClass, ClassId, amqpClassBasic)
    /// Always 0 for a valid frame.
    KEZ_PROPERTY(uint16_t, Weight)
    /// The octets of the body frames that follow, all together.
    KEZ_PROPERTY(uint64_t, BodySize)
public:
    /// The message's properties.
    TkezAMQPBasicProperties& Header() noexcept { return FHeader; }
    /// The message's properties, read only.
    const TkezAMQPBasicProperties& Header() const noexcept { return FHeader; }
    /// Copies the values; null does nothing.
    void SetHeader(const TkezAMQPBasicProperties* aHeader) {
        if (aHeader) FHeader.Assign(*aHeader);
    }

protected:
    /// Raises 501 for a class other than Basic or a non-zero weight.
    void DoRead(TBytesView aBytes) override;
    /// Class, weight, body size and properties.
    void DoWrite(TBytes& aOut) override;

private:
    TkezAMQPBasicProperties FHeader;
};

/// A content body frame's payload, or a message's whole body: a stream of octets and its size.
class TkezAMQPFramePayloadType_ContentBody : public TkezAMQPFramePayloadType {
public:
    /// The body stream; created (and owned) on first use.
    TStream& Data();
    /// Whether a stream is set or made; Data makes one.
    bool HasData() const noexcept { return FData != nullptr; }
    /// Uses aStream without owning it; it must outlive this object or be replaced first.
    void SetData(TStream* aStream);
    /// The body's octets: what was read, or what DoWrite writes.
    int64_t DataSize() const noexcept { return FDataSize; }
    /// The octets DoWrite writes from the stream.
    void SetDataSize(int64_t aSize) noexcept { FDataSize = aSize; }
    /// The whole body as text (UTF-8 as it came); leaves the stream at position 0.
    std::string AsString();
    /// Hands over the stream this body owns and leaves the body empty; null, changing nothing, when it owns
    /// none.
    std::unique_ptr<TStream> ReleaseData();
    /// Takes aStream over as the owned data stream.
    void AdoptData(std::unique_ptr<TStream> aStream, int64_t aDataSize);

protected:
    /// Appends the octets to the stream (made when there is none), rewinds it and sets DataSize to its size.
    void DoRead(TBytesView aBytes) override;
    /// Without a stream yet, takes the block over as its stream; otherwise as DoRead.
    void DoReadOwned(TBytes&& aBytes) override;
    /// DataSize octets from the stream's current position; zeros where the stream ends first.
    void DoWrite(TBytes& aOut) override;

private:
    std::unique_ptr<TStream> FOwnedData;
    TStream* FData = nullptr;
    int64_t FDataSize = 0;
};

/// A received message: the Deliver, GetOk or Return that announced it, its content header and its body,
/// assembled from the frames. Handlers get the channel's own; copy what outlives the call.
class TkezAMQPMessageContent : public TObject {
public:
    TkezAMQPMessageContent() = default;
    TkezAMQPMessageContent(const TkezAMQPMessageContent&) = delete;
    TkezAMQPMessageContent& operator=(const TkezAMQPMessageContent&) = delete;

    /// A copy of the Deliver, GetOk or Return arguments, or null.
    TkezAMQPFramePayload_Method_Basic* Payload() const noexcept { return FPayload.get(); }
    /// Copies a Deliver, GetOk or Return; any other method raises 505 and leaves Payload empty. Null does
    /// nothing.
    void SetPayload(const TkezAMQPFramePayload_Method_Basic* aPayload);
    /// As SetPayload, taking the object itself over instead of a copy.
    void AdoptPayload(std::unique_ptr<TkezAMQPFramePayload_Method_Basic> aPayload);

    /// The content header, made empty on first use when none was set.
    TkezAMQPFramePayloadType_ContentHeader& Header();
    /// True once a content header was set or adopted (Header itself makes an empty one when there is none).
    bool HasHeader() const noexcept { return FHeader != nullptr; }
    /// Copies class, weight, body size and properties; null does nothing.
    void SetHeader(const TkezAMQPFramePayloadType_ContentHeader* aHeader);
    /// As SetHeader, taking the object itself over instead of a copy; null does nothing.
    void AdoptHeader(std::unique_ptr<TkezAMQPFramePayloadType_ContentHeader> aHeader);

    /// The body, made empty on first use; Body().AsString() gives it as text, Body().Data() as a stream.
    TkezAMQPFramePayloadType_ContentBody& Body();
    /// Appends the octets of aBody's stream from its current position and adds its DataSize; null does
    /// nothing.
    void SetBody(TkezAMQPFramePayloadType_ContentBody* aBody);
    /// As SetBody, but while this body is still empty it takes aBody's own stream over instead of copying it,
    /// leaving aBody empty: a message that comes in one body frame is never copied.
    void TakeBody(TkezAMQPFramePayloadType_ContentBody& aBody);

    /// Forgets the method, the header and the body.
    void Clear() { DoClear(); }

protected:
    /// Releases the method, the header and the body.
    virtual void DoClear();

private:
    std::unique_ptr<TkezAMQPFramePayload_Method_Basic> FPayload;
    std::unique_ptr<TkezAMQPFramePayloadType_ContentHeader> FHeader;
    std::unique_ptr<TkezAMQPFramePayloadType_ContentBody> FBody;
};

} // namespace kez
