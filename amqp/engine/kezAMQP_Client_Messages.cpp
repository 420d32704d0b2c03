// Publishing a message as one block of frames, and assembling received messages from their frames.
#include "kezAMQP_Client.h"
#include "kezAMQP_WireBuffer.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kez {

// --- publishing ---

namespace {

// Publish blocks are built in a buffer that each publishing thread keeps, so that a stream of large messages
// does not allocate and fault in a fresh block for every one. Beyond this size it is given back after use.
constexpr size_t KeptPublishBlock = 4 * 1024 * 1024 + 64 * 1024;
// Bodies from this size on are sent in pieces where the writer takes them.
constexpr size_t GatheredBodySize = 64 * 1024;

// The thread's buffer, or a fresh one when a write handler publishes again from inside a publish.
class TPublishBlock {
public:
    TPublishBlock() : FBlock(FInUse ? FOwn : FKept) { FNested = std::exchange(FInUse, true); }
    ~TPublishBlock() {
        FInUse = FNested;
        FBlock.clear();
        if (FBlock.capacity() > KeptPublishBlock) TBytes().swap(FBlock);
    }
    TBytes& operator*() noexcept { return FBlock; }

private:
    static thread_local TBytes FKept;
    static thread_local bool FInUse;
    TBytes FOwn;
    TBytes& FBlock;
    bool FNested = false;
};
thread_local TBytes TPublishBlock::FKept;
thread_local bool TPublishBlock::FInUse = false;

} // namespace

uint64_t TkezAMQP_Client::PublishBody(const std::string& aChannel, const std::string& aExchange,
                                      const std::string& aRoutingKey, const TkezAMQPBasicProperties* aHeader,
                                      TBytesView aBody, bool aMandatory, bool aImmediate) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    TkezAMQPConfirms& confirms = entry->Confirms();
    if (!confirms.Selected()) {
        WritePublish(entry->Number(), aExchange, aRoutingKey, aHeader, aBody, aMandatory, aImmediate);
        return 0;
    }
    // The broker numbers publishes in the order it reads them. A number stays outstanding even when the
    // write fails: the connection is lost then, and the drop reports it.
    const TkezAMQPConfirms::TPublishOrder order(confirms);
    const uint64_t number = confirms.Add();
    WritePublish(entry->Number(), aExchange, aRoutingKey, aHeader, aBody, aMandatory, aImmediate);
    return number;
}

void TkezAMQP_Client::WritePublish(uint16_t aChannel, const std::string& aExchange,
                                   const std::string& aRoutingKey, const TkezAMQPBasicProperties* aHeader,
                                   TBytesView aBody, bool aMandatory, bool aImmediate) {
    const size_t size = aBody.size();
    // Every body frame but the last fills the negotiated frame size exactly, its 8 octets of framing
    // included.
    const size_t chunk =
        static_cast<size_t>(std::max<int64_t>(int64_t{MaxFrameSizeInForce()} - AMQPFrameOverhead, 1));
    // A large body is sent from the caller's octets where the writer takes pieces: copying it into the
    // block first would cost as much as the send, and hold the line idle meanwhile.
    const bool gather = size >= GatheredBodySize && OnAMQPWritePieces;

    TPublishBlock kept;
    TBytes& block = *kept;
    const size_t frames = size / chunk + 1;
    block.reserve((gather ? 0 : size) + (frames + 2) * static_cast<size_t>(AMQPFrameOverhead) + 512);

    // The method and header frames are written straight into the block: a publish is the one frame pair
    // sent at a rate where building frame objects for it would cost as much as the rest of the publish.
    const auto openFrame = [&] {
        const size_t start = block.size();
        block.resize(start + AMQPFrameHeaderSize);
        return start;
    };
    const auto closeFrame = [&](size_t aStart, TkezAMQPFrameType aType) {
        uint8_t* frame = block.data() + aStart;
        frame[0] = GetAMQPFrameTypeId(aType);
        wire::StoreBE(frame + 1, aChannel);
        wire::StoreBE(frame + 3, static_cast<uint32_t>(block.size() - aStart - AMQPFrameHeaderSize));
        block.push_back(AMQPFrameEnd);
    };
    const size_t method = openFrame();
    WriteShort(GetAMQPClassId(amqpClassBasic), block);
    WriteShort(GetAMQPMethodId(amqpBasicPublish), block);
    WriteShort(0, block); // reserved
    WriteShortString(aExchange, block);
    WriteShortString(aRoutingKey, block);
    WriteOctet(static_cast<uint8_t>((aMandatory ? 1 : 0) | (aImmediate ? 2 : 0)), block);
    closeFrame(method, amqpFrameMethod);
    const size_t header = openFrame();
    WriteShort(GetAMQPClassId(amqpClassBasic), block);
    WriteShort(0, block); // weight
    WriteLongLong(static_cast<uint64_t>(size), block);
    if (aHeader)
        aHeader->WriteTo(block);
    else
        TkezAMQPBasicProperties().WriteTo(block);
    closeFrame(header, amqpFrameHeader);

    const auto slice = [&](size_t aOffset) {
        return aBody.subspan(aOffset, std::min(chunk, size - aOffset));
    };
    const auto writeBodyHeader = [&](size_t aCount) {
        block.push_back(amqpFrameBody);
        WriteShort(aChannel, block);
        WriteLong(static_cast<uint32_t>(aCount), block);
    };
    if (!gather) {
        // Body frames straight from the caller's octets: one copy, into the block.
        for (size_t offset = 0; offset < size; offset += chunk) {
            const TBytesView body = slice(offset);
            writeBodyHeader(body.size());
            block.insert(block.end(), body.begin(), body.end());
            block.push_back(AMQPFrameEnd);
        }
        DoWriteBytes(block);
        return;
    }

    // The framing goes into the block (the end octet of one body frame and the header of the next lie side
    // by side there), the body slices stay where they are; the pieces alternate between the two.
    const size_t lead = block.size();
    for (size_t offset = 0; offset < size; offset += chunk) {
        if (offset > 0) block.push_back(AMQPFrameEnd);
        writeBodyHeader(slice(offset).size());
    }
    block.push_back(AMQPFrameEnd);
    std::vector<TBytesView> pieces;
    pieces.reserve(2 * frames + 1);
    const TBytesView framing(block);
    constexpr auto headerSize = static_cast<size_t>(AMQPFrameHeaderSize);
    pieces.push_back(framing.first(lead + headerSize));
    size_t at = lead + headerSize;
    for (size_t offset = 0; offset < size; offset += chunk) {
        pieces.push_back(slice(offset));
        const size_t step = offset + chunk < size ? 1 + headerSize : 1;
        pieces.push_back(framing.subspan(at, step));
        at += step;
    }
    DoWritePieces(pieces);
}

