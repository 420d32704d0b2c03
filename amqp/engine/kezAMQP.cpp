#include "kezAMQP.h"

#include "kezAMQP_WireBuffer.h"
#include "kezBase_Format.h"
#include "kezBase_ReadCycle.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <typeinfo>

namespace kez {

TkezAMQP::TkezAMQP() = default;

TkezAMQP::~TkezAMQP() { ShutdownChannels(); }

void TkezAMQP::ShutdownChannels() {
    if (FChannels) FChannels->Shutdown();
}

TkezAMQPChannelThreads& TkezAMQP::Channels() {
    // Created on first use by the receiving thread or an application thread, whichever comes first.
    std::call_once(FChannelsCreated, [this] {
        auto channels = std::make_unique<TkezAMQPChannelThreads>();
        channels->OnException = [this](TObject* aSender, const std::exception& E) {
            OnChannelThreadExceptionEvent(aSender, E);
        };
        // A worker holds the engine while it handles a frame; null once the engine is going.
        channels->SetOwnerGuard([this]() -> std::shared_ptr<void> { return weak_from_this().lock(); });
        channels->SetFramePool(FFramePool);
        channels->SetWorkerCount([this] { return FAMQPOptions.ChannelWorkers(); });
        FChannels = std::move(channels);
    });
    return *FChannels;
}

TkezAMQPNegotiatedValues& TkezAMQP::AMQPNegotiatedValues() {
    if (!FNegotiatedDerived.load(std::memory_order_acquire)) {
        std::lock_guard guard(FNegotiatedLock);
        if (!FNegotiatedDerived.load(std::memory_order_relaxed)) {
            FAMQPNegotiatedValues.SetHeartBeat(
                FHeartBeat.Enabled() ? static_cast<uint16_t>(FHeartBeat.Interval()) : 0);
            FAMQPNegotiatedValues.SetMaxChannels(FAMQPOptions.MaxChannels());
            FAMQPNegotiatedValues.SetMaxFrameSize(FAMQPOptions.MaxFrameSize());
            FAMQPNegotiatedValues.SetLocale(FAMQPOptions.Locale());
            FNegotiatedDerived.store(true, std::memory_order_release);
        }
    }
    return FAMQPNegotiatedValues;
}

int32_t TkezAMQP::MaxFrameSizeInForce() {
    return static_cast<int32_t>(std::min<uint32_t>(AMQPNegotiatedValues().MaxFrameSize(), INT32_MAX));
}

TkezAMQPFramePayload_Method_ConnectionClose TkezAMQP::ConnectionClose() const {
    std::lock_guard guard(FConnectionCloseLock);
    return FConnectionClose;
}

void TkezAMQP::SetConnectionClose(uint16_t aReplyCode, const std::string& aReplyText,
                                  TkezAMQPClass aFailClassId, TkezAMQPMethod aFailMethodId) {
    std::lock_guard guard(FConnectionCloseLock);
    FConnectionClose.SetReplyCode(aReplyCode);
    FConnectionClose.SetReplyText(aReplyText);
    FConnectionClose.SetFailClassId(aFailClassId);
    FConnectionClose.SetFailMethodId(aFailMethodId);
}

void TkezAMQP::DoClear() {
    SetConnectionClose(0, {}, amqpClassNone, amqpMethodNone);
    FNegotiatedDerived.store(false, std::memory_order_release);
}

// --- receiving ---

void TkezAMQP::Read(TStream& aData) {
    if (auto* memory = dynamic_cast<TMemoryStream*>(&aData)) {
        const int64_t position = std::min(memory->Position(), memory->Size());
        DoReadBytes(TBytesView(memory->Memory() + position, static_cast<size_t>(memory->Size() - position)));
        memory->Seek(0, soEnd);
        return;
    }
    TBytes bytes(static_cast<size_t>(std::max<int64_t>(aData.Size() - aData.Position(), 0)));
    bytes.resize(static_cast<size_t>(aData.Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
    DoReadBytes(bytes);
}

void TkezAMQP::CheckMessageSize(const TkezAMQPFrame& aFrame) {
    const uint64_t limit = FAMQPOptions.MaxMessageSize();
    const TBytes& payload = aFrame.Payload().Payload();
    // Class, weight, then the body size.
    if (limit == 0 || payload.size() < 12) return;
    const uint64_t size = wire::LoadBE64(payload.data() + 4);
    if (size <= limit) return;
    FStreamRefused = true;
    RaiseAMQPException(311, Format("the broker announced a message of %s octets on channel %s, more than the "
                                   "%s octets MaxMessageSize allows.",
                                   {std::to_string(size), std::to_string(aFrame.Header().Channel()),
                                    std::to_string(limit)}));
}

void TkezAMQP::DoReadBytes(TBytesView aBytes) {
    if (OnAMQPTrace) OnAMQPTrace(this, false, aBytes);
    // A body the application refused to take is not kept in part either.
    if (FStreamRefused) return;
    // Frames are read straight from the block. A frame cut by the block's end gathers its payload in its own
    // buffer as the following blocks bring it; only a header cut in two is set aside.
    TBytesView rest = aBytes;
    size_t offset = 0;
    // Consecutive frames of one channel go to its worker together.
    TkezAMQPFrames& run = FRun;
    const auto flush = [&] {
        Channels().AddFrames(run, FWakeDue.get());
        run.clear();
    };
    const auto addToRun = [&](std::unique_ptr<TkezAMQPFrame> aFrame) {
        if (OnAMQPFrameTrace) TraceReadFrame(*aFrame);
        if (aFrame->Header().Type() == amqpFrameHeader) CheckMessageSize(*aFrame);
        if (!run.empty() && run.front()->Header().Channel() != aFrame->Header().Channel()) flush();
        run.push_back(std::move(aFrame));
    };
    try {
        const int32_t maxSize = MaxFrameSizeInForce();
        const auto newFrame = [&] {
            if (FFrameStock.empty()) FFramePool->TakeAll(FFrameStock);
            std::unique_ptr<TkezAMQPFrame> frame;
            if (FFrameStock.empty()) {
                frame = std::make_unique<TkezAMQPFrame>();
                frame->OnReadFrame = [this](TObject* aSender) { OnReadFrameEvent(aSender); };
            } else {
                frame = std::move(FFrameStock.back());
                FFrameStock.pop_back();
            }
            frame->SetMaxSize(maxSize);
            return frame;
        };
        // The header is checked as soon as it is whole, before more octets are gathered for its frame.
        const auto beginPending = [&](TBytesView aHeader) {
            FPending = newFrame();
            FPending->BeginRead(aHeader);
        };
        constexpr size_t headerSize = AMQPFrameHeaderSize;
        if (!FHeaderPart.empty()) {
            const size_t take = std::min(headerSize - FHeaderPart.size(), rest.size());
            FHeaderPart.insert(FHeaderPart.end(), rest.begin(),
                               rest.begin() + static_cast<std::ptrdiff_t>(take));
            rest = rest.subspan(take);
            if (FHeaderPart.size() < headerSize) return;
            beginPending(FHeaderPart);
            FHeaderPart.clear();
        }
        for (;;) {
            if (FPending) {
                size_t taken = 0;
                const bool whole = FPending->ContinueRead(rest.subspan(offset), taken);
                offset += taken;
                if (!whole) break;
                addToRun(std::move(FPending));
            }
            while (rest.size() - offset >= static_cast<size_t>(AMQPFrameOverhead)) {
                auto frame = newFrame();
                // Offsets stay within one block; a block beyond 2 GiB is cut into views the frame reader can
                // address.
                const size_t window = std::min<size_t>(rest.size() - offset, INT32_MAX);
                const int32_t consumed = frame->Read(rest.subspan(offset, window), 0);
                if (consumed == 0) {
                    FFrameStock.push_back(std::move(frame));
                    break;
                }
                offset += static_cast<size_t>(consumed);
                addToRun(std::move(frame));
            }
            const TBytesView tail = rest.subspan(offset);
            if (tail.size() < headerSize) {
                FHeaderPart.assign(tail.begin(), tail.end());
                break;
            }
            beginPending(tail);
            offset += headerSize;
        }
        flush();
        FWakeDue->BlockRead(FAMQPOptions.HandleOnReader());
    } catch (const std::exception& e) {
        // Frames read before the failing one are delivered as they would have been one by one.
        try {
            flush();
        } catch (...) {}
        FWakeDue->WakeAll();
        // The rest of the block is dropped with the frame that failed.
        if (OnAMQPFrameTrace) TraceUnframedOctets(rest.subspan(std::min(offset, rest.size())), e.what());
        FHeaderPart.clear();
        FPending.reset();
        DoException(e);
    }
}

void TkezAMQP::DoException(const std::exception& E) {
    try {
        OnAMQPException.Fire(this, E);
    } catch (...) {
        // A failing exception handler has nothing left to report to.
    }
    if (!Connected() || typeid(E) != typeid(TkezAMQPException)) return;
    const auto& amqp = static_cast<const TkezAMQPException&>(E);
    try {
        Close(static_cast<uint16_t>(amqp.Code()), amqp.what(), amqpClassNone, amqpMethodNone);
    } catch (const std::exception& closeError) {
        try {
            OnAMQPException.Fire(this, closeError);
        } catch (...) {}
    }
}

void TkezAMQP::OnChannelThreadExceptionEvent(TObject* /*Sender*/, const std::exception& E) {
    try {
        OnAMQPException.Fire(this, E);
    } catch (...) {}
}

TkezAMQP::TEntryPtr TkezAMQP::ReplyEntry(const TkezAMQPFrame& aFrame) {
    // Replies are handled on their channel's worker, and a worker serves one entry all its life: the entry it
    // found before is the answer again, without the table's lock, until the channel ends.
    thread_local std::weak_ptr<TkezAMQPChannelThreadItem> cached;
    thread_local const TkezAMQPChannelThreads* cachedTable = nullptr;
    const uint16_t number = aFrame.Header().Channel();
    if (cachedTable == &Channels())
        if (TEntryPtr entry = cached.lock(); entry && entry->Number() == number && !entry->Ended())
            return entry;
    TEntryPtr entry = Channels().GetChannel(number);
    cached = entry;
    cachedTable = &Channels();
    return entry;
}

void TkezAMQP::OnReadFrameEvent(TObject* Sender) {
    auto& frame = *static_cast<TkezAMQPFrame*>(Sender);
    // A reply takes the oldest request it answers before anything handles it, and ends that request once
    // it has been handled however the handling went (a handler that marks it handled, or raises, included).
    struct TAnswer {
        TkezAMQPFrame& Frame;
        TEntryPtr Entry;
        ~TAnswer() {
            if (Entry) Entry->EndAnswer(Frame);
        }
    } answer{frame, nullptr};
    if (frame.Header().Type() == amqpFrameMethod && IsAMQPReply(frame.Payload_Method().MethodId()))
        if ((answer.Entry = ReplyEntry(frame))) answer.Entry->BeginAnswer(frame.Payload_Method().MethodId());
    if (OnAMQPBeforeReadFrame) {
        bool handled = false;
        OnAMQPBeforeReadFrame(this, frame, handled);
        if (handled) return;
    }
    if (Channels().AnyAbandoned() && FromAbandonedChannel(frame)) return;
    switch (frame.Header().Type()) {
    case amqpFrameMethod: DoReadFrameMethod(frame, frame.Payload_Method()); break;
    case amqpFrameHeader: DoReadFrameContentHeader(frame, frame.Payload_ContentHeader()); break;
    case amqpFrameBody: DoReadFrameContentBody(frame, frame.Payload_ContentBody()); break;
    case amqpFrameHeartBeat:
        if (!HeartBeat().Enabled()) break;
        DoReadFrameHeartBeat(frame);
        OnAMQPHeartBeat.Fire(this);
        break;
    case amqpFrameNone: break;
    }
}

bool TkezAMQP::FromAbandonedChannel(TkezAMQPFrame& aFrame) {
    if (aFrame.Header().Channel() == 0) return false;
    const TEntryPtr entry = Channels().GetChannel(aFrame.Header().Channel());
    if (!entry || !entry->Abandoned()) return false;
    // Only the close goes on: what else the broker still sends there, the application no longer expects.
    if (aFrame.Header().Type() != amqpFrameMethod) return true;
    const TkezAMQPMethod method = aFrame.Payload_Method().MethodId();
    return method != amqpChannClose && method != amqpChannCloseOk;
}

void TkezAMQP::DoReadFrameHeartBeat(TkezAMQPFrame& aFrame) {
    if (aFrame.Header().Size() > 0) RaiseAMQPException(501);
}

void TkezAMQP::DoReadFrameMethod(TkezAMQPFrame& aFrame, TkezAMQPFramePayloadType_Method& aMethod) {
    TkezAMQPFramePayload_Method* arguments = aMethod.Payload();
    if (!arguments) return; // a method this client does not know
    // Each received method has its own argument class, so the casts follow from the method id.
    switch (aMethod.MethodId()) {
#define KEZ_AMQP_DISPATCH(Method, Class, WireId, Name, Arguments, Receiver)                                  \
    KEZ_AMQP_IF_ENGINE(Receiver, KEZ_AMQP_DISPATCH_CASE(Method, Arguments))
        KEZ_AMQP_METHODS(KEZ_AMQP_DISPATCH)
#undef KEZ_AMQP_DISPATCH
    default: break;
    }
}

// --- sending ---

void TkezAMQP::DoWriteBytes(const TBytes& aBytes) {
    if (OnAMQPTrace) OnAMQPTrace(this, true, aBytes);
    if (OnAMQPFrameTrace) TraceWrittenFrames(aBytes);
    OnAMQPWriteBytes.Fire(this, aBytes);
}

void TkezAMQP::DoWritePieces(TBytesPieces aPieces) {
    if (OnAMQPWritePieces) {
        if (OnAMQPTrace)
            for (const TBytesView piece : aPieces)
                OnAMQPTrace(this, true, piece);
        // A piece may end inside a frame; joined, the block is whole frames again.
        if (OnAMQPFrameTrace) TraceWrittenFrames(JoinPieces(aPieces));
        OnAMQPWritePieces(this, aPieces);
        return;
    }
    DoWriteBytes(JoinPieces(aPieces));
}

void TkezAMQP::RaiseFrameTrace(bool aSent, TkezAMQPFrame& aFrame) {
    std::string error;
    if (aFrame.Header().Type() == amqpFrameMethod) aFrame.Payload_Method().SetEveryMethod(true);
    try {
        aFrame.DoReadPayload();
    } catch (const std::exception& e) {
        error = e.what();
    }
    OnAMQPFrameTrace(this, aSent, aFrame, error);
}

void TkezAMQP::TraceReadFrame(const TkezAMQPFrame& aFrame) {
    TkezAMQPFrame traced;
    traced.Header().SetType(aFrame.Header().Type());
    traced.Header().SetChannel(aFrame.Header().Channel());
    traced.Header().SetSize(aFrame.Header().Size());
    traced.Payload().Start(aFrame.Payload().Payload().size());
    traced.Payload().Append(aFrame.Payload().Payload());
    RaiseFrameTrace(false, traced);
}

void TkezAMQP::TraceUnframedOctets(TBytesView aOctets, std::string_view aWhy) {
    TkezAMQPFrame unframed;
    unframed.Payload().Start(aOctets.size());
    unframed.Payload().Append(aOctets);
    OnAMQPFrameTrace(this, false, unframed, aWhy);
}

void TkezAMQP::TraceWrittenFrames(TBytesView aBytes) {
    static constexpr uint8_t ProtocolHeader[] = {'A', 'M', 'Q', 'P'};
    if (aBytes.size() == 8 &&
        std::equal(std::begin(ProtocolHeader), std::end(ProtocolHeader), aBytes.begin())) {
        TkezAMQPFrame header;
        header.Payload().Start(aBytes.size());
        header.Payload().Append(aBytes);
        OnAMQPFrameTrace(this, true, header, std::string_view());
        return;
    }
    int32_t offset = 0;
    try {
        while (static_cast<size_t>(offset) < aBytes.size()) {
            TkezAMQPFrame frame;
            const int32_t consumed = frame.Read(aBytes, offset);
            if (consumed == 0) return;
            offset += consumed;
            RaiseFrameTrace(true, frame);
        }
    } catch (const TkezAMQPException&) {
        // The engine writes whole frames; what it could not cut is left to the octet trace.
    }
}

thread_local TkezAMQPRequestPtr* TkezAMQP::FWrittenRequest = nullptr;

void TkezAMQP::WriteMethodFrame(uint16_t aChannel, std::unique_ptr<TkezAMQPFramePayload_Method> aArguments) {
    TkezAMQPFrame frame;
    frame.Header().SetType(amqpFrameMethod);
    frame.Header().SetChannel(aChannel);
    if (OnAMQPMethodWritten) OnAMQPMethodWritten(this, aChannel, *aArguments);
    frame.Payload_Method().SetPayload(std::move(aArguments));
    DoWriteBytes(frame.Write());
}

TkezAMQPRequestPtr TkezAMQP::WriteMethod(uint16_t aChannel,
                                         std::unique_ptr<TkezAMQPFramePayload_Method> aArguments) {
    const TkezAMQPMethods replies = AMQPRepliesTo(*aArguments);
    const TEntryPtr entry = replies.Empty() ? nullptr : Channels().GetChannel(aChannel);
    if (!entry) {
        WriteMethodFrame(aChannel, std::move(aArguments));
        return nullptr;
    }
    // Queued and written in one step for the channel, so that replies pair with requests in wire order
    // however many threads write on it. A select or a close that holds the order already writes under it.
    std::optional<TkezAMQPConfirms::TPublishOrder> order;
    if (!entry->Confirms().OrderHeldHere()) order.emplace(entry->Confirms());
    if (OnAMQPMethodWritten) OnAMQPMethodWritten(this, aChannel, *aArguments);
    TkezAMQPFrame frame;
    frame.Header().SetType(amqpFrameMethod);
    frame.Header().SetChannel(aChannel);
    frame.Payload_Method().SetPayload(std::move(aArguments));
    const TBytes bytes = frame.Write();
    // Queued before it goes out: the reply may come before the write returns.
    auto request = std::make_shared<TkezAMQPRequest>(frame.Payload_Method().ReleasePayload(), replies);
    entry->Requests().Push(request);
    if (FWrittenRequest) *FWrittenRequest = request;
    DoWriteBytes(bytes);
    return request;
}

void TkezAMQP::Ping() {
    TkezAMQPFrame frame;
    frame.Header().SetType(amqpFrameHeartBeat);
    DoWriteBytes(frame.Write());
}

// --- synchronous requests ---

TkezAMQP::TEntryPtr TkezAMQP::DoGetChannel(const std::string& aChannel) {
    if (auto entry = Channels().GetChannel(aChannel)) return entry;
    throw std::runtime_error(Format("Channel: %s not exists.", {aChannel}));
}

TkezAMQPRequestPtr TkezAMQP::Request(const std::string& aChannel,
                                     std::unique_ptr<TkezAMQPFramePayload_Method> aMethod) {
    return WriteMethod(DoGetChannel(aChannel)->Number(), std::move(aMethod));
}

bool TkezAMQP::Await(const TkezAMQPRequestPtr& aRequest, int32_t aTimeout, TkezAMQPMethods aFailSet) {
    if (aTimeout <= 0) return false;
    const TkezClockPoint deadline = TkezClock::now() + std::chrono::milliseconds(aTimeout);
    // A request the broker does not answer: nothing ends the wait but the time-out.
    const TkezAMQPRequestPtr request =
        aRequest ? aRequest : std::make_shared<TkezAMQPRequest>(nullptr, TkezAMQPMethods{});
    // A handler run where its frames were read lets reading go on elsewhere: the reply has to be read.
    TkezReadCycle::HandOverCurrent();
    if (!request->WaitUntil(deadline, FConnected)) return false;
    return request->Answered() && !aFailSet.Contains(request->Reply());
}

// --- connection close ---

void TkezAMQP::Close(uint16_t aReplyCode, const std::string& aReplyText, TkezAMQPClass aFailClassId,
                     TkezAMQPMethod aFailMethodId) {
    SetConnectionClose(aReplyCode, aReplyText, aFailClassId, aFailMethodId);
    WriteMethod<TkezAMQPFramePayload_Method_ConnectionClose>(0, [&](auto& aClose) {
        aClose.SetReplyCode(aReplyCode);
        aClose.SetReplyText(aReplyText);
        aClose.SetFailClassId(aFailClassId);
        aClose.SetFailMethodId(aFailMethodId);
    });
}

bool TkezAMQP::CloseEx(uint16_t aReplyCode, const std::string& aReplyText, TkezAMQPClass aFailClassId,
                       TkezAMQPMethod aFailMethodId, int32_t aTimeout) {
    // Channel 0's entry is the unnamed one that the first received frame created.
    if (!Channels().GetChannel(uint16_t{0}))
        throw std::runtime_error(Format("Channel: %s not exists.", {""}));
    return Await(RequestWrittenBy([&] { Close(aReplyCode, aReplyText, aFailClassId, aFailMethodId); }),
                 aTimeout);
}

void TkezAMQP::DoConnectionClose(TkezAMQPFrame& /*aFrame*/,
                                 TkezAMQPFramePayload_Method_ConnectionClose& aClose) {
    WriteMethod<TkezAMQPFramePayload_Method_ConnectionCloseOk>(0, [](auto&) {});
    SetConnectionClose(aClose.ReplyCode(), aClose.ReplyText(), aClose.FailClassId(), aClose.FailMethodId());
    OnAMQPDisconnect.Fire(this, ConnectionClose(), false);
}

void TkezAMQP::DoConnectionCloseOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_ConnectionCloseOk&) {
    // A waiting CloseEx has its answer now: the handler below may well take the connection down.
    if (const TEntryPtr entry = ReplyEntry(aFrame)) entry->EndAnswer(aFrame);
    OnAMQPDisconnect.Fire(this, ConnectionClose(), true);
}

// --- channel flow and close ---

void TkezAMQP::CloseChannel(const std::string& aChannel, uint16_t aReplyCode, const std::string& aReplyText,
                            TkezAMQPClass aFailClassId, TkezAMQPMethod aFailMethodId) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    WriteMethod<TkezAMQPFramePayload_Method_ChannelClose>(entry->Number(), [&](auto& aClose) {
        aClose.SetReplyCode(aReplyCode);
        aClose.SetReplyText(aReplyText);
        aClose.SetFailClassId(aFailClassId);
        aClose.SetFailMethodId(aFailMethodId);
    });
}

bool TkezAMQP::CloseChannelEx(const std::string& aChannel, uint16_t aReplyCode, const std::string& aReplyText,
                              TkezAMQPClass aFailClassId, TkezAMQPMethod aFailMethodId, int32_t aTimeout) {
    return Synchronous(aTimeout,
                       [&] { CloseChannel(aChannel, aReplyCode, aReplyText, aFailClassId, aFailMethodId); });
}

void TkezAMQP::EnableChannel(const std::string& aChannel) {
    WriteMethod<TkezAMQPFramePayload_Method_ChannelFlow>(DoGetChannel(aChannel)->Number(),
                                                         [](auto& aFlow) { aFlow.SetActive(true); });
}

bool TkezAMQP::EnableChannelEx(const std::string& aChannel, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { EnableChannel(aChannel); });
}

