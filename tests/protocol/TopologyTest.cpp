// The record a recovery rebuilds from: what the client writes and what the broker names in its replies.
#include "kezAMQP_Topology.h"

#include <gtest/gtest.h>

using namespace kez;

namespace {

// One line per recorded thing, in record order: what a case expects.
std::string Describe(const TkezAMQPTopologySnapshot& aTopology) {
    std::string text;
    for (const auto& c : aTopology.Channels)
        text += "channel " + c.Name +
                (c.ConsumerQoS ? " qos " + std::to_string(c.ConsumerQoS->PrefetchCount) : "") +
                (c.GlobalQoS ? " global " + std::to_string(c.GlobalQoS->PrefetchCount) : "") +
                (c.Confirm ? " confirm" : "") + "\n";
    for (const auto& e : aTopology.Exchanges)
        text += "exchange " + e.Name + " " + e.Type + (e.Durable ? " durable" : "") + "\n";
    for (const auto& q : aTopology.Queues)
        text += "queue " + q.Name + (q.ServerNamed ? " server-named" : "") +
                (q.AutoDelete ? " auto-delete" : "") + "\n";
    for (const auto& b : aTopology.Bindings)
        text += std::string(b.ToExchange ? "e2e " : "bind ") + b.Source + ">" + b.Destination + ":" +
                b.RoutingKey + "\n";
    for (const auto& c : aTopology.Consumers)
        text += "consumer " + c.Tag + " " + c.Channel + " " + c.Queue + "\n";
    return text;
}

class Topology : public testing::Test {
protected:
    void Open(const std::string& aChannel) { Write(aChannel, TkezAMQPFramePayload_Method_ChannelOpen()); }
    void Close(const std::string& aChannel) { Write(aChannel, TkezAMQPFramePayload_Method_ChannelClose()); }
    void QoS(const std::string& aChannel, uint16_t aCount, bool aGlobal) {
        TkezAMQPFramePayload_Method_BasicQoS qos;
        qos.SetPrefetchCount(aCount);
        qos.SetGlobal(aGlobal);
        Write(aChannel, qos);
    }
    void Exchange(const std::string& aName, bool aPassive = false) {
        TkezAMQPFramePayload_Method_ExchangeDeclare declare;
        declare.SetExchange(aName);
        declare.SetExchangeType("direct");
        declare.SetPassive(aPassive);
        declare.SetDurable(true);
        Write("c", declare);
    }
    void Queue(const std::string& aName, bool aPassive = false, bool aNoWait = false,
               bool aAutoDelete = false) {
        TkezAMQPFramePayload_Method_QueueDeclare declare;
        declare.SetQueue(aName);
        declare.SetPassive(aPassive);
        declare.SetNoWait(aNoWait);
        declare.SetAutoDelete(aAutoDelete);
        Write("c", declare);
    }
    void Bind(const std::string& aQueue, const std::string& aExchange, const std::string& aKey) {
        TkezAMQPFramePayload_Method_QueueBind bind;
        bind.SetQueue(aQueue);
        bind.SetExchange(aExchange);
        bind.SetRoutingKey(aKey);
        Write("c", bind);
    }
    void UnBind(const std::string& aQueue, const std::string& aExchange, const std::string& aKey) {
        TkezAMQPFramePayload_Method_QueueUnBind unbind;
        unbind.SetQueue(aQueue);
        unbind.SetExchange(aExchange);
        unbind.SetRoutingKey(aKey);
        Write("c", unbind);
    }
    void BindExchange(const std::string& aDestination, const std::string& aSource) {
        TkezAMQPFramePayload_Method_ExchangeBind bind;
        bind.SetDestination(aDestination);
        bind.SetSource(aSource);
        Write("c", bind);
    }
    void Consume(const std::string& aChannel, const std::string& aQueue, const std::string& aTag) {
        TkezAMQPFramePayload_Method_BasicConsume consume;
        consume.SetQueue(aQueue);
        consume.SetConsumerTag(aTag);
        Write(aChannel, consume);
    }
    void Cancel(const std::string& aTag) {
        TkezAMQPFramePayload_Method_BasicCancel cancel;
        cancel.SetConsumerTag(aTag);
        Write("c", cancel);
    }
    template <typename T>
    void Delete(const std::string& aName) {
        T remove;
        if constexpr (std::is_same_v<T, TkezAMQPFramePayload_Method_QueueDelete>)
            remove.SetQueue(aName);
        else
            remove.SetExchange(aName);
        Write("c", remove);
    }
    void Write(const std::string& aChannel, const TkezAMQPFramePayload_Method& aMethod) {
        Record.MethodWritten(aChannel, aMethod);
    }
    std::string Now() const { return Describe(Record.Snapshot()); }

