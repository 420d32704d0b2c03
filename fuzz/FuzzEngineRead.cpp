// The engine's own receive path: an engine connects and opens a channel, then reads the input as the broker's
// stream (handshake, replies, messages), cut into blocks the way a socket might deliver them, so that headers
// split in two and frames gathered across blocks are fuzzed as they really run. The first input octet chooses
// the cuts. Any input must end in handled frames or a reported exception, never a crash, a hang or an escaped
// exception; memory stays bounded by the frame size limit and the input.
#include "kezAMQP_Client.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <thread>

using namespace kez;

namespace {
// An engine whose end the harness can see: the last owner may be a channel worker still finishing a frame,
// and the engine then goes on that thread, after this input's run returned. The leak check that follows must
// not find a teardown half done.
struct TFuzzClient : TkezAMQP_Client {};

// A worker that released the engine last cannot join itself: it detaches and ends after the engine did. Until
// it has ended, glibc holds its thread-local destructors in blocks that a leak check taken meanwhile finds
// unreferenced, so the run waits for the process's threads to fall back to those it began with.
size_t RunningThreads() {
    std::error_code failed;
    size_t count = 0;
    for (std::filesystem::directory_iterator task("/proc/self/task", failed), end; !failed && task != end;
         task.increment(failed))
        ++count;
    return count;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    if (aSize == 0) return 0;
    const size_t threadsBefore = RunningThreads();
    uint32_t cuts = aData[0];
    const TBytesView stream(aData + 1, aSize - 1);

    std::atomic<bool> destroyed{false};
    std::shared_ptr<TkezAMQP_Client> engine(new TFuzzClient, [&destroyed](TkezAMQP_Client* aEngine) {
        delete aEngine;
        destroyed.store(true, std::memory_order_release);
    });
    engine->AMQPOptions().SetMaxFrameSize(131072);
    engine->OnAMQPWriteBytes = [](TObject*, const TBytes&) {};
    // Messages are assembled and handed over; the handler reads the body as a user's would.
    engine->OnAMQPBasicDeliver = [](TObject*, const std::string&,
                                    const TkezAMQPFramePayload_Method_BasicDeliver&,
                                    TkezAMQPMessageContent& aContent) { (void)aContent.Body().AsString(); };
    engine->Connect();
    engine->OpenChannel("a");

    // Cut 0: the whole stream in one block; otherwise blocks of 1 to 64 octets from a small generator.
    size_t at = 0;
    while (at < stream.size()) {
        size_t block = stream.size() - at;
        if (cuts != 0) {
            cuts = cuts * 1103515245u + 12345u;
            block = std::min<size_t>(block, 1 + (cuts >> 16) % 64);
        }
        engine->Read(stream.subspan(at, block));
        at += block;
    }
    engine->Disconnect();
    engine.reset();
    while (!destroyed.load(std::memory_order_acquire))
        std::this_thread::yield();
    while (RunningThreads() > threadsBefore)
        std::this_thread::yield();
    return 0;
}
