// The client side of AMQP 0-9-1 on top of the engine core: the handshake, opening channels, every exchange,
// queue, message and transaction operation, and the events for the broker's replies and deliveries.
//
// Every operation names its channel by the application's name, writes its request on the calling thread and
// returns; its Ex form then waits up to aTimeout ms for the reply and returns whether it came (false on
// time-out, for a time-out of 0 or less, when disconnected first, or for a reply in its fail set).
#pragma once

#include "kezAMQP.h"

namespace kez {

/// The client engine (see the file's comment): feed it received octets (Read), send what OnAMQPWriteBytes
/// hands out, call Connect once the socket stands. The AMQP component makes one per connection.
class TkezAMQP_Client : public TkezAMQP {
public:
    /// A new engine, shared-owned as every engine must be.
    static std::shared_ptr<TkezAMQP_Client> Create();
    ~TkezAMQP_Client() override;

    /// --- connection ---
    /// Flags the connection up and writes the protocol header.
    void Connect();
    /// Flags the connection down and wakes every synchronous wait; nothing is sent. Confirm channels report
    /// the publishes they leave unconfirmed (OnAMQPUnconfirmed, on this thread).
    void Disconnect();
    /// Since Connect: the tune has been answered (the heartbeat is agreed on), and Connection.Open-Ok came.
    bool Tuned() const noexcept { return FTuned.load(std::memory_order_acquire); }
    /// Since Connect: Connection.Open-Ok came, so operations may go (cleared by Connect and Disconnect).
    bool Opened() const noexcept { return FOpened.load(std::memory_order_acquire); }
    /// Between the broker's Connection.Blocked and its Connection.Unblocked: it reads nothing the client
    /// sends.
    bool Blocked() const noexcept { return FBlocked.load(std::memory_order_acquire); }

    /// --- delivery tags across a recovery ---
    /// The highest delivery tag the channel gave the application; 0 for none or an unknown channel.
    uint64_t LastDeliveryTag(const std::string& aChannel);
    /// From now on the channel's delivery tags are the broker's plus aOffset, and an acknowledgement of a tag
    /// up to aOffset (one of the connection before) raises EkezAMQPStaleDeliveryTag instead of being sent.
    void SetDeliveryTagOffset(const std::string& aChannel, uint64_t aOffset);

    /// --- leaving a channel behind ---
    /// Writes Channel.Close and, without waiting for the broker's Close-Ok, frees the name: the next
    /// OpenChannel of it gets a new number at once. Before it returns, the publishes the old channel left
    /// unconfirmed are reported through OnAMQPUnconfirmed, after the confirmations its worker had already
    /// taken; whatever the broker sends on the old number from then on is dropped unseen. For a channel whose
    /// close a broker holds up (RabbitMQ answers it only seconds later on a channel that published to a
    /// quorum queue whose leader died).
    void AbandonChannel(const std::string& aChannel, uint16_t aReplyCode, const std::string& aReplyText);

    /// @name AMQP operations
    /// Declared from kezAMQP_Operations.h: what each one sends, and which event brings the broker's reply, is
    /// on the page @ref operations "AMQP operations".
    ///@{
#define KEZ_AMQP_DECLARE(Result, Name, Parameters, Arguments) Result Name Parameters;
    KEZ_AMQP_CLIENT_OPERATIONS(KEZ_AMQP_DECLARE)
    KEZ_AMQP_PUBLISH_OPERATIONS(KEZ_AMQP_DECLARE)
#undef KEZ_AMQP_DECLARE
    ///@}
    /// What every PublishMessage form comes to: Publish, content header and body frames written as one block;
    /// on a confirm channel, numbered.
    uint64_t PublishBody(const std::string& aChannel, const std::string& aExchange,
                         const std::string& aRoutingKey, const TkezAMQPBasicProperties* aHeader,
                         TBytesView aBody, bool aMandatory, bool aImmediate);

