// The transport-free core of the AMQP 0-9-1 client. It never touches a socket: Read takes the octets that
// arrived, OnAMQPWriteBytes hands out every block to send. In between it cuts the stream into frames, queues
// each on its channel's worker, and dispatches the parsed frames by type to virtual steps.
//
// Create engines with TkezAMQP_Client::Create: they are shared-owned, and a worker handling a frame holds the
// engine, so releasing it from any thread (even from its own event handler) is safe.
#pragma once

#include "kezAMQP_Channels.h"
#include "kezAMQP_EventList.h"
#include "kezAMQP_Operations.h"
#include "kezAMQP_Options.h"
#include "kezAMQP_WakeList.h"
#include "kezBase_Streams.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace kez {

/// The engine core (see the file's comment); TkezAMQP_Client adds the client side.
class TkezAMQP : public TObject, public std::enable_shared_from_this<TkezAMQP> {
public:
    ~TkezAMQP() override;
    TkezAMQP(const TkezAMQP&) = delete;
    TkezAMQP& operator=(const TkezAMQP&) = delete;

    /// --- received data: one call per received block, blocks in arrival order, from one thread ---
    void Read(TBytesView aBytes) { DoReadBytes(aBytes); }
    /// The octets from the stream's position to its end.
    void Read(TStream& aData);

    /// Writes one heartbeat frame.
    void Ping();
    /// Forgets the connection-close record and the negotiated values; channels and pending octets stay.
    void Clear() { DoClear(); }

    /// --- connection close ---
    void Close(uint16_t aReplyCode, const std::string& aReplyText, TkezAMQPClass aFailClassId,
               TkezAMQPMethod aFailMethodId);
    /// Also waits up to aTimeout ms for Connection.CloseOk.
    bool CloseEx(uint16_t aReplyCode, const std::string& aReplyText, TkezAMQPClass aFailClassId,
                 TkezAMQPMethod aFailMethodId, int32_t aTimeout);

    /// @name Channel operations (opening one is TkezAMQP_Client's)
    /// Declared from kezAMQP_Operations.h: what each one sends, and which event brings the broker's reply, is
    /// on the page @ref operations "AMQP operations".
    ///@{
#define KEZ_AMQP_DECLARE(Result, Name, Parameters, Arguments) Result Name Parameters;
    KEZ_AMQP_CHANNEL_OPERATIONS(KEZ_AMQP_DECLARE)
#undef KEZ_AMQP_DECLARE
    ///@}

    /// --- properties ---
    TkezAMQPChannelThreads& Channels();
    /// Configuration: set before Connect.
    TkezAMQPOptions& AMQPOptions() noexcept { return FAMQPOptions; }
    /// Copies aValue; set before Connect.
    void SetAMQPOptions(const TkezAMQPOptions& aValue) { FAMQPOptions.Assign(aValue); }
    /// The heartbeat options; set before Connect. While disabled, received heartbeats are ignored.
    TkezAMQPHeartBeat& HeartBeat() noexcept { return FHeartBeat; }
    /// Copies aValue; set before Connect.
    void SetHeartBeat(const TkezAMQPHeartBeat& aValue) { FHeartBeat.Assign(aValue); }
    /// The values in force: derived from the options until the handshake sets them, and again after Clear.
    TkezAMQPNegotiatedValues& AMQPNegotiatedValues();
    /// The last connection close sent or received (a copy).
    TkezAMQPFramePayload_Method_ConnectionClose ConnectionClose() const;
    /// Between Connect and Disconnect: synchronous waits give up when it clears.
    bool Connected() const noexcept { return FConnected.load(std::memory_order_acquire); }

