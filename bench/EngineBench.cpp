// The engine fed from memory: received messages from Read (64 KiB blocks) to OnAMQPBasicDeliver, on 1 to 512
// channels, published messages (also on a confirm channel) into a counting OnAMQPWriteBytes, the CPU an idle
// engine with 100 channels takes, and the threads and memory 1,000 open channels hold; channels on threads
// of their own and on a pool of workers, and handled on the reading thread.
#include "kezAMQP_Client.h"
#include "kezBase_ReadCycle.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace kez;

namespace {

constexpr size_t BlockSize = 64 * 1024;

TBytes MethodFrame(uint16_t aChannel, uint16_t aClass, uint16_t aMethod, const TBytes& aArguments) {
    TBytes frame{1};
    WriteShort(aChannel, frame);
    WriteLong(static_cast<uint32_t>(aArguments.size() + 4), frame);
    WriteShort(aClass, frame);
    WriteShort(aMethod, frame);
    frame.insert(frame.end(), aArguments.begin(), aArguments.end());
    frame.push_back(AMQPFrameEnd);
    return frame;
}

// Deliver, content header and body frames of aBodySize octets (cut at 131072) for aCount messages, spread
// over channels 1..aChannels in turn.
TBytes DeliveryStream(size_t aCount, int aChannels, size_t aBodySize) {
    TBytes stream;
    const TBytes body(aBodySize, 'b');
    for (size_t i = 0; i < aCount; ++i) {
        const auto channel = static_cast<uint16_t>(1 + i % static_cast<size_t>(aChannels));
        TBytes args;
        WriteShortString("amq.ctag-Lm2x7QbJ1kV3", args);
        WriteLongLong(i + 1, args);
        WriteOctet(0, args);
        WriteShortString("amq.direct", args);
        WriteShortString("orders.created", args);
        const TBytes deliver = MethodFrame(channel, 60, 60, args);
        stream.insert(stream.end(), deliver.begin(), deliver.end());

        TkezAMQPFrame header;
        header.Header().SetType(amqpFrameHeader);
        header.Header().SetChannel(channel);
        header.Payload_ContentHeader().SetBodySize(aBodySize);
        header.WriteTo(stream);

        TMemoryStream data(body);
        for (size_t offset = 0; offset < aBodySize; offset += 131072 - 8) {
            TkezAMQPFrame frame;
            frame.Header().SetType(amqpFrameBody);
            frame.Header().SetChannel(channel);
            data.SetPosition(static_cast<int64_t>(offset));
            frame.Payload_ContentBody().SetData(&data);
            frame.Payload_ContentBody().SetDataSize(
                static_cast<int64_t>(std::min<size_t>(131072 - 8, aBodySize - offset)));
            frame.WriteTo(stream);
        }
    }
    return stream;
}

// Counts deliveries and lets the feeding thread wait for all of them.
struct DeliveryCounter {
    std::mutex Lock;
    std::condition_variable Done;
    size_t Count = 0;
    size_t Expected = 0;

    void Add() {
        std::lock_guard guard(Lock);
        if (++Count == Expected) Done.notify_all();
    }
    void Reset(size_t aExpected) {
        std::lock_guard guard(Lock);
        Count = 0;
        Expected = aExpected;
    }
    void Wait() {
        std::unique_lock lock(Lock);
        Done.wait(lock, [&] { return Count >= Expected; });
    }
};

// aWorkers: the engine's ChannelWorkers (0, a thread per channel); aOnReader: its HandleOnReader.
std::shared_ptr<TkezAMQP_Client> MakeEngine(uint32_t aWorkers, bool aOnReader = false) {
    auto engine = TkezAMQP_Client::Create();
    TkezAMQPOptions options = engine->AMQPOptions();
    options.SetChannelWorkers(aWorkers);
    options.SetHandleOnReader(aOnReader);
    engine->SetAMQPOptions(options);
    return engine;
}

// With aOnReader, the benchmark's thread reads as a socket's read thread does: idle channels' handlers run
// on it at the end of each block.
void ReceiveDeliveries(benchmark::State& aState, int aChannels, size_t aBodySize, size_t aMessages,
                       uint32_t aWorkers = 0, bool aOnReader = false) {
    const TBytes stream = DeliveryStream(aMessages, aChannels, aBodySize);
    auto engine = MakeEngine(aWorkers, aOnReader);
    // Nothing here blocks: reading is never handed on.
    TkezReadCycle cycle(nullptr);
    DeliveryCounter counter;
    std::atomic<int64_t> received{0};
    engine->OnAMQPBasicDeliver = [&](TObject*, const std::string&,
                                     const TkezAMQPFramePayload_Method_BasicDeliver&,
                                     TkezAMQPMessageContent& aContent) {
        received += aContent.Body().Data().Size();
        counter.Add();
    };
    for (auto _ : aState) {
        counter.Reset(aMessages);
        for (size_t at = 0; at < stream.size(); at += BlockSize) {
            engine->Read(TBytesView(stream).subspan(at, std::min(BlockSize, stream.size() - at)));
            cycle.RunDeferred();
        }
        counter.Wait();
    }
    if (received.load() != static_cast<int64_t>(aState.iterations() * aMessages * aBodySize))
        aState.SkipWithError("the bodies delivered do not add up");
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations() * aMessages));
    aState.SetBytesProcessed(received.load());
}