    TkezAMQPTopology Record;
};

TEST_F(Topology, RecordsWhatWasDeclaredButNotWhatWasOnlyCheckedNorWhatWasDeleted) {
    Open("c");
    QoS("c", 10, false);
    QoS("c", 50, true);
    QoS("c", 20, false);
    Write("c", TkezAMQPFramePayload_Method_ConfirmSelect());
    Exchange("x");
    Exchange("checked", true);
    Queue("q");
    Queue("looked-at", true);
    Queue("gone");
    Bind("q", "x", "a");
    Bind("q", "x", "a"); // once
    Bind("q", "x", "b");
    Bind("gone", "x", "a");
    BindExchange("x2", "x");
    UnBind("q", "x", "b");
    Delete<TkezAMQPFramePayload_Method_QueueDelete>("gone");
    EXPECT_EQ(Now(), "channel c qos 20 global 50 confirm\n"
                     "exchange x direct durable\n"
                     "queue q\n"
                     "bind x>q:a\n"
                     "e2e x>x2:\n");
    Delete<TkezAMQPFramePayload_Method_ExchangeDelete>("x");
    EXPECT_EQ(Now(), "channel c qos 20 global 50 confirm\nqueue q\n");
}

TEST_F(Topology, NamesTheBrokerChoosesComeFromItsRepliesInTheOrderOfTheRequests) {
    Open("c");
    Queue("", true);        // passive: a reply, nothing to record
    Queue("");              // server-named
    Queue("", false, true); // no-wait: no reply, so no name, ever
    Queue("named");
    Record.QueueDeclared("c", "amq.gen-1"); // the passive one's
    Record.QueueDeclared("c", "amq.gen-2");
    Record.QueueDeclared("c", "named");
    Consume("c", "amq.gen-2", "");
    Consume("c", "named", "mine");
    Record.ConsumeStarted("c", "amq.ctag-1");
    Record.ConsumeStarted("c", "mine");
    EXPECT_EQ(Now(), "channel c\nqueue named\nqueue amq.gen-2 server-named\n"
                     "consumer mine c named\nconsumer amq.ctag-1 c amq.gen-2\n");
    // Replies of a lost connection never come: the next one starts afresh.
    Queue("");
    Record.ForgetPendingReplies();
    Record.QueueDeclared("c", "amq.gen-3");
    Bind("amq.gen-2", "x", "k");
    Record.RenameQueue("amq.gen-2", "amq.gen-4");
    EXPECT_EQ(Now(), "channel c\nqueue named\nqueue amq.gen-4 server-named\nbind x>amq.gen-4:k\n"
                     "consumer mine c named\nconsumer amq.ctag-1 c amq.gen-4\n");
}

TEST_F(Topology, ConsumersEndWithTheirChannelTheirCancelOrTheBrokersAndAnAutoDeleteQueueWithItsLast) {
    Open("c");
    Open("d");
    Queue("auto", false, false, true);
    Queue("plain");
    Consume("c", "auto", "t1");
    Consume("c", "auto", "t2");
    Consume("d", "plain", "t3");
    Consume("c", "plain", "t4");
    Cancel("t1");
    EXPECT_EQ(Now(), "channel c\nchannel d\nqueue auto auto-delete\nqueue plain\n"
                     "consumer t2 c auto\nconsumer t3 d plain\nconsumer t4 c plain\n");
    Cancel("t2"); // the last one: the broker deletes the queue
    Record.ConsumerCancelled("t3");
    Record.ChannelClosed("c");
    EXPECT_EQ(Now(), "channel d\nqueue plain\n");
    Close("d");
    Record.Clear();
    EXPECT_EQ(Now(), "");
}

} // namespace
