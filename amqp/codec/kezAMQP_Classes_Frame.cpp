/*
 * Makes method argument objects from a method id, reads and writes method payloads, and frames
 * payloads as header, payload and frame-end octet. A frame is read either whole from a buffer with
 * Read, or piece by piece with BeginRead and then ContinueRead until it returns true.
 * DoReadPayload then hands the payload octets to a per-type payload object made on first use, each
 * wired to call DoReadFrame. WriteTo reserves the header, writes the payload and then fills in the
 * type, channel and size.
 */
#include "kezAMQP_Classes_Frame.h"

#include "kezAMQP_Classes_Connection.h"
#include "kezAMQP_Classes_Queue.h"
#include "kezAMQP_WireBuffer.h"

#include <algorithm>
#include <string>

namespace kez {

// --- the method payload kind and its argument factory ---

std::unique_ptr<TkezAMQPFramePayload_Method> CreateReceivedMethodArguments(TkezAMQPMethod aMethod) {
    // The cases come from the KEZ_AMQP_METHODS list; one appears only for entries that
    // KEZ_AMQP_IF_RECEIVED keeps for their Receiver, and any other method yields null.
    switch (aMethod) {
#define KEZ_AMQP_CREATE(Method, Class, WireId, Name, Arguments, Receiver)                                    \
    KEZ_AMQP_IF_RECEIVED(Receiver, case Method                                                               \
                         : return std::make_unique<TkezAMQPFramePayload_Method_##Arguments>();)
        KEZ_AMQP_METHODS(KEZ_AMQP_CREATE)
#undef KEZ_AMQP_CREATE
    default: return nullptr;
    }
}

// The same as above, filtered by KEZ_AMQP_IF_ARGUMENTS. DoRead uses it when FEveryMethod is set.
std::unique_ptr<TkezAMQPFramePayload_Method> CreateMethodArguments(TkezAMQPMethod aMethod) {
    switch (aMethod) {
#define KEZ_AMQP_CREATE(Method, Class, WireId, Name, Arguments, Receiver)                                    \
    KEZ_AMQP_IF_ARGUMENTS(Receiver, case Method                                                              \
                          : return std::make_unique<TkezAMQPFramePayload_Method_##Arguments>();)
        KEZ_AMQP_METHODS(KEZ_AMQP_CREATE)
#undef KEZ_AMQP_CREATE
    default: return nullptr;
    }
}

// The ids follow the new payload so the method ids written match it. A null payload keeps the
// previous ids.
void TkezAMQPFramePayloadType_Method::SetPayload(std::unique_ptr<TkezAMQPFramePayload_Method> aPayload) {
    FPayload = std::move(aPayload);
    if (FPayload) {
        FClassId = FPayload->ClassId();
        FMethodId = FPayload->MethodId();
    }
}

void TkezAMQPFramePayloadType_Method::DoRead(TBytesView aBytes) {
    int32_t pos = 0;
    FClassId = GetAMQPClass(ReadShort(aBytes, pos));
    const uint16_t methodId = ReadShort(aBytes, pos);
    // An unknown class leaves FMethodId as it was, but method lookup then uses amqpMethodNone, so
    // no argument object is made.
    if (FClassId != amqpClassNone) FMethodId = GetAMQPMethod(FClassId, methodId);
    // A method this client does not receive (Basic.Ack or Basic.Cancel from the broker, an unknown class)
    // keeps its ids and gets no argument object; the dispatcher ignores it.
    const TkezAMQPMethod method = FClassId == amqpClassNone ? amqpMethodNone : FMethodId;
    FPayload = FEveryMethod ? CreateMethodArguments(method) : CreateReceivedMethodArguments(method);
    if (FPayload) FPayload->Read(aBytes);
}

void TkezAMQPFramePayloadType_Method::DoWrite(TBytes& aOut) {
    WriteShort(GetAMQPClassId(FClassId), aOut);
    // The method id is written only for a known class, mirroring DoRead.
    if (FClassId != amqpClassNone) WriteShort(GetAMQPMethodId(FMethodId), aOut);
    if (FPayload) FPayload->WriteTo(aOut);
}

// --- header and raw payload ---

void TkezAMQPHeader::Read(TBytesView aBytes, int32_t aOffset) {
    int32_t pos = aOffset;
    FType = GetAMQPFrameType(ReadOctet(aBytes, pos));
    FChannel = ReadShort(aBytes, pos);
    // The cast to int32_t turns a size above INT32_MAX negative, and DoCheckFrame then rejects it
    // through Size() < 0.
    FSize = static_cast<int32_t>(ReadLong(aBytes, pos));
}

void TkezAMQPHeader::Clear() noexcept {
    FType = amqpFrameNone;
    FChannel = 0;
    FSize = 0;
}

void TkezAMQPPayload::Read(TBytesView aBytes, int32_t aSize, int32_t aOffset) {
    // A zero or negative size leaves the previous payload bytes untouched.
    if (aSize <= 0) return;
    int32_t pos = aOffset;
    const uint8_t* p = wire::Take(aBytes, pos, static_cast<size_t>(aSize));
    FPayload.assign(p, p + aSize);
}

// --- the frame ---

template <typename T>
T& TkezAMQPFrame::Kind(std::unique_ptr<T>& aKind) {
    // Each payload kind is created on first use, and its read callback is hooked to DoReadFrame so
    // reading any kind notifies the frame.
    if (!aKind) {
        aKind = std::make_unique<T>();
        aKind->OnReadFramePayload = [this](TObject*) { DoReadFrame(); };
    }
    return *aKind;
}

TkezAMQPFramePayloadType_Method& TkezAMQPFrame::Payload_Method() { return Kind(FPayload_Method); }
TkezAMQPFramePayloadType_ContentHeader& TkezAMQPFrame::Payload_ContentHeader() {
    return Kind(FPayload_ContentHeader);
}
TkezAMQPFramePayloadType_ContentBody& TkezAMQPFrame::Payload_ContentBody() {
    return Kind(FPayload_ContentBody);
}
TkezAMQPFramePayloadType_HeartBeat& TkezAMQPFrame::Payload_HeartBeat() { return Kind(FPayload_HeartBeat); }

void TkezAMQPFrame::SetPayload_Method(std::unique_ptr<TkezAMQPFramePayloadType_Method> aValue) noexcept {
    FPayload_Method = std::move(aValue);
}
void TkezAMQPFrame::SetPayload_ContentHeader(
    std::unique_ptr<TkezAMQPFramePayloadType_ContentHeader> aValue) noexcept {
    FPayload_ContentHeader = std::move(aValue);
}
std::unique_ptr<TkezAMQPFramePayloadType_ContentHeader>
TkezAMQPFrame::ReleasePayload_ContentHeader() noexcept {
    // The released header's callback is cleared so it can no longer call into this frame.
    if (FPayload_ContentHeader) FPayload_ContentHeader->OnReadFramePayload = nullptr;
    return std::move(FPayload_ContentHeader);
}
void TkezAMQPFrame::SetPayload_ContentBody(
    std::unique_ptr<TkezAMQPFramePayloadType_ContentBody> aValue) noexcept {
    FPayload_ContentBody = std::move(aValue);
}
void TkezAMQPFrame::SetPayload_HeartBeat(
    std::unique_ptr<TkezAMQPFramePayloadType_HeartBeat> aValue) noexcept {
    FPayload_HeartBeat = std::move(aValue);
}

void TkezAMQPFrame::DoCheckFrame(TBytesView aBytes, int32_t aOffset) {
    const TkezAMQPFrameType type = FHeader.Type();
    // Nothing after an unknown type can be trusted to frame the stream, hence a frame error.
    if (type == amqpFrameNone)
        RaiseAMQPException(501, "a frame of unknown type " +
                                    std::to_string(aBytes[static_cast<size_t>(aOffset)]) + " arrived");
    // Content header and body frames on channel 0 raise 504.
    if (FHeader.Channel() == 0 && (type == amqpFrameHeader || type == amqpFrameBody)) RaiseAMQPException(504);
    if (FHeader.Channel() != 0 && type == amqpFrameHeartBeat) RaiseAMQPException(501);
    if (FHeader.Size() < 0 || FHeader.Size() > FMaxSize) RaiseAMQPException(501);
    // This is computed in 64 bits so that offset plus header size plus payload size cannot
    // overflow. The end octet is checked only when the buffer already holds it.
    const int64_t endAt = int64_t{aOffset} + AMQPFrameHeaderSize + FHeader.Size();
    if (endAt < static_cast<int64_t>(aBytes.size()) && aBytes[static_cast<size_t>(endAt)] != AMQPFrameEnd)
        RaiseAMQPException(501);
}

// Returns 0 when the buffer does not yet hold the whole header or frame, and otherwise the octets
// consumed, overhead included.
int32_t TkezAMQPFrame::Read(TBytesView aBytes, int32_t aOffset) {
    if (aOffset < 0 || static_cast<size_t>(aOffset) > aBytes.size()) RaiseAMQPException(501);
    const size_t available = aBytes.size() - static_cast<size_t>(aOffset);
    if (available < static_cast<size_t>(AMQPFrameHeaderSize)) return 0;
    FHeader.Read(aBytes, aOffset);
    DoCheckFrame(aBytes, aOffset);
    const int32_t size = FHeader.Size();
    // The first comparison keeps the unsigned subtraction from wrapping.
    if (available < AMQPFrameOverhead || available - AMQPFrameOverhead < static_cast<size_t>(size)) return 0;
    FPayload.Read(aBytes, size, aOffset + AMQPFrameHeaderSize);
    return size + AMQPFrameOverhead;
}

void TkezAMQPFrame::BeginRead(TBytesView aHeader) {
    if (aHeader.size() < static_cast<size_t>(AMQPFrameHeaderSize)) RaiseAMQPException(501);
    aHeader = aHeader.first(AMQPFrameHeaderSize);
    FHeader.Read(aHeader, 0);
    // The view holds only the header, so the end-octet check is skipped here; ContinueRead checks
    // it.
    DoCheckFrame(aHeader, 0);
    // Room for the whole payload at once, but not on a header's word alone for a huge one: it grows with
    // the octets that really come.
    constexpr size_t MaxReservedPayload = 1024 * 1024;
    FPayload.Start(std::min(static_cast<size_t>(FHeader.Size()), MaxReservedPayload));
}

bool TkezAMQPFrame::ContinueRead(TBytesView aBytes, size_t& aTaken) {
    // For example, with a size of 10, 6 octets held and 8 arriving, 4 are taken and octet 4 must
    // be the frame end; aTaken becomes 5 and the call returns true. It returns false whenever the
    // input runs out first.
    const size_t lacking = static_cast<size_t>(FHeader.Size()) - FPayload.Payload().size();
    aTaken = std::min(lacking, aBytes.size());
    FPayload.Append(aBytes.first(aTaken));
    if (aTaken == aBytes.size()) return false;
    if (aBytes[aTaken] != AMQPFrameEnd) RaiseAMQPException(501);
    ++aTaken;
    return true;
}

void TkezAMQPFrame::DoReadPayload() {
    switch (FHeader.Type()) {
    case amqpFrameMethod: Payload_Method().Read(FPayload.Payload()); break;
    case amqpFrameHeader: Payload_ContentHeader().Read(FPayload.Payload()); break;
    // A large body keeps the frame's octets: moving them spares a copy of every large body.
    case amqpFrameBody:
        // Payloads of at most AMQPFrameKeptPayload octets are copied from a view, leaving the
        // frame's buffer in place. Larger ones move their buffer into the body.
        if (FPayload.Payload().size() <= AMQPFrameKeptPayload)
            Payload_ContentBody().Read(TBytesView(FPayload.Payload()));
        else
            Payload_ContentBody().Read(FPayload.Release());
        break;
    case amqpFrameHeartBeat: Payload_HeartBeat().Read(FPayload.Payload()); break;
    case amqpFrameNone: break;
    }
}

void TkezAMQPFrame::WriteTo(TBytes& aOut) {
    const size_t start = aOut.size();
    // Header octets are reserved now, because the payload size is only known after writing.
    aOut.resize(start + AMQPFrameHeaderSize);
    try {
        switch (FHeader.Type()) {
        case amqpFrameMethod: Payload_Method().WriteTo(aOut); break;
        case amqpFrameHeader: Payload_ContentHeader().WriteTo(aOut); break;
        case amqpFrameBody: Payload_ContentBody().WriteTo(aOut); break;
        case amqpFrameHeartBeat:
        case amqpFrameNone: break;
        }
    } catch (...) {
        aOut.resize(start);
        throw;
    }
    // The pointer is taken only after the payload writes, since those may reallocate aOut.
    uint8_t* header = aOut.data() + start;
    header[0] = GetAMQPFrameTypeId(FHeader.Type());
    wire::StoreBE(header + 1, FHeader.Channel());
    // The size is the number of octets actually appended, not the size the header read.
    wire::StoreBE(header + 3, static_cast<uint32_t>(aOut.size() - start - AMQPFrameHeaderSize));
    aOut.push_back(AMQPFrameEnd);
}

TBytes TkezAMQPFrame::Write() {
    TBytes out;
    WriteTo(out);
    return out;
}

// The payload kind objects are dropped too, so later accessors make fresh ones and hook them up
// again.
void TkezAMQPFrame::Clear() noexcept {
    FHeader.Clear();
    FPayload.Clear();
    FPayload_Method.reset();
    FPayload_ContentHeader.reset();
    FPayload_ContentBody.reset();
    FPayload_HeartBeat.reset();
}

} // namespace kez