    /// --- requests and their replies ---
    /// Writes aMethod on the named channel and returns its request, whose end says how the broker answered
    /// and holds the reply's arguments (a queue's name, counts); null for a method the broker does not answer
    /// (or one with no-wait). Raises "Channel: %s not exists." for an unknown channel. The reply raises its
    /// event as for the named operations.
    TkezAMQPRequestPtr Request(const std::string& aChannel,
                               std::unique_ptr<TkezAMQPFramePayload_Method> aMethod);
    /// Waits up to aTimeout ms for aRequest's reply: true when one came that is not in aFailSet; false on
    /// time-out, a disconnect, the channel's close by the broker, or aTimeout 0 or less. Without a request (a
    /// no-wait method) no reply can come: false after the full time-out.
    bool Await(const TkezAMQPRequestPtr& aRequest, int32_t aTimeout, TkezAMQPMethods aFailSet = {});
    /// Runs aOperation, a plain operation, and returns the request it wrote on this thread (null when it
    /// wrote none that the broker answers): engine.Await(engine.RequestWrittenBy([&] { engine.DeclareQueue(
    /// ...); }), timeout) is DeclareQueueEx with the reply's fields at hand.
    template <typename Operation>
    TkezAMQPRequestPtr RequestWrittenBy(Operation&& aOperation) {
        TkezAMQPRequestPtr written;
        struct TCapture {
            TkezAMQPRequestPtr* Outer = std::exchange(FWrittenRequest, nullptr);
            ~TCapture() { FWrittenRequest = Outer; }
        } capture;
        FWrittenRequest = &written;
        aOperation();
        return written;
    }

    /// --- events (kezAMQP_EventList.h: what each carries and the thread it comes on) ---
#define KEZ_AMQP_MEMBER(aRoute, aName, aType, aThread, aParameters) aType aName;
    KEZ_AMQP_CONNECTION_EVENTS(KEZ_AMQP_MEMBER)
#undef KEZ_AMQP_MEMBER

protected:
    TkezAMQP();

    using TEntryPtr = std::shared_ptr<TkezAMQPChannelThreadItem>;

    /// The entry of a channel name; raises "Channel: %s not exists." when there is none.
    virtual TEntryPtr DoGetChannel(const std::string& aChannel);
    /// An exception on a channel's worker (a handler that raised): raised through OnAMQPException.
    virtual void OnChannelThreadExceptionEvent(TObject* Sender, const std::exception& E);
    /// Every parsed frame comes here, on its channel's worker.
    virtual void OnReadFrameEvent(TObject* Sender);
    /// A frame on the number of an abandoned channel, other than its close.
    bool FromAbandonedChannel(TkezAMQPFrame& aFrame);
    /// Dispatches a method to its handler here (connection close, channel flow and close); unknown methods
    /// are skipped.
    virtual void DoReadFrameMethod(TkezAMQPFrame& aFrame, TkezAMQPFramePayloadType_Method& aMethod);
    /// A content header frame, on its channel's worker.
    virtual void DoReadFrameContentHeader(TkezAMQPFrame& aFrame,
                                          TkezAMQPFramePayloadType_ContentHeader& aHeader) = 0;
    /// A content body frame, on its channel's worker.
    virtual void DoReadFrameContentBody(TkezAMQPFrame& aFrame,
                                        TkezAMQPFramePayloadType_ContentBody& aBody) = 0;
    /// A heartbeat frame (while the heartbeat is enabled): 501 when it carries a payload.
    virtual void DoReadFrameHeartBeat(TkezAMQPFrame& aFrame);
    /// Cuts the received octets into frames (keeping a frame cut by the block's end for the next block) and
    /// hands them to their channels' workers; an error drops the rest of the block and goes to DoException.
    virtual void DoReadBytes(TBytesView aBytes);
    /// Raises 311 for a content header that announces a body above MaxMessageSize; the stream is refused
    /// from then on.
    void CheckMessageSize(const TkezAMQPFrame& aFrame);
    /// Forgets the connection-close record and the negotiated values.
    virtual void DoClear();
    /// Traces the block, then raises OnAMQPWriteBytes with it.
    virtual void DoWriteBytes(const TBytes& aBytes);
    /// Traces the pieces and raises OnAMQPWritePieces; while unassigned, joins them for DoWriteBytes.
    virtual void DoWritePieces(TBytesPieces aPieces);
    /// OnAMQPFrameTrace for each frame of a block written whole (the protocol header as a frame of type
    /// none).
    void TraceWrittenFrames(TBytesView aBytes);
    /// OnAMQPFrameTrace for a frame read whole, parsed apart from the frame its worker will parse.
    void TraceReadFrame(const TkezAMQPFrame& aFrame);
    /// OnAMQPFrameTrace for received octets that could not be cut into frames: a frame of type none.
    void TraceUnframedOctets(TBytesView aOctets, std::string_view aWhy);
    /// Parses aFrame's payload, every method with its arguments, and raises OnAMQPFrameTrace with it.
    void RaiseFrameTrace(bool aSent, TkezAMQPFrame& aFrame);
    /// An exception on the receive path: reported, then answered with Connection.Close while connected.
    virtual void DoException(const std::exception& E);

