/*
 * Encodes and decodes the Basic properties of a content header, the content header and content
 * body payloads, and assembles a received message from its method, header and body frames. Reading
 * the properties follows the first flag word to each present value, in descending flag order, and
 * WriteTo mirrors it by reserving the flag word, appending values and storing the flags last.
 * Headers are kept both as text and as their raw table octets, and the raw table wins whenever
 * both exist. A body either owns its stream or borrows one. TakeBody moves owned streams into the
 * message and joins a body split over several frames in a TSegmentedStream rather than copying it.
 */
#include "kezAMQP_Classes_Content.h"

#include "kezAMQP_WireBuffer.h"

#include <algorithm>

namespace kez {

namespace {
// The largest chunk AsString asks the stream for in one Read, so a huge body is filled in bounded
// steps.
constexpr int64_t CopyBlockSize = 1048576;

// The values follow on the wire in this same bit order, highest first, and Read and WriteTo both
// depend on it.
enum : uint16_t {
    flagContentType = 0x8000,
    flagContentEncoding = 0x4000,
    flagHeaders = 0x2000,
    flagDeliveryMode = 0x1000,
    flagPriority = 0x0800,
    flagCorrelationId = 0x0400,
    flagReplyTo = 0x0200,
    flagExpiration = 0x0100,
    flagMessageId = 0x0080,
    flagTimeStamp = 0x0040,
    flagType = 0x0020,
    flagUserId = 0x0010,
    flagAppId = 0x0008,
    flagReserved = 0x0004,
    // A further flag word follows.
    flagContinuation = 0x0001,
};
} // namespace

// --- basic properties ---

void TkezAMQPBasicProperties::Read(TBytesView aBytes, int32_t aOffset) {
    // pos aliases FPosition, so after the last value Position() reports the octet just past the
    // properties.
    FPosition = aOffset;
    int32_t& pos = FPosition;
    const uint16_t flags = ReadShort(aBytes, pos);
    // Keeps only property bits; 0x0002 and the continuation bit are masked off. For example, flags
    // 0x9001 give FPresent 0x9000 (content type and delivery mode), and one more flag word is
    // read.
    FPresent = flags & ~uint16_t{flagContinuation | 0x0002};
    // Further flag words name properties this class does not have; their values follow all of ours, so they
    // are stepped over and left unread.
    for (uint16_t more = flags; more & flagContinuation;)
        more = ReadShort(aBytes, pos);

    if (flags & flagContentType) FContentType = ReadShortString(aBytes, pos);
    if (flags & flagContentEncoding) FContentEncoding = ReadShortString(aBytes, pos);
    // The table is kept twice: as text, and as the octets from start to pos (length prefix
    // included), so WriteTo can resend it unchanged.
    if (flags & flagHeaders) {
        const int32_t start = pos;
        FHeaders = ReadFieldTableText(aBytes, pos);
        FHeadersTable.assign(aBytes.begin() + start, aBytes.begin() + pos);
    }
    // The octet is cast without a range check.
    if (flags & flagDeliveryMode)
        FDeliveryMode = static_cast<TkezAMQPMessageDeliveryMode>(ReadOctet(aBytes, pos));
    if (flags & flagPriority) FPriority = ReadOctet(aBytes, pos);
    if (flags & flagCorrelationId) FCorrelationId = ReadShortString(aBytes, pos);
    if (flags & flagReplyTo) FReplyTo = ReadShortString(aBytes, pos);
    if (flags & flagExpiration) FExpiration = ReadShortString(aBytes, pos);
    if (flags & flagMessageId) FMessageId = ReadShortString(aBytes, pos);
    // The timestamp is a 64-bit value.
    if (flags & flagTimeStamp) FTimeStamp = ReadLongLong(aBytes, pos);
    if (flags & flagType) FType = ReadShortString(aBytes, pos);
    if (flags & flagUserId) FUserId = ReadShortString(aBytes, pos);
    if (flags & flagAppId) FAppId = ReadShortString(aBytes, pos);
    if (flags & flagReserved) FReserved = ReadShortString(aBytes, pos);
}

// Clearing the table is needed because WriteTo and HeaderFields prefer FHeadersTable, and stale
// octets would otherwise shadow the new JSON.
void TkezAMQPBasicProperties::SetHeaders(std::string aJSON) {
    FHeaders = std::move(aJSON);
    FHeadersTable.clear();
}

// Without a kept table, the JSON text is encoded into a local buffer and parsed back, so the types
// returned match what WriteTo would send.
TkezAMQPFieldTable TkezAMQPBasicProperties::HeaderFields() const {
    TBytes json;
    const TBytes* table = &FHeadersTable;
    if (FHeadersTable.empty()) {
        if (FHeaders.empty()) return {};
        WriteFieldTableJSON(FHeaders, json);
        table = &json;
    }
    int32_t pos = 0;
    return ReadFieldTableTyped(*table, pos);
}

void TkezAMQPBasicProperties::SetHeaderFields(const TkezAMQPFieldTable& aFields) {
    if (aFields.empty()) {
        SetHeaders({});
        return;
    }
    TBytes table;
    // Encoding into a local buffer first means a raise leaves FHeaders and FHeadersTable as they
    // were.
    WriteFieldTableTyped(aFields, table);
    int32_t pos = 0;
    // The text is read back from the encoded table, so Headers shows exactly what goes on the
    // wire.
    FHeaders = ReadFieldTableText(table, pos);
    FHeadersTable = std::move(table);
}

void TkezAMQPBasicProperties::WriteTo(TBytes& aOut) const {
    // Two octets are reserved for the flag word, which is only known once every value has been
    // written.
    const size_t start = aOut.size();
    aOut.resize(start + 2);
    uint16_t flags = 0;
    // An empty string counts as absent, so an empty text property cannot be sent.
    const auto text = [&](const std::string& aValue, uint16_t aFlag) {
        if (aValue.empty()) return;
        WriteShortString(aValue, aOut);
        flags |= aFlag;
    };
    try {
        text(FContentType, flagContentType);
        text(FContentEncoding, flagContentEncoding);
        // The kept wire table takes precedence over the text.
        if (!FHeadersTable.empty()) {
            aOut.insert(aOut.end(), FHeadersTable.begin(), FHeadersTable.end());
            flags |= flagHeaders;
        } else if (!FHeaders.empty()) {
            WriteFieldTableJSON(FHeaders, aOut);
            flags |= flagHeaders;
        }
        if (FDeliveryMode != amqpMDMNone) {
            WriteOctet(FDeliveryMode, aOut);
            flags |= flagDeliveryMode;
        }
        // Priority 0 counts as absent, so it is never sent explicitly.
        if (FPriority != 0) {
            WriteOctet(FPriority, aOut);
            flags |= flagPriority;
        }
        text(FCorrelationId, flagCorrelationId);
        text(FReplyTo, flagReplyTo);
        text(FExpiration, flagExpiration);
        text(FMessageId, flagMessageId);
        if (FTimeStamp != 0) {
            WriteLongLong(FTimeStamp, aOut);
            flags |= flagTimeStamp;
        }
        text(FType, flagType);
        text(FUserId, flagUserId);
        text(FAppId, flagAppId);
        text(FReserved, flagReserved);
    } catch (...) {
        aOut.resize(start);
        throw;
    }
    // No continuation bit is ever set, so exactly one flag word is written.
    wire::StoreBE(aOut.data() + start, flags);
}

TBytes TkezAMQPBasicProperties::Write() const {
    TBytes out;
    WriteTo(out);
    return out;
}

// --- content header ---

void TkezAMQPFramePayloadType_ContentHeader::DoRead(TBytesView aBytes) {
    // The payload starts with the class id; the properties begin after the body size.
    int32_t pos = 0;
    FClassId = GetAMQPClass(ReadShort(aBytes, pos));
    if (FClassId != amqpClassBasic) RaiseAMQPException(501);
    FWeight = ReadShort(aBytes, pos);
    if (FWeight != 0) RaiseAMQPException(501);
    FBodySize = ReadLongLong(aBytes, pos);
    // FHeader.Position() afterwards reports the end of the properties within aBytes.
    FHeader.Read(aBytes, pos);
}

void TkezAMQPFramePayloadType_ContentHeader::DoWrite(TBytes& aOut) {
    WriteShort(GetAMQPClassId(FClassId), aOut);
    WriteShort(FWeight, aOut);
    WriteLongLong(FBodySize, aOut);
    FHeader.WriteTo(aOut);
}

// --- content body ---

TStream& TkezAMQPFramePayloadType_ContentBody::Data() {
    // An owned TMemoryStream is made on first use, so HasData turns true once Data is called.
    if (!FData) {
        FOwnedData = std::make_unique<TMemoryStream>();
        FData = FOwnedData.get();
    }
    return *FData;
}

void TkezAMQPFramePayloadType_ContentBody::SetData(TStream* aStream) {
    // The early return matters: resetting FOwnedData when aStream is that same owned stream would
    // destroy it.
    if (aStream == FData) return;
    FOwnedData.reset();
    FData = aStream;
}

// The stream is rewound so consumers read from the start. DataSize becomes the whole stream's
// size, not just this block's.
void TkezAMQPFramePayloadType_ContentBody::DoRead(TBytesView aBytes) {
    TStream& data = Data();
    data.WriteBuffer(aBytes.data(), static_cast<int64_t>(aBytes.size()));
    data.SetPosition(0);
    FDataSize = data.Size();
}

// With no stream yet, the block's buffer is moved into a new TMemoryStream. A stream already set
// or made gets a copy through DoRead.
void TkezAMQPFramePayloadType_ContentBody::DoReadOwned(TBytes&& aBytes) {
    if (FData) {
        DoRead(aBytes);
        return;
    }
    FOwnedData = std::make_unique<TMemoryStream>(std::move(aBytes));
    FData = FOwnedData.get();
    FDataSize = FData->Size();
}

void TkezAMQPFramePayloadType_ContentBody::DoWrite(TBytes& aOut) {
    // Nothing is written without a stream, with DataSize at or below 0, or with an empty stream.
    if (!FData || FDataSize <= 0 || FData->Size() == 0) return;
    const size_t start = aOut.size();
    const auto count = static_cast<size_t>(FDataSize);
    // For example, with Size 10, Position 4 and DataSize 8, available is 6: six octets are copied,
    // two zeros pad the rest, and the position moves to 10.
    if (auto* memory = dynamic_cast<TMemoryStream*>(FData)) {
        // Straight from the stream's memory into the frame: the one copy a sent body needs.
        const int64_t position = memory->Position();
        const int64_t available = std::clamp<int64_t>(memory->Size() - position, 0, FDataSize);
        if (available > 0)
            aOut.insert(aOut.end(), memory->Memory() + position, memory->Memory() + position + available);
        aOut.resize(start + count);
        memory->Seek(available, soCurrent);
        return;
    }
    // resize zero-fills, so a short Read leaves zeros in the unread tail.
    aOut.resize(start + count);
    FData->Read(aOut.data() + start, FDataSize);
}

std::string TkezAMQPFramePayloadType_ContentBody::AsString() {
    if (!FData) return {};
    TStream& data = *FData;
    data.SetPosition(0);
    std::string text;
    // A negative size is treated as 0.
    text.resize(static_cast<size_t>(std::max<int64_t>(data.Size(), 0)));
    size_t filled = 0;
    while (filled < text.size()) {
        const int64_t n =
            data.Read(text.data() + filled, std::min<int64_t>(CopyBlockSize, text.size() - filled));
        // A Read that returns nothing stops the loop, and the text is trimmed to the octets
        // actually read.
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    text.resize(filled);
    data.SetPosition(0);
    return text;
}

std::unique_ptr<TStream> TkezAMQPFramePayloadType_ContentBody::ReleaseData() {
    if (!FOwnedData) return nullptr; // a stream it does not own stays where it is
    std::unique_ptr<TStream> owned = std::move(FOwnedData);
    // FData is cleared so the body no longer points at the stream it handed over.
    FData = nullptr;
    FDataSize = 0;
    return owned;
}

void TkezAMQPFramePayloadType_ContentBody::AdoptData(std::unique_ptr<TStream> aStream, int64_t aDataSize) {
    // The size is passed in rather than taken from the stream, because TakeBody adopts an empty
    // TSegmentedStream with size 0 and grows it.
    FOwnedData = std::move(aStream);
    FData = FOwnedData.get();
    FDataSize = aDataSize;
}

// --- message content ---

void TkezAMQPMessageContent::SetPayload(const TkezAMQPFramePayload_Method_Basic* aPayload) {
    // A null argument returns before the reset, so the current payload stays.
    if (!aPayload) return;
    FPayload.reset();
    // The concrete copy type is chosen by MethodId. Each static_cast relies on that id matching
    // the object's real type.
    switch (aPayload->MethodId()) {
    case amqpBasicReturn:
        FPayload = std::make_unique<TkezAMQPFramePayload_Method_BasicReturn>(
            static_cast<const TkezAMQPFramePayload_Method_BasicReturn&>(*aPayload));
        break;
    case amqpBasicDeliver:
        FPayload = std::make_unique<TkezAMQPFramePayload_Method_BasicDeliver>(
            static_cast<const TkezAMQPFramePayload_Method_BasicDeliver&>(*aPayload));
        break;
    case amqpBasicGetOk:
        FPayload = std::make_unique<TkezAMQPFramePayload_Method_BasicGetOk>(
            static_cast<const TkezAMQPFramePayload_Method_BasicGetOk&>(*aPayload));
        break;
    // Because of the earlier reset, Payload is null after this raise.
    default: RaiseAMQPException(505);
    }
}

void TkezAMQPMessageContent::AdoptPayload(std::unique_ptr<TkezAMQPFramePayload_Method_Basic> aPayload) {
    if (!aPayload) return;
    FPayload.reset();
    switch (aPayload->MethodId()) {
    case amqpBasicReturn:
    case amqpBasicDeliver:
    case amqpBasicGetOk: FPayload = std::move(aPayload); break;
    default: RaiseAMQPException(505);
    }
}

void TkezAMQPMessageContent::AdoptHeader(std::unique_ptr<TkezAMQPFramePayloadType_ContentHeader> aHeader) {
    if (aHeader) FHeader = std::move(aHeader);
}

TkezAMQPFramePayloadType_ContentHeader& TkezAMQPMessageContent::Header() {
    if (!FHeader) FHeader = std::make_unique<TkezAMQPFramePayloadType_ContentHeader>();
    return *FHeader;
}

void TkezAMQPMessageContent::SetHeader(const TkezAMQPFramePayloadType_ContentHeader* aHeader) {
    if (!aHeader) return;
    // The values are copied into the message's own header, made here if needed; aHeader itself is
    // not kept.
    TkezAMQPFramePayloadType_ContentHeader& own = Header();
    own.SetClassId(aHeader->ClassId());
    own.SetWeight(aHeader->Weight());
    own.SetBodySize(aHeader->BodySize());
    own.Header().Assign(aHeader->Header());
}

TkezAMQPFramePayloadType_ContentBody& TkezAMQPMessageContent::Body() {
    if (!FBody) FBody = std::make_unique<TkezAMQPFramePayloadType_ContentBody>();
    return *FBody;
}

void TkezAMQPMessageContent::SetBody(TkezAMQPFramePayloadType_ContentBody* aBody) {
    if (!aBody) return;
    TkezAMQPFramePayloadType_ContentBody& own = Body();
    // DataSize grows even when aBody has no stream.
    own.SetDataSize(own.DataSize() + aBody->DataSize());
    if (!aBody->HasData()) return;
    TStream& from = aBody->Data();
    TStream& to = own.Data();
    // Seeking to the end makes each body append after the previous ones.
    to.Seek(0, soEnd);
    if (auto* memory = dynamic_cast<TMemoryStream*>(&from)) {
        const int64_t position = memory->Position();
        if (position < memory->Size()) to.WriteBuffer(memory->Memory() + position, memory->Size() - position);
        // The source is left at its end, as if read.
        memory->Seek(0, soEnd);
        return;
    }
    to.CopyFrom(from, from.Size() - from.Position());
}

void TkezAMQPMessageContent::TakeBody(TkezAMQPFramePayloadType_ContentBody& aBody) {
    // A body is empty when it is missing, or has neither a stream nor a size. whole means aBody's
    // stream is still at position 0.
    const bool empty = !FBody || (!FBody->HasData() && FBody->DataSize() == 0);
    const uint64_t announced = FHeader ? FHeader->BodySize() : 0;
    const bool whole = aBody.HasData() && aBody.Data().Position() == 0;
    if (empty && whole) {
        // For example, with 300000 octets announced and a first frame of 131064, the size is
        // smaller: an empty TSegmentedStream is adopted, and the next branch appends this frame. A
        // size at or above the announced size moves aBody's owned stream in; a borrowed stream
        // yields null and is copied instead.
        const int64_t size = aBody.DataSize();
        // A body in one frame keeps that frame's octets; one of several frames keeps each frame's octets as
        // they came, joined without a copy.
        if (static_cast<uint64_t>(size) < announced)
            Body().AdoptData(std::make_unique<TSegmentedStream>(), 0);
        else if (std::unique_ptr<TStream> stream = aBody.ReleaseData()) {
            Body().AdoptData(std::move(stream), size);
            return;
        }
    }
    if (whole && FBody && FBody->HasData()) {
        // Later frames add their memory buffer as a new segment, and the size is added by hand.
        if (auto* segments = dynamic_cast<TSegmentedStream*>(&FBody->Data())) {
            const int64_t size = aBody.DataSize();
            if (std::unique_ptr<TStream> stream = aBody.ReleaseData()) {
                if (auto* memory = dynamic_cast<TMemoryStream*>(stream.get())) {
                    segments->Append(memory->Release());
                    FBody->SetDataSize(FBody->DataSize() + size);
                    return;
                }
                // A stream that is not a memory stream is handed back, so SetBody can copy it.
                aBody.AdoptData(std::move(stream), size);
            }
        }
    }
    SetBody(&aBody);
}

void TkezAMQPMessageContent::DoClear() {
    // Resets all three, so the next Header or Body call makes an empty one.
    FPayload.reset();
    FHeader.reset();
    FBody.reset();
}

} // namespace kez