uint64_t TkezAMQP_Client::PublishMessage(const std::string& aChannel, const std::string& aExchange,
                                         const std::string& aRoutingKey,
                                         const TkezAMQPBasicProperties* aHeader, TStream& aMessage,
                                         bool aMandatory, bool aImmediate) {
    // A memory stream is published from its own octets; any other is read whole first.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&aMessage)) {
        return PublishBody(aChannel, aExchange, aRoutingKey, aHeader,
                           TBytesView(memory->Memory(), static_cast<size_t>(memory->Size())), aMandatory,
                           aImmediate);
    }
    aMessage.SetPosition(0);
    TBytes body(static_cast<size_t>(std::max<int64_t>(aMessage.Size(), 0)));
    body.resize(static_cast<size_t>(
        std::max<int64_t>(aMessage.Read(body.data(), static_cast<int64_t>(body.size())), 0)));
    return PublishBody(aChannel, aExchange, aRoutingKey, aHeader, body, aMandatory, aImmediate);
}

uint64_t TkezAMQP_Client::PublishMessage(const std::string& aChannel, const std::string& aExchange,
                                         const std::string& aRoutingKey,
                                         const TkezAMQPBasicProperties* aHeader, TBytesView aMessage,
                                         bool aMandatory, bool aImmediate) {
    return PublishBody(aChannel, aExchange, aRoutingKey, aHeader, aMessage, aMandatory, aImmediate);
}

uint64_t TkezAMQP_Client::PublishMessage(const std::string& aChannel, const std::string& aExchange,
                                         const std::string& aRoutingKey,
                                         const TkezAMQPBasicProperties* aHeader, const std::string& aMessage,
                                         bool aMandatory, bool aImmediate) {
    return PublishBody(aChannel, aExchange, aRoutingKey, aHeader,
                       TBytesView(reinterpret_cast<const uint8_t*>(aMessage.data()), aMessage.size()),
                       aMandatory, aImmediate);
}

uint64_t TkezAMQP_Client::PublishMessage(const std::string& aChannel, const std::string& aExchange,
                                         const std::string& aRoutingKey, const std::string& aMessage,
                                         bool aMandatory, bool aImmediate) {
    return PublishMessage(aChannel, aExchange, aRoutingKey, nullptr, aMessage, aMandatory, aImmediate);
}

uint64_t TkezAMQP_Client::PublishMessage(const std::string& aChannel, const std::string& aExchange,
                                         const std::string& aRoutingKey, TStream& aMessage, bool aMandatory,
                                         bool aImmediate) {
    return PublishMessage(aChannel, aExchange, aRoutingKey, nullptr, aMessage, aMandatory, aImmediate);
}

// --- receiving ---

void TkezAMQP_Client::StartMessage(TkezAMQPFrame& aFrame, const TkezAMQPFramePayload_Method_Basic& aPayload) {
    if (const TEntryPtr entry = ReplyEntry(aFrame)) {
        TkezAMQPMessageContent& message = entry->MessageContent();
        message.Clear();
        // The frame is done with once handled: its argument object becomes the message's, without a copy.
        TkezAMQPFramePayloadType_Method& method = aFrame.Payload_Method();
        if (method.Payload() == &aPayload) {
            std::unique_ptr<TkezAMQPFramePayload_Method> owned = method.ReleasePayload();
            message.AdoptPayload(std::unique_ptr<TkezAMQPFramePayload_Method_Basic>(
                static_cast<TkezAMQPFramePayload_Method_Basic*>(owned.release())));
        } else {
            message.SetPayload(&aPayload);
        }
    }
}

