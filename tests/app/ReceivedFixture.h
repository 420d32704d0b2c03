// A window connected to the tests' broker with a channel open and a queue of its own, and what the received
// page and the broker say about it.
#pragma once

#include "../common/CommandOutput.h"
#include "WindowFixture.h"

namespace kez::test {

class ReceivedTest : public WindowTest {
protected:
    static constexpr int ReceivedTimeout = 5000;

    void SetUp() override {
        ASSERT_TRUE(StartWithChannel(Channel));
        Type(Window->txtQueueName, Queue);
        // Shared with the peer's connection, so neither exclusive nor auto-delete; removed at the end.
        ASSERT_TRUE(
            Window->AMQP->DeclareQueueEx(Channel, Queue, false, false, false, false, false, ReceivedTimeout));
    }
    void TearDown() override {
        Window->AMQP->DeleteQueueEx(Channel, Queue, false, false, false, ReceivedTimeout);
    }

    void Publish(const std::string& aBody, const std::string& aContentType = "text/plain") {
        TkezAMQPBasicProperties properties;
        properties.SetContentType(aContentType);
        Window->AMQP->PublishMessage(Channel, "", Queue, &properties, aBody, false, false);
    }
    // Publishes each body on a channel of its own in confirm mode; true once the broker has them all.
    bool PublishConfirmed(const std::vector<std::string>& aBodies) {
        const std::string publisher = Channel + "-confirmed";
        if (!Window->AMQP->OpenChannelEx(publisher, ReceivedTimeout) ||
            !Window->AMQP->SelectConfirmEx(publisher, ReceivedTimeout))
            return false;
        for (const std::string& body : aBodies)
            (void)Window->AMQP->PublishMessage(publisher, "", Queue, body, false, false);
        return Window->AMQP->WaitForConfirms(publisher, ReceivedTimeout) &&
               Window->AMQP->CloseChannelEx(publisher, 0, "", amqpClassNone, amqpMethodNone, ReceivedTimeout);
    }
    // Publishes m1 ... aCount and consumes them under aTag, unacknowledged; true once each has its row.
    bool ConsumeUnacknowledged(int aCount, const std::string& aTag) {
        for (int i = 1; i <= aCount; ++i)
            Publish(std::string("m").append(std::to_string(i)));
        Type(Window->txtConsumeConsumerTag, aTag);
        Window->chkConsumeNoAck->setChecked(false);
        Click(Window->btnConsume);
        return PumpUntil([&] { return Window->ReceivedPage->ReceivedMessages->rowCount() == aCount; });
    }
    // Gets one message with the window's Get Message and waits for its row.
    bool GetOne() {
        const int rows = Window->ReceivedPage->ReceivedMessages->rowCount();
        Click(Window->btnGetMessage);
        return PumpUntil([&] { return Window->ReceivedPage->ReceivedMessages->rowCount() == rows + 1; });
    }
    void Select(int aRow) { Window->ReceivedPage->tableReceived->selectRow(aRow); }
    QString Cell(int aRow, int aColumn) const {
        return Window->ReceivedPage->ReceivedMessages->index(aRow, aColumn).data().toString();
    }
    std::string QueueCounts() const {
        const std::string listing =
            CommandOutput(std::string(KEZ_TEST_BROKER_SCRIPT " ctl " KEZ_TEST_BROKER_DIR " ") +
                          std::to_string(KEZ_TEST_AMQP_PORT) +
                          " list_queues -s name messages_ready messages_unacknowledged");
        for (size_t at = 0, end; at < listing.size(); at = end + 1) {
            end = listing.find('\n', at);
            if (end == std::string::npos) end = listing.size();
            const std::string line = listing.substr(at, end - at);
            if (line.rfind(Queue + "\t", 0) == 0) return line.substr(Queue.size() + 1);
        }
        return "not listed: " + listing;
    }

    const std::string Channel = UniqueName("ch");
    const std::string Queue = UniqueName("received");
};

} // namespace kez::test
