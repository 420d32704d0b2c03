// Publisher confirms: confirm mode, the broker's acks and nacks of numbered publishes, waiting for them, and
// the report of what a channel left unconfirmed when it closed or its connection dropped.
#include "kezAMQP_Client.h"

#include "kezBase_Format.h"

namespace kez {

void TkezAMQP_Client::SelectConfirm(const std::string& aChannel, bool aNoWait) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    TkezAMQPConfirms& confirms = entry->Confirms();
    // A publish on another thread goes either before the select (the broker does not number it) or after
    // it (numbered from 1), never between the two.
    const TkezAMQPConfirms::TPublishOrder order(confirms);
    confirms.Select();
    WriteMethod<TkezAMQPFramePayload_Method_ConfirmSelect>(
        entry->Number(), [&](auto& aSelect) { aSelect.SetNoWait(aNoWait); });
}

bool TkezAMQP_Client::SelectConfirmEx(const std::string& aChannel, int32_t aTimeout) {
    return Synchronous(aTimeout, [&] { SelectConfirm(aChannel, false); });
}

void TkezAMQP_Client::DoConfirmSelectOk(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_ConfirmSelectOk&) {
    if (const TEntryPtr entry = ReplyEntry(aFrame)) OnAMQPConfirmSelect.Fire(this, entry->Channel());
}

bool TkezAMQP_Client::WaitForConfirms(const std::string& aChannel, int32_t aTimeout) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    TkezAMQPConfirms& confirms = entry->Confirms();
    if (!confirms.Selected())
        throw std::runtime_error(Format("Channel: %s is not in confirm mode.", {aChannel}));
    const TkezClockPoint deadline = TkezClock::now() + std::chrono::milliseconds(std::max(aTimeout, 0));
    return confirms.Wait(deadline, FConnected);
}

uint64_t TkezAMQP_Client::OutstandingConfirms(const std::string& aChannel) {
    return DoGetChannel(aChannel)->Confirms().Outstanding();
}

// --- the broker's confirmations ---

template <typename Report>
void TkezAMQP_Client::TakeConfirm(const TkezAMQPFrame& aFrame, uint64_t aTag, bool aMultiple, bool aAck,
                                  Report&& aReport) {
    const TEntryPtr entry = ReplyEntry(aFrame);
    if (!entry) return;
    TkezAMQPConfirms& confirms = entry->Confirms();
    const auto fault = [&](const char* aWhy) {
        return std::runtime_error(Format("The broker %s sequence number %s on channel %s, %s.",
                                         {aAck ? "acked" : "nacked", std::to_string(aTag),
                                          std::to_string(aFrame.Header().Channel()) +
                                              (entry->Channel().empty() ? "" : " (" + entry->Channel() + ")"),
                                          aWhy}));
    };
    switch (confirms.Confirm(aTag, aMultiple, aAck)) {
    case TkezAMQPConfirms::confirmTaken: break;
    case TkezAMQPConfirms::confirmLate: return;
    case TkezAMQPConfirms::confirmNeverPublished: throw fault("which was never published on it");
    case TkezAMQPConfirms::confirmAlreadyConfirmed: throw fault("which was confirmed before");
    }
    // Waiters see the numbers gone once the application has heard of them.
    struct TSettle {
        TkezAMQPConfirms& Confirms;
        ~TSettle() { Confirms.Settled(); }
    } settle{confirms};
    aReport(entry->Channel());
}

void TkezAMQP_Client::DoBasicAck(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_BasicAck& aAck) {
    TakeConfirm(aFrame, aAck.DeliveryTag(), aAck.Multiple(), true, [&](const std::string& aChannel) {
        OnAMQPConfirmAck.Fire(this, aChannel, aAck.DeliveryTag(), aAck.Multiple());
    });
}

void TkezAMQP_Client::DoBasicNack(TkezAMQPFrame& aFrame, TkezAMQPFramePayload_Method_BasicNack& aNack) {
    TakeConfirm(aFrame, aNack.DeliveryTag(), aNack.Multiple(), false, [&](const std::string& aChannel) {
        OnAMQPConfirmNack.Fire(this, aChannel, aNack.DeliveryTag(), aNack.Multiple(), aNack.Requeue());
    });
}

