// The AMQP component's events: one log line each, and the list work of channels, exchanges and queues posted
// to the GUI thread with copies of the event's texts.
#include "kezApp_ClientWindow.h"
#include "kezApp_ReplyCodes.h"

#include <QDateTime>

namespace kez {

namespace {

// Returns the message body as a std::string via Body().AsString(); it is used only to put the body
// text into the log lines of returns, deliveries and get-oks.
std::string BodyText(TkezAMQPMessageContent& aContent) { return aContent.Body().AsString(); }

// Gives the word that OnAMQPTransactionOk logs. A value outside the three cases falls out of the
// switch and yields an empty string, so that log line then ends right after the channel.
const char* TransactionWord(TkezAMQPTransaction aTransaction) {
    switch (aTransaction) {
    case amqpTransactionSelect: return "select";
    case amqpTransactionCommit: return "commit";
    case amqpTransactionRollback: return "rollback";
    }
    return "";
}

// Removes the channel's item (the last of equal captions). A close of a channel the list does not show
// removes nothing: it must not take whichever item the user happens to have selected.
void RemoveChannelItem(QListWidget* aList, const std::string& aChannel) {
    const QString caption = QString::fromStdString(aChannel);
    // Scans from the end, so the last item with that caption is found first. For example, with
    // items "A", "B", "A" and channel "A", the item at index 2 goes and the one at index 0 stays.
    for (int i = aList->count() - 1; i >= 0; --i)
        if (aList->item(i)->text() == caption) {
            // takeItem detaches the item and hands it to the caller, so the delete is what frees
            // it.
            delete aList->takeItem(i);
            return;
        }
}

// Shows the names the bookkeeping lines hold for aChannel (their name part ends at the first separator).
void RefreshList(QListWidget* aList, const TkezStringList& aLines, const std::string& aChannel) {
    // Rebuilt from nothing each time, so the names of whichever channel was shown before
    // disappear.
    aList->clear();
    // Names(i) is a line's channel part and ValueFromIndex(i) its name part. For the line
    // "MyChannel", separator, "MyExchange", asked for "MyChannel", the list gets "MyExchange".
    for (int i = 0; i < aLines.Count(); ++i)
        if (aLines.Names(i) == aChannel)
            aList->addItem(QString::fromStdString(std::string(aLines.ValueFromIndex(i))));
}

} // namespace

// Each handler logs at once on the thread that raised the event. Work on widgets, on the
// Exchanges/Queues lines and on the channel sets goes through FBridge.Post. Those lambdas capture
// the strings by value, because the references an event passes are not guaranteed to outlive the
// call.
void TfrmClientPROTOCOL::AssignAMQPEvents() {
    AMQP->OnAMQPConnect = [this](TObject*) {
        DoLog("#AMQP_connected");
        FBridge.Post([this] {
            SetConnectionState(csConnected);
            ShowConnectionIdentity();
        });
    };
    // Blocked and Unblocked only move the state between csBlocked and csConnected; the channel and
    // declaration lists are kept.
    AMQP->OnAMQPConnectionBlocked = [this](TObject*, const std::string& aReason) {
        DoLog("#AMQP_connection_blocked: " + aReason);
        FBridge.Post([this] { SetConnectionState(csBlocked); });
    };
    AMQP->OnAMQPConnectionUnblocked = [this](TObject*) {
        DoLog("#AMQP_connection_unblocked");
        FBridge.Post([this] { SetConnectionState(csConnected); });
    };
    // Frame tracing is passed straight on with no log line or posting of its own here.
    AMQP->OnAMQPFrameTrace = [this](TObject*, bool aSent, TkezAMQPFrame& aFrame, std::string_view aError) {
        TraceFrame(aSent, aFrame, aError);
    };
    AMQP->OnAMQPHeartBeat = [this](TObject*) { DoLog("#AMQP_heartbeat"); };
    // The offered mechanisms and the chosen one are ignored: whatever FUser and FPassword hold is
    // the answer. They are read under FCredentialsLock, so a writer holding the same lock is never
    // seen halfway.
    AMQP->OnAMQPAuthentication = [this](TObject*, TkezAMQPAuthentications, TkezAMQPAuthentication&,
                                        std::string& User, std::string& Password) {
        std::lock_guard guard(FCredentialsLock);
        User = FUser;
        Password = FPassword;
    };
    AMQP->OnAMQPDisconnect = [this](TObject*, const TkezAMQPFramePayload_Method_ConnectionClose& aClose,
                                    bool) {
        // Only the numeric reply code needs converting; the reply text is appended as it comes.
        DoLog("#AMQP_disconnected: " + std::to_string(aClose.ReplyCode()) + " " + aClose.ReplyText());
        // A socket's close (code 0) after a Close of either side, or after Stop, is how every line ends; only
        // one that went without any Close is explained as lost.
        const bool closeSeen = FLineClosing.exchange(true);
        // Runs on this thread before the posting, with nullptr where a channel close passes its
        // one channel.
        FNoAckConsumers.ChannelClosed(nullptr);
        // A non-zero code is always passed on, and ExplainRefusal still skips 200. Code 0 is
        // passed on only when no Close came first.
        if (aClose.ReplyCode() != 0 || !closeSeen) ExplainRefusal(aClose.ReplyCode(), true);
        // Every channel ended with the connection, and what was declared on them with it as far as the
        // lists can tell.
        FBridge.Post([this] {
            SetConnectionState(csDisconnected);
            // Cleared outright rather than channel by channel, since no channel outlives the
            // connection.
            listChannels->clear();
            listExchanges->clear();
            listQueues->clear();
            // The bookkeeping lines go too, so a later connection starts with nothing listed.
            Exchanges().Clear();
            Queues().Clear();
            // Channel names can come back on a new connection; emptying the confirm and
            // transaction sets keeps them from inheriting those modes.
            FConfirmChannels.clear();
            FTransactionChannels.clear();
            ConnectionPage->ShowDisconnected(QDateTime::currentDateTime());
            ReceivedPage->ReceivedMessages->MarkAllChannelsClosed();
            EndChannelWork(nullptr);
        });
    };
    AMQP->OnAMQPException = [this](TObject*, const std::exception& E) {
        DoLog(std::string("#AMQP_exception: ") + E.what());
    };
    AMQP->OnAMQPChannelOpen = [this](TObject*, const std::string& aChannel) {
        DoLog("#AMQP_channel_open: " + aChannel);
        // A channel with the same caption can be listed twice; RemoveChannelItem then takes the
        // last one.
        FBridge.Post([this, aChannel] { listChannels->addItem(QString::fromStdString(aChannel)); });
    };
    AMQP->OnAMQPChannelClose = [this](TObject*, const std::string& aChannel,
                                      const TkezAMQPFramePayload_Method_ChannelClose& aChannelClose, bool) {
        DoLog("#AMQP_channel_Close: " + aChannel + " " + aChannelClose.ReplyText());
        // Called on the event's thread, ahead of the GUI-side cleanup posted below.
        FNoAckConsumers.ChannelClosed(&aChannel);
        // Uses the one-argument form: a 200 logs nothing, while codes of 300 and above are
        // explained.
        ExplainRefusal(aChannelClose.ReplyCode());
        FBridge.Post([this, aChannel] {
            // The list item goes first. ForgetChannel then drops the channel's exchange and queue
            // lines, and refreshes a list only if it is showing this channel.
            RemoveChannelItem(listChannels, aChannel);
            ForgetChannel(aChannel);
            FConfirmChannels.erase(aChannel);
            FTransactionChannels.erase(aChannel);
            ReceivedPage->ReceivedMessages->MarkChannelClosed(aChannel);
            EndChannelWork(&aChannel);
        });
    };
    AMQP->OnAMQPExchangeDeclare = [this](TObject*, const std::string& aChannel,
                                         const std::string& aExchange) {
        DoLog("#AMQP_exchange_declare: [" + aChannel + "] " + aExchange);
        FBridge.Post([this, aChannel, aExchange] {
            // Stored as channel, separator, name: the form that RefreshList and ForgetChannel
            // split with Names and ValueFromIndex.
            Exchanges().Add(aChannel + Exchanges().NameValueSeparator() + aExchange);
            // Switches the exchange list to this channel even if it was showing another.
            DoRefreshExchanges(aChannel);
        });
    };
    AMQP->OnAMQPExchangeDelete = [this](TObject*, const std::string& aChannel, const std::string& aExchange) {
        DoLog("#AMQP_exchange_delete: [" + aChannel + "] " + aExchange);
        FBridge.Post([this, aChannel, aExchange] {
            // Found by the whole line. An exchange that is not listed gives -1 and nothing is
            // deleted, but the list still refreshes to this channel.
            const int index = Exchanges().IndexOf(aChannel + Exchanges().NameValueSeparator() + aExchange);
            if (index >= 0) Exchanges().Delete(index);
            DoRefreshExchanges(aChannel);
        });
    };
    AMQP->OnAMQPQueueDeclare = [this](TObject*, const std::string& aChannel, const std::string& aQueue,
                                      int32_t aMessageCount, int32_t aConsumerCount) {
        DoLog("#AMQP_queue_declare: [" + aChannel + "] " + aQueue);
        FBridge.Post([this, aChannel, aQueue, aMessageCount, aConsumerCount] {
            // Every DeclareOk adds a line, a passive one included.
            Queues().Add(aChannel + Queues().NameValueSeparator() + aQueue);
            DoRefreshQueues(aChannel);
            // A passive declare is how a person asks a queue's depth: the log line keeps its text, so the
            // counts show beside the list.
            lblQueueDeclareOk->setText(QString("%1: %2 %3, %4 %5")
                                           .arg(QString::fromStdString(aQueue))
                                           .arg(aMessageCount)
                                           .arg(aMessageCount == 1 ? "message" : "messages")
                                           .arg(aConsumerCount)
                                           .arg(aConsumerCount == 1 ? "consumer" : "consumers"));
            // The tooltip repeats the full text, which a 255-pixel label can clip.
            lblQueueDeclareOk->setToolTip(lblQueueDeclareOk->text());
        });
    };
    AMQP->OnAMQPQueueBind = [this](TObject*, const std::string& aChannel, const std::string& aQueue,
                                   const std::string& aExchange) {
        // Bind, unbind and purge are only logged; the lists follow declarations alone.
        DoLog("#AMQP_queue_bind: [" + aChannel + "] " + aQueue + " --><-- " + aExchange);
    };
    AMQP->OnAMQPQueueUnBind = [this](TObject*, const std::string& aChannel, const std::string& aQueue,
                                     const std::string& aExchange) {
        DoLog("#AMQP_queue_unbind: [" + aChannel + "] " + aQueue + " <-- --> " + aExchange);
    };
    AMQP->OnAMQPQueuePurge = [this](TObject*, const std::string& aChannel, const std::string& aQueue,
                                    int32_t aMessageCount) {
        DoLog("#AMQP_queue_purge: [" + aChannel + "] " + aQueue + " (" + std::to_string(aMessageCount) + ")");
    };
    AMQP->OnAMQPQueueDelete = [this](TObject*, const std::string& aChannel, const std::string& aQueue,
                                     int32_t) {
        DoLog("#AMQP_queue_delete: [" + aChannel + "] " + aQueue);
        FBridge.Post([this, aChannel, aQueue] {
            const int index = Queues().IndexOf(aChannel + Queues().NameValueSeparator() + aQueue);
            if (index >= 0) Queues().Delete(index);
            DoRefreshQueues(aChannel);
        });
    };
    AMQP->OnAMQPBasicQoS = [this](TObject*, const std::string& aChannel,
                                  const TkezAMQPFramePayload_Method_BasicQoS& aQoS) {
        // Global is logged as "-1" when set and "0" when not.
        DoLog("#AMQP_basic_qos: " + aChannel + " " + std::to_string(aQoS.PrefetchSize()) + " " +
              std::to_string(aQoS.PrefetchCount()) + " " + (aQoS.Global() ? "-1" : "0"));
    };
    AMQP->OnAMQPBasicConsume = [this](TObject*, const std::string& aChannel,
                                      const std::string& aConsumerTag) {
        DoLog("#AMQP_basic_consume: " + aChannel + " " + aConsumerTag);
        // Recorded on the event's thread, before any delivery on this consumer is settled below.
        FNoAckConsumers.StartedAsAsked(aChannel, aConsumerTag);
        // The tag the broker chose when the box was left empty: Cancel then cancels this consumer.
        FBridge.Post(
            [this, aConsumerTag] { txtConsumeConsumerTag->setText(QString::fromStdString(aConsumerTag)); });
    };
    AMQP->OnAMQPBasicCancelConsume = [this](TObject*, const std::string& aChannel,
                                            const std::string& aConsumerTag) {
        DoLog("#AMQP_basic_cancel_consume: " + aChannel + " " + aConsumerTag);
        FNoAckConsumers.Cancelled(aChannel, aConsumerTag);
    };
    AMQP->OnAMQPBasicReturn = [this](TObject*, const std::string& aChannel,
                                     const TkezAMQPFramePayload_Method_BasicReturn& aReturn,
                                     TkezAMQPMessageContent& aContent) {
        DoLog("#AMQP_basic_return: " + aChannel + " " + std::to_string(aReturn.ReplyCode()) + " " +
              aReturn.ReplyText() + " " + BodyText(aContent));
        ExplainRefusal(aReturn.ReplyCode());
        // Recorded directly from the event's thread, not through FBridge.
        ReceivedPage->Record(aChannel, aReturn, aContent);
    };
    AMQP->OnAMQPBasicDeliver = [this](TObject*, const std::string& aChannel,
                                      const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                      TkezAMQPMessageContent& aContent) {
        DoLogDelivery("#AMQP_basic_deliver: " + aChannel + " " + aDeliver.ConsumerTag() + "  " +
                          BodyText(aContent),
                      aDeliver.DeliveryTag());
        // A browsed stream's delivery is acked as it comes: the stream keeps it, the ack makes room.
        const bool browsed = IsStreamBrowseTag(aDeliver.ConsumerTag());
        // multiple is false, so only this one delivery tag is acked.
        if (browsed) AMQP->AckMessage(aChannel, aDeliver.DeliveryTag(), false);
        // A browsed stream gives rsAcked. Otherwise a consumer started as no-ack gives
        // rsAutomatic, and anything else gives rsNone, which leaves settling to the user.
        const TkezReceivedSettlement settled = browsed ? rsAcked
                                               : FNoAckConsumers.IsNoAck(aChannel, aDeliver.ConsumerTag())
                                                   ? rsAutomatic
                                                   : rsNone;
        ReceivedPage->Record(aChannel, aDeliver, aContent, settled);
    };
    AMQP->OnAMQPBasicGetOk = [this](TObject*, const std::string& aChannel,
                                    const TkezAMQPFramePayload_Method_BasicGetOk& aGetOk,
                                    TkezAMQPMessageContent& aContent) {
        DoLogDelivery("#AMQP_basic_GetOk: " + aChannel + " " + std::to_string(aGetOk.MessageCount()) + " " +
                          BodyText(aContent),
                      aGetOk.DeliveryTag());
        ReceivedPage->Record(aChannel, aGetOk, aContent);
        // After the record: its row is on the page when the answer is counted.
        FBridge.Post([this, aChannel, tag = aGetOk.DeliveryTag()] { GetAnswered(aChannel, tag); });
    };
    AMQP->OnAMQPBasicGetEmpty = [this](TObject*, const std::string& aChannel) {
        DoLog("#AMQP_basic_GetEmpty: " + aChannel);
        // std::nullopt tells GetAnswered the queue was empty, which ends a running batch.
        FBridge.Post([this, aChannel] { GetAnswered(aChannel, std::nullopt); });
    };
    AMQP->OnAMQPBasicRecoverOk = [this](TObject*, const std::string& aChannel) {
        DoLog("#AMQP_basic_RecoverOk: " + aChannel);
    };
    AMQP->OnAMQPConfirmAck = [this](TObject*, const std::string& aChannel, uint64_t aSequence,
                                    bool aMultiple) {
        // Confirms go to FConfirmInbox, not to the log; the sequence list stays empty for single
        // acks and nacks.
        FConfirmInbox.Put({TConfirmNotice::cnAck, aChannel, aSequence, aMultiple, {}});
    };
    AMQP->OnAMQPConfirmNack = [this](TObject*, const std::string& aChannel, uint64_t aSequence,
                                     bool aMultiple, bool) {
        // The nack's last flag is dropped, so the notice has the same shape as an ack's.
        FConfirmInbox.Put({TConfirmNotice::cnNack, aChannel, aSequence, aMultiple, {}});
    };
    AMQP->OnAMQPUnconfirmed = [this](TObject*, const std::string& aChannel,
                                     const std::vector<uint64_t>& aSequences) {
        // Unconfirmed carries its sequences in the list, with 0 and false in the single-sequence
        // fields.
        FConfirmInbox.Put({TConfirmNotice::cnUnconfirmed, aChannel, 0, false, aSequences});
    };
    AMQP->OnAMQPTransactionOk = [this](TObject*, const std::string& aChannel,
                                       TkezAMQPTransaction aTransaction) {
        DoLog("#AMQP_transaction_ok: [" + aChannel + "] " + TransactionWord(aTransaction));
        // Only select adds the channel. In AMQP 0-9-1 a channel stays transactional after commit
        // or rollback, and the set loses it only when the channel closes or the line ends.
        if (aTransaction == amqpTransactionSelect)
            FBridge.Post([this, aChannel] { FTransactionChannels.insert(aChannel); });
    };
}

// Worked cases: (200, false) logs nothing; (404, false) logs; (0, true) logs; (0, false) logs
// nothing. Codes from 1 to 299 also log nothing.
void TfrmClientPROTOCOL::ExplainRefusal(uint16_t aReplyCode, bool aLineEnded) {
    // 200 is a close that went as asked: nothing to explain; 0 only when the whole line went without one.
    if (aReplyCode >= 300 || (aReplyCode == 0 && aLineEnded))
        DoLog("#AMQP_reply_code: " + ExplainReplyCode(aReplyCode));
}

void TfrmClientPROTOCOL::DoRefreshExchanges(const std::string& aChannel) {
    // Remembered so that ForgetChannel can tell whether this list is showing a channel that just
    // closed.
    FListedExchanges = aChannel;
    RefreshList(listExchanges, Exchanges(), aChannel);
}

void TfrmClientPROTOCOL::DoRefreshQueues(const std::string& aChannel) {
    FListedQueues = aChannel;
    RefreshList(listQueues, Queues(), aChannel);
}

void TfrmClientPROTOCOL::ForgetChannel(const std::string& aChannel) {
    // Deletes from the end, so the lines not yet visited keep their indexes.
    for (TkezStringList* lines : {&Exchanges(), &Queues()})
        for (int i = lines->Count() - 1; i >= 0; --i)
            if (lines->Names(i) == aChannel) lines->Delete(i);
    // Refreshed only when the list shows the closed channel; with no lines left for it, the list
    // comes out empty.
    if (FListedExchanges == aChannel) DoRefreshExchanges(aChannel);
    if (FListedQueues == aChannel) DoRefreshQueues(aChannel);
}

} // namespace kez