void TkezAMQP::DisableChannel(const std::string& aChannel) {
    WriteMethod<TkezAMQPFramePayload_Method_ChannelFlow>(DoGetChannel(aChannel)->Number(),
                                                         [](auto& aFlow) { aFlow.SetActive(false); });
}

bool TkezAMQP::DisableChannelEx(const std::string& aChannel, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { DisableChannel(aChannel); });
}

void TkezAMQP::DoChannelFlow(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_ChannelFlow& aFlow) {
    const bool active = aFlow.Active();
    WriteMethod<TkezAMQPFramePayload_Method_ChannelFlowOk>(aFrame.Header().Channel(),
                                                           [&](auto& aFlowOk) { aFlowOk.SetActive(active); });
    if (const TEntryPtr entry = Channels().GetChannel(aFrame.Header().Channel())) {
        entry->SetFlow(active);
        OnAMQPChannelFlow.Fire(this, entry->Channel(), active, false);
    }
}

void TkezAMQP::DoChannelFlowOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_ChannelFlowOk& aFlowOk) {
    if (const TEntryPtr entry = Channels().GetChannel(aFrame.Header().Channel())) {
        entry->SetFlow(aFlowOk.Active());
        OnAMQPChannelFlow.Fire(this, entry->Channel(), aFlowOk.Active(), true);
    }
}

