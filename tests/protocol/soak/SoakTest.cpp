// Minutes of publishing and consuming through proxies that cut the connections at random every few seconds:
// with recovery and the confirm buffer nothing is lost, and memory stays bounded. KEZ_SOAK_SECONDS sets the
// length (300 by default).
#include "../FaultProxy.h"
#include "../RecoveryLog.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace kez;
using namespace kez::test;

namespace {

// The wait given to each setup call below (channel, confirm mode, queue, QoS, consume).
constexpr int32_t Timeout = 20000;
using TClock = std::chrono::steady_clock;

// Takes the second field of /proc/self/statm, the resident pages, and turns it into MB with the
// page size: 25600 pages of 4096 bytes give 100. If the file cannot be read, both fields stay 0
// and the result is 0.
long ResidentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// Cuts the proxy's connections at random every one to five seconds until stopped.
class TRandomCuts {
public:
    // The thread starts at construction and waits between 1000 and 4999 ms on FStop. A timeout
    // with FStopping still false cuts the proxy's open connections and counts the cut; Stop makes
    // the predicate true and ends the loop.
    explicit TRandomCuts(TFaultProxy& aProxy)
        : FThread([this, &aProxy] {
              std::mt19937 random{std::random_device{}()};
              std::unique_lock lock(FLock);
              // wait_for with a predicate returns false only when the time ran out without a stop,
              // so each false result means one cut.
              while (!FStop.wait_for(lock, std::chrono::milliseconds(1000 + random() % 4000),
                                     [this] { return FStopping; })) {
                  aProxy.CutOpen();
                  ++FCuts;
              }
          }) {}
    // Stops and joins here as well, so an early return from a failed ASSERT never destroys a
    // joinable std::thread, which would call std::terminate.
    ~TRandomCuts() { Stop(); }
    // The flag is set under the lock so the waiting thread cannot miss it between its check and
    // its wait. A second call only notifies, since the thread is no longer joinable.
    void Stop() {
        {
            std::lock_guard guard(FLock);
            FStopping = true;
        }
        FStop.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    // Atomic, so it can be read while the cutting thread still writes it.
    int Cuts() const { return FCuts; }

private:
    std::mutex FLock;
    std::condition_variable FStop;
    bool FStopping = false;
    std::atomic<int> FCuts{0};
    // Declared last: members are built in declaration order, so the lock, the condition variable
    // and the flag exist before the thread body runs.
    std::thread FThread;
};

// Aims the client at the proxy's port instead of the broker's, so every cut the proxy makes hits
// this client, and switches its watch dog on with backoff.
void Reconnecting(TLiveBroker& aBroker, const TFaultProxy& aProxy) {
    aBroker.Client->SetPort(aProxy.Port());
    TkezWSWatchDogClient_Options watchDog;
    watchDog.SetEnabled(true);
    watchDog.SetBackoff(true);
    aBroker.Client->SetWatchDog(watchDog);
}

TEST(Soak, ConnectionsCutAtRandomForMinutesLoseNoMessageAndKeepMemoryBounded) {
    const char* length = std::getenv("KEZ_SOAK_SECONDS");
    // atoi gives 0 for text that is not a number, and a zero duration publishes nothing.
    const auto duration = std::chrono::seconds(length ? std::atoi(length) : 300);
    // Publishing pauses while the confirm buffer holds this many or more unconfirmed messages,
    // which caps what the producer keeps between cuts.
    constexpr size_t Window = 2000;

    const std::string queue = UniqueName("kez-soak");
    TFaultProxy producerProxy(static_cast<uint16_t>(TestBrokerPort()));
    TFaultProxy consumerProxy(static_cast<uint16_t>(TestBrokerPort()));
    TLiveBroker producer;
    RecordRecovery(producer, 16 << 20);
    TLiveBroker consumer;
    RecordRecovery(consumer);
    Reconnecting(producer, producerProxy);
    Reconnecting(consumer, consumerProxy);

    std::mutex lock;
    // Indexed by message id, each slot counts that id's deliveries; a slot left at 0 is a lost
    // message.
    std::vector<uint16_t> received;
    consumer.AMQP->OnAMQPBasicDeliver = [&](TObject*, const std::string& aChannel,
                                            const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                            TkezAMQPMessageContent& aContent) {
        // Bodies are "id-N": substr(3) drops "id-", so "id-42" gives 42.
        const auto id = static_cast<size_t>(std::stoul(aContent.Body().AsString().substr(3)));
        {
            std::lock_guard guard(lock);
            // Grows to id + 1 so ids arriving out of order still get a slot; skipped slots stay 0
            // until their message comes.
            if (id >= received.size()) received.resize(id + 1);
            ++received[id];
        }
        // A delivery whose ack fails here is counted once now and again when redelivered, which
        // shows up as a duplicate rather than a loss.
        try {
            consumer.AMQP->AckMessage(aChannel, aDeliver.DeliveryTag(), false);
        } catch (const std::exception&) {
            // Its connection is gone: the queue delivers it again.
        }
    };
    ASSERT_TRUE(producer.Connect()) << testing::PrintToString(producer.Log.Events());
    ASSERT_TRUE(consumer.Connect()) << testing::PrintToString(consumer.Log.Events());
    ASSERT_TRUE(producer.AMQP->OpenChannelEx("pub", Timeout));
    ASSERT_TRUE(producer.AMQP->SelectConfirmEx("pub", Timeout));
    ASSERT_TRUE(producer.AMQP->DeclareQueueEx("pub", queue, false, true, false, false, false, Timeout));
    ASSERT_TRUE(consumer.AMQP->OpenChannelEx("sub", Timeout));
    // Prefetch size 0 and a count of 500 unacknowledged messages, per channel since global is
    // false.
    ASSERT_TRUE(consumer.AMQP->SetQoSEx("sub", 0, 500, false, Timeout));
    // Acks are manual, so messages still unacked when the consumer's connection is cut go back to
    // the queue.
    ASSERT_TRUE(consumer.AMQP->ConsumeEx("sub", queue, "c", false, false, false, Timeout));

    // The cuts start only now, so the setup calls above are never interrupted.
    TRandomCuts producerCuts(producerProxy), consumerCuts(consumerProxy);
    const auto started = TClock::now();
    long residentEarly = 0, residentPeak = 0;
    size_t published = 0;
    while (TClock::now() - started < duration) {
        // If the buffer stays at the window for 60 s, the producer is not recovering; the failure
        // prints its log.
        ASSERT_TRUE(WaitUntil([&] { return producer.AMQP->ConfirmBufferCount() < Window; }, 60000))
            << "stuck at " << published << ": " << testing::PrintToString(producer.Log.Events());
        producer.AMQP->PublishMessage("pub", "", queue, "id-" + std::to_string(published), false, false);
        ++published;
        // Samples memory every 10000 publishes. The first sample after a tenth of the run (30 s of
        // 300) becomes the baseline, so start-up growth is left out of the bound.
        if (published % 10000 == 0) {
            const long resident = ResidentMB();
            if (residentEarly == 0 && TClock::now() - started > duration / 10) residentEarly = resident;
            residentPeak = std::max(residentPeak, resident);
        }
    }
    // Cutting stops first so the last confirms and deliveries can complete.
    producerCuts.Stop();
    consumerCuts.Stop();
    // An empty confirm buffer means the broker confirmed every publish.
    EXPECT_TRUE(WaitUntil([&] { return producer.AMQP->ConfirmBufferCount() == 0; }, 60000))
        << producer.AMQP->ConfirmBufferCount() << " unconfirmed";
    const auto allReceived = [&] {
        std::lock_guard guard(lock);
        return received.size() == published &&
               std::all_of(received.begin(), received.end(), [](uint16_t n) { return n > 0; });
    };
    EXPECT_TRUE(WaitUntil(allReceived, 60000));

    std::lock_guard guard(lock);
    // Ids past received's end count as lost, plus zero slots inside it: published 10, size 8 with
    // one zero gives 3 lost. Each extra delivery of an id adds one duplicate.
    size_t lost = published - std::min(published, received.size()), duplicates = 0;
    for (const uint16_t n : received) {
        if (n == 0) ++lost;
        if (n > 1) duplicates += n - 1;
    }
    const double seconds = std::chrono::duration<double>(TClock::now() - started).count();
    std::printf(
        "%zu messages in %.0f s through %d cuts of the producer's connection and %d of the consumer's, "
        "%zu recoveries: %zu lost, %zu delivered more than once; resident %ld MB after a tenth of the "
        "time, at most %ld MB\n",
        published, seconds, producerCuts.Cuts(), consumerCuts.Cuts(),
        producer.Log.Count("recovered") + consumer.Log.Count("recovered"), lost, duplicates, residentEarly,
        residentPeak);
    EXPECT_EQ(lost, 0u);
    // Any producer event beginning "drop:" fails the test and is printed.
    EXPECT_EQ(producer.Log.CountPrefix("drop:"), 0u) << testing::PrintToString(producer.Log.Events("drop:"));
    // Bounded: what the buffer, the window and the record of ids take, not growing with each cut.
    EXPECT_LT(residentPeak - residentEarly, 64) << "resident memory grew from " << residentEarly << " MB";
}

} // namespace