    // The connection and channel control every engine handles, on the frame's channel worker (one handler per
    // method the method table gives the Engine).
#define KEZ_AMQP_DECLARE(Method, Class, WireId, Name, Arguments, Receiver)                                   \
    KEZ_AMQP_IF_ENGINE(Receiver, KEZ_AMQP_HANDLER(Arguments))
    KEZ_AMQP_METHODS(KEZ_AMQP_DECLARE)
#undef KEZ_AMQP_DECLARE

    /// --- synchronous requests ---
    /// Runs the plain operation and waits up to aTimeout ms for the reply to the request it wrote (see
    /// Await).
    template <typename Operation>
    bool Synchronous(int32_t aTimeout, Operation&& aOperation, TkezAMQPMethods aFailSet = {}) {
        return Await(RequestWrittenBy(std::forward<Operation>(aOperation)), aTimeout, aFailSet);
    }
    /// The entry of a reply's channel number, or null; cached per worker.
    TEntryPtr ReplyEntry(const TkezAMQPFrame& aFrame);
    /// The request that the reply being handled on aEntry answers, as T; null for a reply nobody asked for.
    template <typename T>
    static const T* AnsweredRequest(const TkezAMQPChannelThreadItem& aEntry) {
        const TkezAMQPRequest* request = aEntry.Answering();
        return request ? request->MethodAs<T>() : nullptr;
    }

    /// --- writing ---
    /// One method frame on aChannel, written with one DoWriteBytes call. A request the broker answers is
    /// queued on its channel in the same step (under the channel's publish order), so that the order of the
    /// queue is the order on the wire; it is returned (null for any other method).
    TkezAMQPRequestPtr WriteMethod(uint16_t aChannel,
                                   std::unique_ptr<TkezAMQPFramePayload_Method> aArguments);
    template <typename T, typename Fill>
    /// Makes the argument object T, lets aFill set it, and writes it on aChannel.
    TkezAMQPRequestPtr WriteMethod(uint16_t aChannel, Fill&& aFill) {
        auto arguments = std::make_unique<T>();
        aFill(*arguments);
        return WriteMethod(aChannel, std::move(arguments));
    }
    /// The frame size limit in force, as the signed size a frame check takes.
    int32_t MaxFrameSizeInForce();
    /// Copies the connection-close record's four values.
    void SetConnectionClose(uint16_t aReplyCode, const std::string& aReplyText, TkezAMQPClass aFailClassId,
                            TkezAMQPMethod aFailMethodId);
    /// Stops every channel worker; descendants call it first in their destructor.
    void ShutdownChannels();

    std::atomic<bool> FConnected{false};

private:
    /// Where WriteMethod hands the request it queued to RequestWrittenBy on the same thread.
    static thread_local TkezAMQPRequestPtr* FWrittenRequest;
    /// Writes the frame of aArguments as it is.
    void WriteMethodFrame(uint16_t aChannel, std::unique_ptr<TkezAMQPFramePayload_Method> aArguments);

    std::once_flag FChannelsCreated;
    std::unique_ptr<TkezAMQPChannelThreads> FChannels;
    /// The incomplete tail of the received stream: a frame whose header has come and whose payload is
    /// gathering, or the first octets of a header.
    std::unique_ptr<TkezAMQPFrame> FPending;
    TBytes FHeaderPart;
    /// Set once a message too large was announced: what follows on the stream is its body, and is dropped.
    bool FStreamRefused = false;
    /// The receiving side's frames: made or reused from the pool, gathered into runs of one channel.
    std::shared_ptr<TkezAMQPFramePool> FFramePool = std::make_shared<TkezAMQPFramePool>();
    TkezAMQPFrames FFrameStock;
    TkezAMQPFrames FRun;
    /// Channels whose runners what has been read has to wake.
    const std::shared_ptr<TkezAMQPWakeList> FWakeDue = std::make_shared<TkezAMQPWakeList>();
    mutable std::mutex FConnectionCloseLock;
    TkezAMQPFramePayload_Method_ConnectionClose FConnectionClose;
    TkezAMQPHeartBeat FHeartBeat;
    TkezAMQPOptions FAMQPOptions;
    std::mutex FNegotiatedLock;
    std::atomic<bool> FNegotiatedDerived{false};
    TkezAMQPNegotiatedValues FAMQPNegotiatedValues;
};

} // namespace kez