    /// --- events (kezAMQP_EventList.h: what each carries and the thread it comes on) ---
#define KEZ_AMQP_MEMBER(aRoute, aName, aType, aThread, aParameters) aType aName;
    KEZ_AMQP_CLIENT_EVENTS(KEZ_AMQP_MEMBER)
#undef KEZ_AMQP_MEMBER

protected:
    TkezAMQP_Client();

    /// The engine's connection and channel handling, then the client's handler of the method.
    void DoReadFrameMethod(TkezAMQPFrame& aFrame, TkezAMQPFramePayloadType_Method& aMethod) override;
    /// Takes the header of the message under way on its channel (505 when there is none, or a second one); a
    /// message with an empty body is complete at once.
    void DoReadFrameContentHeader(TkezAMQPFrame& aFrame,
                                  TkezAMQPFramePayloadType_ContentHeader& aHeader) override;
    /// Adds a body frame to the message under way (505 when there is none; 501, dropping the message, when it
    /// brings more than the header announced); the message is complete when the body is whole.
    void DoReadFrameContentBody(TkezAMQPFrame& aFrame, TkezAMQPFramePayloadType_ContentBody& aBody) override;

    // One handler per method the method table gives the Client: the handshake on channel 0's worker, replies
    // and messages on their channel's worker.
#define KEZ_AMQP_DECLARE(Method, Class, WireId, Name, Arguments, Receiver)                                   \
    KEZ_AMQP_IF_CLIENT(Receiver, KEZ_AMQP_HANDLER(Arguments))
    KEZ_AMQP_METHODS(KEZ_AMQP_DECLARE)
#undef KEZ_AMQP_DECLARE
    /// A message whose body is complete.
    virtual void DoMessageComplete(TkezAMQPChannelThreadItem& aEntry);
    /// A closed channel reports the publishes it left unconfirmed.
    void DoChannelClose(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_ChannelClose& aClose) override;
    /// The broker's Close-Ok: the channel's handling, then the publishes it left unconfirmed are reported.
    void DoChannelCloseOk(TkezAMQPFrame& aFrame,
                          TkezAMQPFramePayload_Method_ChannelCloseOk& aCloseOk) override;

private:
    template <typename TArguments>
    void WriteExchangeBinding(const TEntryPtr& aEntry, const std::string& aDestination,
                              const std::string& aSource, const std::string& aRoutingKey, bool aNoWait,
                              const TkezAMQPArgumentTable& aArguments);

    std::atomic<bool> FTuned{false};
    std::atomic<bool> FOpened{false};
    std::atomic<bool> FBlocked{false};

    void WritePublish(uint16_t aChannel, const std::string& aExchange, const std::string& aRoutingKey,
                      const TkezAMQPBasicProperties* aHeader, TBytesView aBody, bool aMandatory,
                      bool aImmediate);
    /// Takes the broker's ack or nack of aTag (and with aMultiple of every outstanding one up to it) and
    /// raises aReport with the channel's name; an unknown number is an error.
    template <typename Report>
    void TakeConfirm(const TkezAMQPFrame& aFrame, uint64_t aTag, bool aMultiple, bool aAck, Report&& aReport);
    /// Ends the channel's confirm record and raises OnAMQPUnconfirmed with what it left, if anything.
    void ReportUnconfirmed(TkezAMQPChannelThreadItem& aEntry);
    /// The same for every confirm channel, when the connection drops.
    void ReportUnconfirmedOnDrop();
    /// Runs the handling of a channel's close, then reports what the channel left unconfirmed.
    template <typename Handling>
    void CloseReportingUnconfirmed(uint16_t aChannel, Handling&& aHandling);
    /// The broker's tag for an acknowledgement of the application's aTag on the channel.
    static uint64_t WireDeliveryTag(const TkezAMQPChannelThreadItem& aEntry, uint64_t aTag);
    /// Starts a message on its channel from a Deliver, GetOk or Return.
    void StartMessage(TkezAMQPFrame& aFrame, const TkezAMQPFramePayload_Method_Basic& aPayload);
};

} // namespace kez