// Arguments: channels, the engine's ChannelWorkers (0: a thread per channel; 2: a pool of two), and its
// HandleOnReader.
void BM_ReceiveDeliveries16(benchmark::State& aState) {
    ReceiveDeliveries(aState, static_cast<int>(aState.range(0)), 16, 100000,
                      static_cast<uint32_t>(aState.range(1)), aState.range(2) != 0);
}
BENCHMARK(BM_ReceiveDeliveries16)
    ->ArgsProduct({{1, 8, 64, 512}, {0, 2}, {0, 1}})
    ->ArgNames({"channels", "workers", "reader"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_ReceiveDeliveries1MiB(benchmark::State& aState) { ReceiveDeliveries(aState, 1, 1 << 20, 200); }
BENCHMARK(BM_ReceiveDeliveries1MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Argument 1: on a confirm channel, each publish numbered and kept outstanding (the broker never acks here).
void BM_PublishMessage16(benchmark::State& aState) {
    auto engine = TkezAMQP_Client::Create();
    size_t written = 0;
    engine->OnAMQPWriteBytes = [&](TObject*, const TBytes& aBytes) { written += aBytes.size(); };
    engine->OpenChannel("bench");
    if (aState.range(0) == 1) engine->SelectConfirm("bench", true);
    const std::string text(16, 't');
    for (auto _ : aState)
        engine->PublishMessage("bench", "amq.direct", "orders.created", text, false, false);
    benchmark::DoNotOptimize(written);
    aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_PublishMessage16)->Arg(0)->Arg(1);

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// An engine with 100 channel workers and nothing to do. The time itself is what is measured here.
void BM_IdleEngine100Channels(benchmark::State& aState) {
    auto engine = TkezAMQP_Client::Create();
    for (uint16_t channel = 1; channel <= 100; ++channel)
        engine->Read(MethodFrame(channel, 20, 11, TBytes{0, 0, 0, 0}));
    double cpu = 0;
    for (auto _ : aState) {
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        cpu = ProcessCpuSeconds() - before;
    }
    aState.counters["cpu_percent_of_one_core"] = cpu / 10.0 * 100.0;
    aState.counters["workers"] = static_cast<double>(engine->Channels().Count());
}
BENCHMARK(BM_IdleEngine100Channels)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The process's threads and resident octets, from /proc.
size_t ThreadCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 1,000 channels opened by the broker's Channel.OpenOk and left idle: what they hold beyond an engine's own.
// Argument: the engine's ChannelWorkers.
void BM_OpenIdleChannels1000(benchmark::State& aState) {
    for (auto _ : aState) {
        auto engine = MakeEngine(static_cast<uint32_t>(aState.range(0)));
        const size_t threads = ThreadCount();
        const double resident = ResidentMiB();
        for (uint16_t channel = 1; channel <= 1000; ++channel)
            engine->Read(MethodFrame(channel, 20, 11, TBytes{0, 0, 0, 0}));
        while (engine->Channels().Count() < 1000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Signed: threads of an earlier benchmark's engine may still be ending.
        aState.counters["threads_added"] = static_cast<double>(ThreadCount()) - static_cast<double>(threads);
        aState.counters["resident_MiB_added"] = ResidentMiB() - resident;
    }
}
BENCHMARK(BM_OpenIdleChannels1000)
    ->Arg(0)
    ->Arg(2)
    ->ArgName("workers")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