void TkezAMQP::DoChannelClose(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_ChannelClose& aClose) {
    WriteMethod<TkezAMQPFramePayload_Method_ChannelCloseOk>(aFrame.Header().Channel(), [](auto&) {});
    if (const TEntryPtr entry = Channels().GetChannel(aFrame.Header().Channel())) {
        entry->SetChannelClose(aClose);
        entry->SetMethodId(amqpChannClose);
        if (entry->Abandoned()) {
            // The broker's close crossed ours, which it will not answer now: the channel is over.
            entry->Requests().Abandon(amqpChannClose);
            entry->Terminate();
            return;
        }
        // The requests on this channel get no reply now; their waiters must not sit out their time-outs. A
        // close of our own crossing the broker's still gets its CloseOk.
        entry->Requests().Abandon(amqpChannClose, {amqpChannCloseOk});
        OnAMQPChannelClose.Fire(this, entry->Channel(), aClose, false);
    }
}

void TkezAMQP::DoChannelCloseOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_ChannelCloseOk&) {
    const TEntryPtr entry = Channels().GetChannel(aFrame.Header().Channel());
    if (!entry) return;
    entry->SetMethodId(amqpChannCloseOk);
    if (!entry->Abandoned()) OnAMQPChannelClose.Fire(this, entry->Channel(), entry->ChannelClose(), true);
    // A waiting CloseChannelEx has its answer before the entry leaves the table; whatever was written after
    // the close gets none.
    entry->EndAnswer(aFrame);
    entry->Requests().Abandon(amqpChannCloseOk);
    entry->Terminate();
}

} // namespace kez