// --- what was left unconfirmed ---

void TkezAMQP_Client::ReportUnconfirmed(TkezAMQPChannelThreadItem& aEntry) {
    const std::vector<uint64_t> left = aEntry.Confirms().End();
    if (!left.empty()) OnAMQPUnconfirmed.Fire(this, aEntry.Channel(), left);
}

// The report comes after the close's own event, and also when that event's handler fails.
template <typename Handling>
void TkezAMQP_Client::CloseReportingUnconfirmed(uint16_t aChannel, Handling&& aHandling) {
    const TEntryPtr entry = Channels().GetChannel(aChannel);
    try {
        aHandling();
    } catch (...) {
        if (entry) ReportUnconfirmed(*entry);
        throw;
    }
    if (entry) ReportUnconfirmed(*entry);
}

void TkezAMQP_Client::DoChannelClose(TkezAMQPFrame& aFrame,
                                     TkezAMQPFramePayload_Method_ChannelClose& aClose) {
    CloseReportingUnconfirmed(aFrame.Header().Channel(), [&] { TkezAMQP::DoChannelClose(aFrame, aClose); });
}

void TkezAMQP_Client::DoChannelCloseOk(TkezAMQPFrame& aFrame,
                                       TkezAMQPFramePayload_Method_ChannelCloseOk& aCloseOk) {
    CloseReportingUnconfirmed(aFrame.Header().Channel(),
                              [&] { TkezAMQP::DoChannelCloseOk(aFrame, aCloseOk); });
}

void TkezAMQP_Client::AbandonChannel(const std::string& aChannel, uint16_t aReplyCode,
                                     const std::string& aReplyText) {
    const TEntryPtr entry = DoGetChannel(aChannel);
    TkezAMQPConfirms& confirms = entry->Confirms();
    std::vector<uint64_t> left;
    {
        // No publish numbered on the old channel goes out after its close.
        const TkezAMQPConfirms::TPublishOrder order(confirms);
        // A channel the broker closed is over already: its name is free, and a close now would be one of a
        // channel that does not exist.
        const TkezAMQPMethod state = entry->MethodId();
        if (state != amqpChannClose && state != amqpChannCloseOk) {
            // Abandoned before the close goes out, so that the Close-Ok, however quick, finds it so; what the
            // channel still awaits gets no reply now.
            Channels().Abandon(*entry);
            entry->Requests().Abandon(amqpChannClose);
            WriteMethod<TkezAMQPFramePayload_Method_ChannelClose>(entry->Number(), [&](auto& aClose) {
                aClose.SetReplyCode(aReplyCode);
                aClose.SetReplyText(aReplyText);
            });
        }
        left = confirms.End();
    }
    // What the worker took before the end is heard before anything is published under the name again.
    // Bounded: a worker held up in a handler does not hold this up.
    confirms.WaitReported(TkezClock::now() + std::chrono::seconds(1));
    if (!left.empty()) OnAMQPUnconfirmed.Fire(this, aChannel, left);
}

void TkezAMQP_Client::ReportUnconfirmedOnDrop() {
    const std::vector<TEntryPtr> entries = Channels().Items();
    // Confirmations that arrived before the drop are taken first, so that only what the broker never
    // confirmed is reported. Bounded: a worker held up in a handler does not hold the drop up.
    const TkezClockPoint deadline = TkezClock::now() + std::chrono::seconds(1);
    for (const TEntryPtr& entry : entries) {
        TkezAMQPConfirms& confirms = entry->Confirms();
        if (!confirms.Selected()) continue;
        if (confirms.Outstanding() > 0) entry->WaitDrained(deadline);
        try {
            ReportUnconfirmed(*entry);
        } catch (const std::exception& e) {
            OnChannelThreadExceptionEvent(this, e);
        }
    }
}

} // namespace kez
