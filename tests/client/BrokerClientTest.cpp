// The C++ interface when the broker pushes back or goes away, on the throw-away node: a publisher bounded in
// flight waits instead of dropping (a full queue that refuses, a memory alarm), and an operation started
// while the broker is down waits through its restart.
#include "../protocol/ThrowawayNode.h"
#include "ThreadSanitizerSuppressions.h"
#include "kez_client.h"

#include <gmock/gmock.h>

#include <csignal>
#include <future>
#include <thread>
#include <vector>

using namespace kez::amqp;
using namespace std::chrono_literals;
using kez::test::BrokerCtl;
using kez::test::UniqueName;

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return KEZ_TSAN_SUPPRESS_EXCEPTION_PTR_FREE; }
#endif

namespace {

const std::string Uri = "amqp://guest:guest@127.0.0.1:" + std::to_string(KEZ_TEST_AMQP_PORT) + "/%2F";

// Every confirmation ends once: the counts of acked and nacked add up to what was published.
struct TOutcomes {
    std::atomic<int> Acked{0};
    std::atomic<int> Nacked{0};
    std::atomic<int> Other{0};
    void Take(Operation<void>& aConfirmation) {
        try {
            aConfirmation.get();
            ++Acked;
        } catch (const PublishError& e) {
            (e.reason() == PublishError::Reason::nacked ? Nacked : Other)++;
        } catch (const std::exception&) {
            ++Other;
        }
    }
};

TEST(ClientBackpressure, ABoundedPublisherWaitsForRoomAndEveryConfirmationEndsOnce) {
    Connection connection(Uri, {.max_in_flight_messages = 5});
    Channel channel = connection.channel();
    channel.confirm_select();
    const std::string queue =
        channel
            .declare_queue(UniqueName("bounded"),
                           {.exclusive = true,
                            .arguments = {arguments::max_length(50), arguments::overflow("reject-publish")}})
            .name;
    constexpr int Count = 300;
    std::vector<Operation<void>> confirmations;
    size_t mostUnsettled = 0;
    for (int i = 0; i < Count; ++i) {
        confirmations.push_back(channel.publish("", queue, std::to_string(i)));
        size_t unsettled = 0;
        for (auto it = confirmations.rbegin(); it != confirmations.rend() && unsettled <= 5; ++it)
            unsettled += it->is_ready() ? 0 : 1;
        mostUnsettled = std::max(mostUnsettled, unsettled);
    }
    TOutcomes outcomes;
    for (auto& confirmation : confirmations)
        outcomes.Take(confirmation);
    EXPECT_LE(mostUnsettled, 5u);
    EXPECT_EQ(outcomes.Acked + outcomes.Nacked, Count);
    EXPECT_EQ(outcomes.Other, 0);
    // The queue refused what it had no room for, and the publisher heard of each one.
    EXPECT_EQ(outcomes.Acked, 50);
    EXPECT_EQ(channel.purge_queue(queue), 50u);
}

// A memory alarm raised on the node by lowering its watermark below what it uses; lifted whatever the test's
// outcome, so that later tests find the node accepting publishes.
struct TMemoryAlarm {
    TMemoryAlarm() { BrokerCtl("set_vm_memory_high_watermark 0.0000001"); }
    ~TMemoryAlarm() { Lift(); }
    void Lift() { BrokerCtl("set_vm_memory_high_watermark 0.4"); }
};

TEST(ClientBackpressure, UnderAMemoryAlarmPublishingWaitsAndNothingIsDropped) {
    Connection connection(Uri, {.max_in_flight_messages = 20});
    Channel channel = connection.channel();
    channel.confirm_select();
    const std::string queue = channel.declare_queue(UniqueName("alarm"), {.exclusive = true}).name;
    std::optional<TMemoryAlarm> alarm(std::in_place);
    constexpr int Count = 200;
    std::atomic<int> published{0};
    TOutcomes outcomes;
    std::thread publisher([&] {
        std::vector<Operation<void>> confirmations;
        for (int i = 0; i < Count; ++i) {
            confirmations.push_back(channel.publish("", queue, "held", {.timeout = 60s}));
            ++published;
        }
        for (auto& confirmation : confirmations)
            outcomes.Take(confirmation);
    });
    // The broker blocks the connection once the alarm reaches it; the publisher then waits.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!connection.is_blocked() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(connection.is_blocked());
    const int whileBlocked = published.load();
    EXPECT_LT(whileBlocked, Count);
    alarm.reset();
    publisher.join();
    EXPECT_EQ(outcomes.Acked, Count);
    EXPECT_EQ(outcomes.Nacked + outcomes.Other, 0);
    EXPECT_EQ(channel.declare_queue(queue, {.passive = true}).message_count, static_cast<uint32_t>(Count));
}

TEST(ClientRecovery, AnOperationStartedWhileTheBrokerIsDownWaitsThroughItsRestart) {
    Connection connection(Uri);
    Channel channel = connection.channel();
    const std::string queue = UniqueName("through-restart");
    channel.declare_queue(queue, {.durable = true});
    ASSERT_TRUE(kez::test::SyncDeclarations());
    const pid_t node = kez::test::NodeProcess();
    ASSERT_GT(node, 0);
    ASSERT_EQ(kill(node, SIGKILL), 0);
    const auto down = std::chrono::steady_clock::now() + 10s;
    while (connection.is_open() && std::chrono::steady_clock::now() < down)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(connection.is_open());
    // Started while the broker is away: it waits for the rebuilt connection instead of failing at once.
    Operation<Operation<void>> published =
        channel.async_publish("", queue, "after the restart", {.timeout = 90s});
    Operation<QueueInfo> declared = channel.async_declare_queue(queue, {.durable = true, .timeout = 90s});
    EXPECT_FALSE(declared.wait_for(200ms));
    while (kill(node, 0) == 0)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(kez::test::StartNode());
    EXPECT_EQ(declared.get().name, queue);
    published.get().get();
    EXPECT_EQ(channel.declare_queue(queue, {.passive = true}).message_count, 1u);
    channel.delete_queue(queue);
}

// With the confirm buffer, a broker's death under unconfirmed publishes loses none of them: the buffer
// publishes them again on the rebuilt connection, and each confirmation ends on its message's final ack.
TEST(ClientRecovery, WithTheConfirmBufferEachConfirmationEndsOnItsFinalAckThroughABrokersDeath) {
    Connection connection(Uri, {.confirm_buffer = 16 << 20, .operation_timeout = 90s});
    Channel channel = connection.channel();
    const std::string queue = UniqueName("kept");
    channel.declare_queue(queue, {.durable = true});
    ASSERT_TRUE(kez::test::SyncDeclarations());
    channel.confirm_select();
    constexpr int Count = 500;
    Message message("kept until acked");
    message.delivery_mode = DeliveryMode::persistent;
    std::vector<Operation<void>> confirmations;
    for (int i = 0; i < Count; ++i)
        confirmations.push_back(channel.publish("", queue, message));
    const pid_t node = kez::test::NodeProcess();
    ASSERT_GT(node, 0);
    ASSERT_EQ(kill(node, SIGKILL), 0);
    while (kill(node, 0) == 0)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(kez::test::StartNode());
    TOutcomes outcomes;
    for (Operation<void>& confirmation : confirmations)
        if (confirmation.wait_for(90s))
            outcomes.Take(confirmation);
        else
            ++outcomes.Other;
    EXPECT_EQ(outcomes.Acked, Count);
    EXPECT_EQ(outcomes.Nacked + outcomes.Other, 0);
    // What the dead node had not confirmed may have reached its disk too: published again, it is there twice.
    EXPECT_GE(channel.declare_queue(queue, {.passive = true}).message_count, static_cast<uint32_t>(Count));
    channel.delete_queue(queue);
}

} // namespace