void TkezAMQP_Client::DoBasicDeliver(TkezAMQPFrame& aFrame,
                                     TkezAMQPFramePayload_Method_BasicDeliver& aPayload) {
    StartMessage(aFrame, aPayload);
}

void TkezAMQP_Client::DoBasicGetOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_BasicGetOk& aPayload) {
    StartMessage(aFrame, aPayload);
}

void TkezAMQP_Client::DoBasicReturn(TkezAMQPFrame& aFrame,
                                    TkezAMQPFramePayload_Method_BasicReturn& aPayload) {
    StartMessage(aFrame, aPayload);
}

void TkezAMQP_Client::DoReadFrameContentHeader(TkezAMQPFrame& aFrame,
                                               TkezAMQPFramePayloadType_ContentHeader& aHeader) {
    const TEntryPtr entry = ReplyEntry(aFrame);
    if (!entry) return;
    TkezAMQPMessageContent& message = entry->MessageContent();
    if (!message.Payload())
        RaiseAMQPException(505, "a content header with no message under way on its channel");
    if (message.HasHeader()) RaiseAMQPException(505, "a second content header for the same message");
    const uint64_t bodySize = aHeader.BodySize();
    // As with the arguments: the frame's header becomes the message's.
    if (&aFrame.Payload_ContentHeader() == &aHeader)
        message.AdoptHeader(aFrame.ReleasePayload_ContentHeader());
    else
        message.SetHeader(&aHeader);
    if (bodySize == 0) DoMessageComplete(*entry);
}

void TkezAMQP_Client::DoReadFrameContentBody(TkezAMQPFrame& aFrame,
                                             TkezAMQPFramePayloadType_ContentBody& aBody) {
    const TEntryPtr entry = ReplyEntry(aFrame);
    if (!entry) return;
    TkezAMQPMessageContent& message = entry->MessageContent();
    // A finished message is cleared, so a body frame after it (even an empty one) finds none under way.
    if (!message.Payload() || !message.HasHeader())
        RaiseAMQPException(505, "a content body frame with no message under way on its channel");
    const uint64_t announced = message.Header().BodySize();
    const auto before = static_cast<uint64_t>(std::max<int64_t>(message.Body().DataSize(), 0));
    const auto size = static_cast<uint64_t>(std::max<int64_t>(aBody.DataSize(), 0));
    if (size > announced - before) {
        // The octets cannot be told apart from the next message's: the message is dropped, said aloud.
        message.Clear();
        RaiseAMQPException(501, "a content body frame brought " + std::to_string(before + size - announced) +
                                    " octets more than the " + std::to_string(announced) +
                                    " its content header announced");
    }
    message.TakeBody(aBody);
    if (before + size == announced) {
        message.Body().Data().SetPosition(0);
        DoMessageComplete(*entry);
    }
}

namespace {

uint64_t ApplicationDeliveryTag(TkezAMQPChannelThreadItem& aEntry, uint64_t aTag) {
    const uint64_t tag = aTag + aEntry.DeliveryTagOffset();
    aEntry.NoteDeliveryTag(tag);
    return tag;
}

} // namespace

void TkezAMQP_Client::DoMessageComplete(TkezAMQPChannelThreadItem& aEntry) {
    TkezAMQPMessageContent& message = aEntry.MessageContent();
    TkezAMQPFramePayload_Method_Basic* payload = message.Payload();
    if (!payload) return;
    // Completed once: whatever the handler does, the message is no longer under way afterwards.
    struct TClearAfter {
        TkezAMQPMessageContent& Message;
        ~TClearAfter() { Message.Clear(); }
    } clearAfter{message};
    switch (payload->MethodId()) {
    case amqpBasicReturn:
        OnAMQPBasicReturn.Fire(this, aEntry.Channel(),
                               static_cast<TkezAMQPFramePayload_Method_BasicReturn&>(*payload), message);
        break;
    case amqpBasicDeliver: {
        auto& deliver = static_cast<TkezAMQPFramePayload_Method_BasicDeliver&>(*payload);
        deliver.SetDeliveryTag(ApplicationDeliveryTag(aEntry, deliver.DeliveryTag()));
        OnAMQPBasicDeliver.Fire(this, aEntry.Channel(), deliver, message);
        break;
    }
    case amqpBasicGetOk: {
        auto& getOk = static_cast<TkezAMQPFramePayload_Method_BasicGetOk&>(*payload);
        getOk.SetDeliveryTag(ApplicationDeliveryTag(aEntry, getOk.DeliveryTag()));
        OnAMQPBasicGetOk.Fire(this, aEntry.Channel(), getOk, message);
        break;
    }
    default: break;
    }
}

} // namespace kez
