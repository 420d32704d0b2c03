/*
 * Checks the engine's broker operations against a scripted broker. It covers the exact arguments
 * each request writes, the event each reply raises, how replies are matched when several requests
 * wait on one channel, and the true or false result of the waiting Ex forms. RecordReplyEvents
 * turns every reply handler into one log line, so tests compare log lines. The table-driven suites
 * run each row under several split modes. Requests are read back with NextFrame in the order they
 * were written, and replies are sent directly with SendMethod or set up in advance with Respond.
 */
#include "EngineTestBase.h"

#include <future>

using namespace kez;
using namespace kez::test;

namespace {

// Records every reply event as one line.
void RecordReplyEvents(TkezAMQP_Client& aEngine, TEventLog& aLog) {
    // The lambdas capture aLog by reference, so the log must outlive these handlers; each caller
    // here passes the log of the broker that owns the engine.
    aEngine.OnAMQPExchangeDeclare = [&](TObject*, const std::string& c, const std::string& x) {
        aLog.Add("exchange-declare:" + c + ":" + x);
    };
    aEngine.OnAMQPExchangeDelete = [&](TObject*, const std::string& c, const std::string& x) {
        aLog.Add("exchange-delete:" + c + ":" + x);
    };
    aEngine.OnAMQPExchangeBind = [&](TObject*, const std::string& c, const std::string& d,
                                     const std::string& x) {
        aLog.Add("exchange-bind:" + c + ":" + d + ":" + x);
    };
    aEngine.OnAMQPExchangeUnBind = [&](TObject*, const std::string& c, const std::string& d,
                                       const std::string& x) {
        aLog.Add("exchange-unbind:" + c + ":" + d + ":" + x);
    };
    // m and n are the message and consumer counts from DeclareOk in wire order, so the reply
    // Long(3).Long(1) logs ":3:1".
    aEngine.OnAMQPQueueDeclare = [&](TObject*, const std::string& c, const std::string& q, int32_t m,
                                     int32_t n) {
        aLog.Add("queue-declare:" + c + ":" + q + ":" + std::to_string(m) + ":" + std::to_string(n));
    };
    aEngine.OnAMQPQueueBind = [&](TObject*, const std::string& c, const std::string& q,
                                  const std::string& x) { aLog.Add("queue-bind:" + c + ":" + q + ":" + x); };
    aEngine.OnAMQPQueueUnBind = [&](TObject*, const std::string& c, const std::string& q,
                                    const std::string& x) {
        aLog.Add("queue-unbind:" + c + ":" + q + ":" + x);
    };
    aEngine.OnAMQPQueuePurge = [&](TObject*, const std::string& c, const std::string& q, int32_t m) {
        aLog.Add("queue-purge:" + c + ":" + q + ":" + std::to_string(m));
    };
    aEngine.OnAMQPQueueDelete = [&](TObject*, const std::string& c, const std::string& q, int32_t m) {
        aLog.Add("queue-delete:" + c + ":" + q + ":" + std::to_string(m));
    };
    aEngine.OnAMQPBasicQoS = [&](TObject*, const std::string& c,
                                 const TkezAMQPFramePayload_Method_BasicQoS& q) {
        aLog.Add("qos:" + c + ":" + std::to_string(q.PrefetchSize()) + ":" +
                 std::to_string(q.PrefetchCount()) + ":" + (q.Global() ? "global" : "channel"));
    };
    aEngine.OnAMQPBasicConsume = [&](TObject*, const std::string& c, const std::string& t) {
        aLog.Add("consume:" + c + ":" + t);
    };
    aEngine.OnAMQPBasicCancelConsume = [&](TObject*, const std::string& c, const std::string& t) {
        aLog.Add("cancel:" + c + ":" + t);
    };
    aEngine.OnAMQPBasicGetEmpty = [&](TObject*, const std::string& c) { aLog.Add("get-empty:" + c); };
    aEngine.OnAMQPBasicRecoverOk = [&](TObject*, const std::string& c) { aLog.Add("recover-ok:" + c); };
    // The transaction kind is logged as its integer; the rows below expect 0 for Select, 1 for
    // Commit and 2 for Rollback.
    aEngine.OnAMQPTransactionOk = [&](TObject*, const std::string& c, TkezAMQPTransaction t) {
        aLog.Add("tx:" + c + ":" + std::to_string(static_cast<int>(t)));
    };
}

class Operations : public EngineTest {
protected:
    void SetUp() override {
        Broker.Handshake();
        Broker.OpenChannel("ch");
        RecordReplyEvents(Engine(), Broker.Log);
    }
};

// A plain operation: the request it writes, the reply the broker sends and the event that reports it.
struct OperationCase {
    const char* Name;
    std::function<void(TkezAMQP_Client&)> Invoke;
    uint16_t Class, Method;
    Wire Arguments;
    uint16_t ReplyMethod; // 0: the broker does not answer
    Wire ReplyArguments;
    const char* Event;
};
void PrintTo(const OperationCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

// An empty field table, a long size of 0, which is what requests write when no arguments text is
// given.
const Wire NoTable = Wire().Long(0);

// Each row's Arguments must equal, octet for octet, what the call writes after class and method.
// Consecutive bit arguments are packed into one octet: DeleteQueue with if-unused and if-empty
// true and no-wait false gives 1 + 2 = 3. The leading Short(0) in most rows is the reserved first
// field of AMQP 0-9-1.
const OperationCase PlainOperations[] = {
    {"DeclareExchange",
     [](auto& e) {
         // The arguments JSON becomes a table whose string value is written as a long string 'S'
         // field.
         e.DeclareExchange("ch", "x", "headers", false, true, false, false, false,
                           R"({"alternate-exchange":"ae"})");
     },
     40, 10,
     Wire().Short(0).ShortStr("x").ShortStr("headers").Octet(2).Table(
         Wire().ShortStr("alternate-exchange").Octet('S').LongStr("ae")),
     11, Wire(), "exchange-declare:ch:x"},
    {"DeclareExchangeAutoDelete",
     [](auto& e) { e.DeclareExchange("ch", "y", "direct", false, false, true, false, false); }, 40, 10,
     Wire().Short(0).ShortStr("y").ShortStr("direct").Octet(4).Raw(NoTable), 11, Wire(),
     "exchange-declare:ch:y"},
    {"DeleteExchange", [](auto& e) { e.DeleteExchange("ch", "x", true, false); }, 40, 20,
     Wire().Short(0).ShortStr("x").Octet(1), 21, Wire(), "exchange-delete:ch:x"},
    {"DeclareQueueServerNamed", [](auto& e) { e.DeclareQueue("ch", "", false, false, true, true, false); },
     50, 10, Wire().Short(0).ShortStr("").Octet(4 + 8).Raw(NoTable), 11,
     Wire().ShortStr("amq.gen-1").Long(3).Long(1), "queue-declare:ch:amq.gen-1:3:1"},
    {"DeclareQueueTtl",
     [](auto& e) {
         // A JSON integer becomes a signed 32-bit 'I' field.
         e.DeclareQueue("ch", "q", false, true, false, false, false, R"({"x-message-ttl":60000})");
     },
     50, 10,
     Wire().Short(0).ShortStr("q").Octet(2).Table(Wire().ShortStr("x-message-ttl").Octet('I').Long(60000)),
     11, Wire().ShortStr("q").Long(0).Long(0), "queue-declare:ch:q:0:0"},
    {"BindQueue", [](auto& e) { e.BindQueue("ch", "q", "x", "k", false, R"({"x-match":"all"})"); }, 50, 20,
     Wire().Short(0).ShortStr("q").ShortStr("x").ShortStr("k").Octet(0).Table(
         Wire().ShortStr("x-match").Octet('S').LongStr("all")),
     21, Wire(), "queue-bind:ch:q:x"},
    {"UnBindQueue", [](auto& e) { e.UnBindQueue("ch", "q", "x", "k"); }, 50, 50,
     Wire().Short(0).ShortStr("q").ShortStr("x").ShortStr("k").Raw(NoTable), 51, Wire(),
     "queue-unbind:ch:q:x"},
    {"PurgeQueue", [](auto& e) { e.PurgeQueue("ch", "q", false); }, 50, 30,
     Wire().Short(0).ShortStr("q").Octet(0), 31, Wire().Long(12), "queue-purge:ch:q:12"},
    {"DeleteQueue", [](auto& e) { e.DeleteQueue("ch", "q", true, true, false); }, 50, 40,
     Wire().Short(0).ShortStr("q").Octet(3), 41, Wire().Long(4), "queue-delete:ch:q:4"},
    {"SetQoS", [](auto& e) { e.SetQoS("ch", 0, 10, false); }, 60, 10, Wire{0, 0, 0, 0, 0, 10, 0}, 11, Wire(),
     "qos:ch:0:10:channel"},
    {"Consume", [](auto& e) { e.Consume("ch", "q", "", false, true, true, false); }, 60, 20,
     Wire().Short(0).ShortStr("q").ShortStr("").Octet(2 + 4).Raw(NoTable), 21, Wire().ShortStr("amq.ctag-1"),
     "consume:ch:amq.ctag-1"},
    {"CancelConsume", [](auto& e) { e.CancelConsume("ch", "amq.ctag-1", false); }, 60, 30,
     Wire().ShortStr("amq.ctag-1").Octet(0), 31, Wire().ShortStr("amq.ctag-1"), "cancel:ch:amq.ctag-1"},
    {"GetMessageEmpty", [](auto& e) { e.GetMessage("ch", "q", true); }, 60, 70,
     Wire().Short(0).ShortStr("q").Octet(1), 72, Wire().ShortStr(""), "get-empty:ch"},
    {"AckMessage", [](auto& e) { e.AckMessage("ch", 1ULL << 33, true); }, 60, 80,
     Wire().LongLong(1ULL << 33).Octet(1), 0, Wire(), nullptr},
    {"RejectMessage", [](auto& e) { e.RejectMessage("ch", 7, false); }, 60, 90, Wire().LongLong(7).Octet(0),
     0, Wire(), nullptr},
    {"Recover", [](auto& e) { e.Recover("ch", true); }, 60, 110, Wire{1}, 111, Wire(), "recover-ok:ch"},
    {"RecoverAsync", [](auto& e) { e.RecoverAsync("ch", false); }, 60, 100, Wire{0}, 0, Wire(), nullptr},
    {"SelectTransaction", [](auto& e) { e.SelectTransaction("ch"); }, 90, 10, Wire(), 11, Wire(), "tx:ch:0"},
    {"CommitTransaction", [](auto& e) { e.CommitTransaction("ch"); }, 90, 20, Wire(), 21, Wire(), "tx:ch:1"},
    {"RollbackTransaction", [](auto& e) { e.RollbackTransaction("ch"); }, 90, 30, Wire(), 31, Wire(),
     "tx:ch:2"},
};

// Each table row is combined with each split mode; PrintTo and the name generator below name the
// tests after the row.
class PlainOperation : public testing::TestWithParam<std::tuple<OperationCase, TSplit>> {};

TEST_P(PlainOperation, WritesItsRequestAndReportsItsReply) {
    const auto& [c, split] = GetParam();
    TScriptedBroker broker(split);
    broker.Handshake();
    const uint16_t channel = broker.OpenChannel("ch");
    RecordReplyEvents(broker.Engine(), broker.Log);
    c.Invoke(broker.Engine());
    // The request must be the next frame after the channel open, sent on the number OpenChannel
    // returned.
    const TWrittenFrame request = broker.NextFrame();
    EXPECT_TRUE(request.Is(c.Class, c.Method));
    EXPECT_EQ(request.Channel, channel);
    EXPECT_EQ(request.Arguments(), c.Arguments.Bytes());
    // Rows with ReplyMethod 0 get no answer, so the engine must write nothing more and no event is
    // awaited.
    if (c.ReplyMethod == 0) {
        EXPECT_TRUE(broker.NoFrameWithin(20));
        return;
    }
    broker.SendMethod(channel, c.Class, c.ReplyMethod, c.ReplyArguments);
    // On failure, prints every logged event so a wrong or missing line can be seen.
    EXPECT_TRUE(broker.Log.WaitFor(c.Event)) << testing::PrintToString(broker.Log.Events());
}

INSTANTIATE_TEST_SUITE_P(Every, PlainOperation,
                         testing::Combine(testing::ValuesIn(PlainOperations),
                                          testing::Values(splitWhole, splitOneByte, splitRandom)),
                         [](const auto& aInfo) {
                             return std::string(std::get<0>(aInfo.param).Name) +
                                    SplitName(std::get<1>(aInfo.param));
                         });

// Requests of one kind written twice on a channel before the broker answers either, with the reply each
// gets and the event line that must report it. A no-wait request of the kind, written between the two where
// the method has one, gets no reply and must not take one.
struct TPipelinedCase {
    const char* Name;
    std::function<void(TkezAMQP_Client&, const std::string& aName, bool aNoWait)> Invoke;
    bool HasNoWait;
    uint16_t Class, ReplyMethod;
    std::function<Wire(const std::string& aName)> Reply;
    std::function<std::string(const std::string& aName)> Event;
};

// Reply and Event both take the request's name, so each of the two answers can be told apart by
// the name of the request it belongs to.
const TPipelinedCase PipelinedCases[] = {
    {"DeclareExchange",
     [](auto& e, const std::string& n, bool w) {
         e.DeclareExchange("ch", n, "fanout", false, false, false, false, w);
     },
     true, 40, 11, [](auto&) { return Wire(); }, [](auto& n) { return "exchange-declare:ch:" + n; }},
    {"DeleteExchange", [](auto& e, const std::string& n, bool w) { e.DeleteExchange("ch", n, false, w); },
     true, 40, 21, [](auto&) { return Wire(); }, [](auto& n) { return "exchange-delete:ch:" + n; }},
    {"BindExchange",
     [](auto& e, const std::string& n, bool w) { e.BindExchange("ch", n, "src-" + n, "k", w); }, true, 40, 31,
     [](auto&) { return Wire(); }, [](auto& n) { return "exchange-bind:ch:" + n + ":src-" + n; }},
    {"UnBindExchange",
     [](auto& e, const std::string& n, bool w) { e.UnBindExchange("ch", n, "src-" + n, "k", w); }, true, 40,
     51, [](auto&) { return Wire(); }, [](auto& n) { return "exchange-unbind:ch:" + n + ":src-" + n; }},
    {"DeclareQueue",
     [](auto& e, const std::string& n, bool w) { e.DeclareQueue("ch", n, false, false, false, false, w); },
     true, 50, 11, [](auto& n) { return Wire().ShortStr(n).Long(0).Long(0); },
     [](auto& n) { return "queue-declare:ch:" + n + ":0:0"; }},
    {"BindQueue", [](auto& e, const std::string& n, bool w) { e.BindQueue("ch", n, "x-" + n, "k", w); }, true,
     50, 21, [](auto&) { return Wire(); }, [](auto& n) { return "queue-bind:ch:" + n + ":x-" + n; }},
    {"UnBindQueue", [](auto& e, const std::string& n, bool) { e.UnBindQueue("ch", n, "x-" + n, "k"); }, false,
     50, 51, [](auto&) { return Wire(); }, [](auto& n) { return "queue-unbind:ch:" + n + ":x-" + n; }},
    {"PurgeQueue", [](auto& e, const std::string& n, bool w) { e.PurgeQueue("ch", n, w); }, true, 50, 31,
     [](auto&) { return Wire().Long(7); }, [](auto& n) { return "queue-purge:ch:" + n + ":7"; }},
    {"DeleteQueue", [](auto& e, const std::string& n, bool w) { e.DeleteQueue("ch", n, false, false, w); },
     true, 50, 41, [](auto&) { return Wire().Long(3); },
     [](auto& n) { return "queue-delete:ch:" + n + ":3"; }},
    // The prefetch count stands for the name: each QosOk reports the QoS its own request asked for.
    {"SetQoS",
     [](auto& e, const std::string& n, bool) { e.SetQoS("ch", 0, static_cast<uint16_t>(n.size()), false); },
     false, 60, 11, [](auto&) { return Wire(); },
     [](auto& n) { return "qos:ch:0:" + std::to_string(n.size()) + ":channel"; }},
    {"Consume",
     [](auto& e, const std::string& n, bool w) { e.Consume("ch", "q", n, false, false, false, w); }, true, 60,
     21, [](auto& n) { return Wire().ShortStr(n); }, [](auto& n) { return "consume:ch:" + n; }},
};

// Every kind at once, two of each (names of different lengths, for the QoS), answered only after all were
// written: the replies come in the order of the wire and each reports its own request.
TEST_P(Operations, PipelinedRequestsOfEveryKindEachGetTheirOwnReply) {
    // The names differ in length because the SetQoS row encodes the name only as its length: 3 and
    // 6.
    const std::string names[] = {"one", "second"};
    size_t written = 0;
    for (const TPipelinedCase& c : PipelinedCases) {
        c.Invoke(Engine(), names[0], false);
        // The no-wait request sits between the two answered ones. A matcher that gave it a reply
        // would shift every later reply by one, and the event list would show it.
        if (c.HasNoWait) {
            c.Invoke(Engine(), "unanswered", true);
            ++written;
        }
        c.Invoke(Engine(), names[1], false);
        written += 2;
    }
    // Consumes every written request, no-wait ones included, so all of them went out before any
    // reply is sent.
    for (size_t i = 0; i < written; ++i)
        Broker.NextFrame();
    TBytes replies;
    std::vector<std::string> expected;
    for (const TPipelinedCase& c : PipelinedCases)
        for (const std::string& name : names) {
            // Replies go on channel 1, the channel SetUp opened as "ch", in the order the answered
            // requests were written.
            replies = Join({replies, MethodFrame(1, c.Class, c.ReplyMethod, c.Reply(name))});
            expected.push_back(c.Event(name));
        }
    Broker.Send(replies);
    // One more event than replies, because the log starts with the connect line, which is erased
    // below.
    ASSERT_TRUE(WaitUntil([&] { return Broker.Log.Events().size() >= expected.size() + 1; }))
        << testing::PrintToString(Broker.Log.Events());
    std::vector<std::string> events = Broker.Log.Events();
    events.erase(events.begin()); // the connect
    EXPECT_EQ(events, expected);
    // Once every reply has matched, no request record may be left waiting on the channel.
    EXPECT_EQ(Engine().Channels().GetChannel(std::string("ch"))->Requests().Size(), 0u);
}

// Two threads wait on one channel: each wait ends with the reply to its own request, in the order the broker
// answers; a request that gave up waiting (a time-out of 0) keeps its place, and its late reply goes to it.
TEST_P(Operations, ExWaitsOnOneChannelEachTakeTheReplyToTheirOwnRequest) {
    // A time-out of 0 returns false at once, but the request is still written and keeps its place
    // among the channel's requests.
    EXPECT_FALSE(Engine().PurgeQueueEx("ch", "early", false, 0));
    EXPECT_TRUE(Broker.NextFrame().Is(50, 30));
    auto purge =
        std::async(std::launch::async, [&] { return Engine().PurgeQueueEx("ch", "late", false, 5000); });
    EXPECT_TRUE(Broker.NextFrame().Is(50, 30));
    auto deletion = std::async(
        std::launch::async, [&] { return Engine().DeleteQueueEx("ch", "gone", false, false, false, 5000); });
    EXPECT_TRUE(Broker.NextFrame().Is(50, 40));

    const auto drained = [&] {
        Engine()
            .Channels()
            .GetChannel(std::string("ch"))
            ->WaitDrained(TkezClock::now() + std::chrono::seconds(5));
    };
    Broker.SendMethod(1, 50, 31, Wire().Long(1)); // the early purge's, which nobody waits for now
    // Waiting for the channel to drain makes sure the first reply was fully handled before
    // checking that it did not complete the late purge.
    drained();
    // The first reply belonged to the early request, so the late purge must still be waiting.
    EXPECT_EQ(purge.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    Broker.SendMethod(1, 50, 31, Wire().Long(2));
    EXPECT_TRUE(purge.get());
    // The delete, written last, is still waiting after the second purge reply.
    EXPECT_EQ(deletion.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    Broker.SendMethod(1, 50, 41, Wire().Long(3));
    EXPECT_TRUE(deletion.get());
    // Each event carries the queue name of the request its reply matched, in the order the broker
    // answered.
    EXPECT_EQ(Broker.Log.Events("queue-"),
              (std::vector<std::string>{"queue-purge:ch:early:1", "queue-purge:ch:late:2",
                                        "queue-delete:ch:gone:3"}));
}

// A request the broker answers with its reply's fields at hand, without the named operation's Ex form.
TEST_P(Operations, ARequestHoldsItsReplysArguments) {
    // RequestWrittenBy returns the record of the request the callback writes, and Await waits on
    // that record directly.
    const TkezAMQPRequestPtr request =
        Engine().RequestWrittenBy([&] { Engine().DeclareQueue("ch", "", false, false, true, true, false); });
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(Broker.NextFrame().Is(50, 10));
    Broker.SendMethod(1, 50, 11, Wire().ShortStr("amq.gen-7").Long(5).Long(1));
    ASSERT_TRUE(Engine().Await(request, 5000));
    // The reply's fields are read from the record itself: the queue name the broker chose and
    // message count 5.
    const auto* declared = request->ReplyAs<TkezAMQPFramePayload_Method_QueueDeclareOk>();
    ASSERT_NE(declared, nullptr);
    EXPECT_EQ(declared->Queue(), "amq.gen-7");
    EXPECT_EQ(declared->MessageCount(), 5u);
    // A no-wait request gets no record: the broker never answers it.
    EXPECT_EQ(Engine().RequestWrittenBy([&] { Engine().PurgeQueue("ch", "q", true); }), nullptr);
}

// A synchronous operation: its reply, and a reply it must not take for success.
struct ExCase {
    const char* Name;
    std::function<bool(TkezAMQP_Client&, int32_t)> Invoke;
    uint16_t Class, Method;
    uint16_t ReplyMethod;
    Wire ReplyArguments;
};

// Test names carry the operation's name, not its octets.
void PrintTo(const ExCase& aCase, std::ostream* aOut) { *aOut << aCase.Name; }

// Each row gives the waiting form, the request class and method it writes, and the reply method
// that completes it, with that reply's arguments.
const ExCase ExOperations[] = {
    {"DeclareExchangeEx",
     [](auto& e, int32_t t) {
         return e.DeclareExchangeEx("ch", "x", "topic", false, false, false, false, false, t);
     },
     40, 10, 11, Wire()},
    {"DeleteExchangeEx", [](auto& e, int32_t t) { return e.DeleteExchangeEx("ch", "x", false, false, t); },
     40, 20, 21, Wire()},
    {"DeclareQueueEx",
     [](auto& e, int32_t t) { return e.DeclareQueueEx("ch", "q", false, false, false, false, false, t); }, 50,
     10, 11, Wire().ShortStr("q").Long(0).Long(0)},
    {"BindQueueEx", [](auto& e, int32_t t) { return e.BindQueueEx("ch", "q", "x", "k", false, t); }, 50, 20,
     21, Wire()},
    {"UnBindQueueEx", [](auto& e, int32_t t) { return e.UnBindQueueEx("ch", "q", "x", "k", t); }, 50, 50, 51,
     Wire()},
    {"PurgeQueueEx", [](auto& e, int32_t t) { return e.PurgeQueueEx("ch", "q", false, t); }, 50, 30, 31,
     Wire().Long(0)},
    {"DeleteQueueEx", [](auto& e, int32_t t) { return e.DeleteQueueEx("ch", "q", false, false, false, t); },
     50, 40, 41, Wire().Long(0)},
    {"SetQoSEx", [](auto& e, int32_t t) { return e.SetQoSEx("ch", 0, 1, true, t); }, 60, 10, 11, Wire()},
    {"ConsumeEx", [](auto& e, int32_t t) { return e.ConsumeEx("ch", "q", "tag", false, false, false, t); },
     60, 20, 21, Wire().ShortStr("tag")},
    {"CancelConsumeEx", [](auto& e, int32_t t) { return e.CancelConsumeEx("ch", "tag", t); }, 60, 30, 31,
     Wire().ShortStr("tag")},
    {"GetMessageEx", [](auto& e, int32_t t) { return e.GetMessageEx("ch", "q", t); }, 60, 70, 71,
     Wire().LongLong(1).Octet(0).ShortStr("").ShortStr("q").Long(0)},
    {"RecoverEx", [](auto& e, int32_t t) { return e.RecoverEx("ch", true, t); }, 60, 110, 111, Wire()},
    {"SelectTransactionEx", [](auto& e, int32_t t) { return e.SelectTransactionEx("ch", t); }, 90, 10, 11,
     Wire()},
    {"CommitTransactionEx", [](auto& e, int32_t t) { return e.CommitTransactionEx("ch", t); }, 90, 20, 21,
     Wire()},
    {"RollbackTransactionEx", [](auto& e, int32_t t) { return e.RollbackTransactionEx("ch", t); }, 90, 30, 31,
     Wire()},
};

class ExOperation : public testing::TestWithParam<std::tuple<ExCase, TSplit>> {};

TEST_P(ExOperation, TrueOnItsReplyFalseOtherwise) {
    const auto& [c, split] = GetParam();
    TScriptedBroker broker(split);
    broker.Handshake();
    broker.OpenChannel("ch");

    // No reply: false after the time-out, and at once for a time-out of 0; the request is written either way.
    EXPECT_FALSE(c.Invoke(broker.Engine(), 0));
    EXPECT_TRUE(broker.NextFrame().Is(c.Class, c.Method));
    // With no reply, a time-out of 30 also ends in false, after the request was written.
    EXPECT_FALSE(c.Invoke(broker.Engine(), 30));
    EXPECT_TRUE(broker.NextFrame().Is(c.Class, c.Method));

    // A reply that is not in the wait set does not complete the wait.
    broker.Respond(c.Class, c.Method,
                   [](const TWrittenFrame& f) { return MethodFrame(f.Channel, 20, 21, Wire{1}); });
    // The Respond just installed answers the request with 20/21, a channel reply outside the row's
    // wait set, so the wait runs to its time-out of 100 and ends false.
    EXPECT_FALSE(c.Invoke(broker.Engine(), 100));
    EXPECT_TRUE(broker.NextFrame().Is(c.Class, c.Method));

    // The broker closing the channel instead of replying wakes the wait with false.
    broker.Respond(c.Class, c.Method, [](const TWrittenFrame& f) {
        return MethodFrame(f.Channel, 20, 40, Wire().Short(404).ShortStr("NOT_FOUND").Short(50).Short(10));
    });
    // The Respond above closes the channel with 404 instead. The wait must return false well
    // before its 60000 time-out, and the engine then sends Channel.CloseOk (20/41), which is read
    // next.
    EXPECT_FALSE(c.Invoke(broker.Engine(), 60000));
    EXPECT_TRUE(broker.NextFrame().Is(c.Class, c.Method));
    EXPECT_TRUE(broker.NextFrame().Is(20, 41));
    // The broker closed "ch", so it is opened again for the last case.
    broker.OpenChannel("ch");

    // Disconnect during the wait wakes it with false.
    std::thread disconnect([&] {
        // Waits until the Ex request is written, so Disconnect lands while the call is waiting.
        broker.NextFrame();
        broker.Engine().Disconnect();
    });
    EXPECT_FALSE(c.Invoke(broker.Engine(), 60000));
    disconnect.join();
}

TEST_P(ExOperation, ReplyInTheWaitSetCompletesIt) {
    const auto& [c, split] = GetParam();
    TScriptedBroker broker(split);
    broker.Handshake();
    broker.OpenChannel("ch");
    // Answers each request of the row's kind with exactly the reply that row says completes it.
    broker.Respond(c.Class, c.Method, [&c = c](const TWrittenFrame& f) {
        return MethodFrame(f.Channel, c.Class, c.ReplyMethod, c.ReplyArguments);
    });
    EXPECT_TRUE(c.Invoke(broker.Engine(), 5000));
}

// Ex rows run only under the whole and random splits.
INSTANTIATE_TEST_SUITE_P(Every, ExOperation,
                         testing::Combine(testing::ValuesIn(ExOperations),
                                          testing::Values(splitWhole, splitRandom)),
                         [](const auto& aInfo) {
                             return std::string(std::get<0>(aInfo.param).Name) +
                                    SplitName(std::get<1>(aInfo.param));
                         });

// GetEmpty (60/72) ends the wait with false, but its event still fires.
TEST_P(Operations, GetMessageExIsFalseForGetEmptyAndTrueForGetOk) {
    Broker.Respond(
        60, 70, [](const TWrittenFrame& f) { return MethodFrame(f.Channel, 60, 72, Wire().ShortStr("")); });
    EXPECT_FALSE(Engine().GetMessageEx("ch", "q", 5000));
    EXPECT_TRUE(Broker.Log.WaitFor("get-empty:ch"));
    // The Get is always written with no-ack false.
    EXPECT_EQ(Broker.NextFrame().Arguments(), Wire().Short(0).ShortStr("q").Octet(0).Bytes());
}

TEST_P(Operations, ConsumeExAndCancelConsumeExNeverAskForNoWait) {
    Broker.Respond(60, 20, [](const TWrittenFrame& f) {
        return MethodFrame(f.Channel, 60, 21, Wire().ShortStr("amq.ctag-9"));
    });
    // The expected arguments show a Consume with no-wait off, so the ConsumeOk the Ex form waits
    // for is sent, here carrying the tag the broker chose.
    EXPECT_TRUE(Engine().ConsumeEx("ch", "q", "", false, true, false, 5000));
    EXPECT_TRUE(Broker.Log.WaitFor("consume:ch:amq.ctag-9"));
    EXPECT_EQ(Broker.NextFrame().Arguments(),
              Wire().Short(0).ShortStr("q").ShortStr("").Octet(2).Raw(NoTable).Bytes());
}

// A handler for a channel-1 reply calls an Ex form on channel "other" and must receive its reply.
// This shows a wait inside a handler does not stop frames for another channel from being read and
// handled.
TEST_P(Operations, AnExFromAHandlerOnAnotherChannelCompletes) {
    Broker.OpenChannel("other");
    Broker.Respond(90, 10, [](const TWrittenFrame& f) { return MethodFrame(f.Channel, 90, 11); });
    Engine().OnAMQPBasicRecoverOk = [this](TObject*, const std::string&) {
        Broker.Log.Add(Engine().SelectTransactionEx("other", 5000) ? "nested:true" : "nested:false");
    };
    // Basic.RecoverOk (60/111) on channel 1 fires the handler set above.
    Broker.SendMethod(1, 60, 111);
    EXPECT_TRUE(Broker.Log.WaitFor("nested:true"));
}

KEZ_FOR_EVERY_SPLIT(Operations);

} // namespace
