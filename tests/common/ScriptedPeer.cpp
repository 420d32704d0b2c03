/*
 * Plays the server side of a connection for client tests. One feeder thread delivers queued blocks
 * to the client in order, cutting each one whole, an octet at a time, or into random pieces of 1
 * to 23 octets. Everything the client writes is recorded, and the stream is parsed into frames
 * that tests take in order. Registered rules can answer a frame by queueing a reply. FFeedLock
 * guards the send queue, its counters and the feeder threads. FWriteLock guards the written
 * stream, the parsed frames and the rules.
 */
#include "ScriptedPeer.h"

#include "kezBase_ReadCycle.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kez::test {

std::string SplitName(TSplit aSplit) {
    switch (aSplit) {
    case splitWhole: return "Whole";
    case splitOneByte: return "OneByte";
    case splitRandom: return "Random";
    }
    return "?";
}

// A method payload begins with the big-endian class id, then the method id. Shorter payloads give
// 0.
uint16_t TWrittenFrame::ClassId() const {
    return Payload.size() >= 2 ? static_cast<uint16_t>(Payload[0] << 8 | Payload[1]) : 0;
}
uint16_t TWrittenFrame::MethodId() const {
    return Payload.size() >= 4 ? static_cast<uint16_t>(Payload[2] << 8 | Payload[3]) : 0;
}
TBytes TWrittenFrame::Arguments() const {
    return Payload.size() >= 4 ? TBytes(Payload.begin() + 4, Payload.end()) : TBytes();
}

TScriptedPeer::TScriptedPeer(TSplit aSplit) : FSplit(aSplit) {
    FFeeder = std::thread([this] { Feed(); });
}

TScriptedPeer::~TScriptedPeer() { StopFeeding(); }

// The threads are taken out under the lock but joined outside it, because the feeder needs
// FFeedLock to see FStop. A feeder that calls this on itself cannot join itself, so it is
// detached.
void TScriptedPeer::StopFeeding() {
    std::thread feeder;
    std::vector<std::thread> former;
    {
        std::lock_guard guard(FFeedLock);
        FStop = true;
        feeder = std::move(FFeeder);
        former.swap(FFormerFeeders);
    }
    FFeedChanged.notify_all();
    // A former feeder touches the peer no more, only the client whose handler holds it.
    for (std::thread& thread : former)
        thread.detach();
    if (!feeder.joinable()) return;
    if (feeder.get_id() == std::this_thread::get_id())
        feeder.detach();
    else
        feeder.join();
}

// Starts a fresh feeder so delivery goes on while the old thread stays inside the client. Once
// stopping, no new thread starts, since StopFeeding has already taken the handles.
void TScriptedPeer::TakeOverFeeding() {
    std::lock_guard guard(FFeedLock);
    if (FStop) return;
    FFormerFeeders.push_back(std::move(FFeeder));
    FFeeder = std::thread([this] { Feed(); });
}

// The piece sizes always add up to aSize. For 0 octets, splitWhole gives one empty piece and the
// other splits give none.
std::vector<size_t> TScriptedPeer::Cut(size_t aSize) {
    std::vector<size_t> sizes;
    switch (FSplit) {
    case splitWhole: sizes.push_back(aSize); break;
    case splitOneByte: sizes.assign(aSize, 1); break;
    case splitRandom:
        for (size_t left = aSize; left > 0;) {
            const size_t size = std::min<size_t>(left, 1 + FRandom() % 23);
            sizes.push_back(size);
            left -= size;
        }
        break;
    }
    return sizes;
}

void TScriptedPeer::SendAsync(const TBytes& aOctets) {
    {
        std::lock_guard guard(FFeedLock);
        FToSend.push_back(aOctets);
        ++FQueued;
    }
    FFeedChanged.notify_all();
}

// Tickets follow queue order and FFed counts delivered blocks in that same order. So FFed >=
// ticket means this block and every earlier one have reached the client. ASSERT_TRUE fails the
// test after 30 s.
void TScriptedPeer::Send(const TBytes& aOctets) {
    uint64_t ticket = 0;
    {
        std::lock_guard guard(FFeedLock);
        FToSend.push_back(aOctets);
        ticket = ++FQueued;
    }
    FFeedChanged.notify_all();
    std::unique_lock lock(FFeedLock);
    ASSERT_TRUE(FFeedChanged.wait_for(lock, std::chrono::seconds(30), [&] { return FFed >= ticket; }));
}

void TScriptedPeer::SendMethod(uint16_t aChannel, uint16_t aClass, uint16_t aMethod, const Wire& aArguments) {
    Send(MethodFrame(aChannel, aClass, aMethod, aArguments));
}

// The peer's one sending thread: every delivery to the client happens here, in order.
void TScriptedPeer::Feed() {
    TkezReadCycle cycle([this] { TakeOverFeeding(); });
    std::unique_lock lock(FFeedLock);
    for (;;) {
        FFeedChanged.wait(lock, [&] { return FStop || !FToSend.empty(); });
        // The feeder returns only when the queue is empty, so blocks queued before a stop are
        // still delivered.
        if (FToSend.empty()) return;
        TBytes octets = std::move(FToSend.front());
        FToSend.pop_front();
        // The lock is dropped during delivery so the client can write, and rules can queue
        // replies, without waiting on this thread.
        lock.unlock();
        size_t at = 0;
        for (size_t size : Cut(octets.size())) {
            Deliver(TBytesView(octets).subspan(at, size));
            at += size;
        }
        lock.lock();
        ++FFed;
        FFeedChanged.notify_all();
        lock.unlock();
        cycle.RunDeferred();
        // Once the cycle reports it has handed feeding over, this thread leaves the queue to the
        // feeder that TakeOverFeeding started.
        if (cycle.HandedOver()) return;
        lock.lock();
    }
}

void TScriptedPeer::OnWrite(TBytesView aBytes) {
    // The rules run outside the lock: one may act on the client (a drop) while the client writes.
    std::vector<std::pair<std::function<TBytes(const TWrittenFrame&)>, TWrittenFrame>> answers;
    {
        std::lock_guard guard(FWriteLock);
        FBlocks.emplace_back(aBytes.begin(), aBytes.end());
        FStream.insert(FStream.end(), aBytes.begin(), aBytes.end());
        if (!FStarted && !FStream.empty()) {
            FStarted = true;
            // A stream starting with 'A' opens with the 8-octet protocol header, which is not a
            // frame and is skipped.
            if (FStream[0] == 'A') FParsed = 8; // the protocol header, written as a block of its own
        }
        // Eight octets is the smallest frame: a 7-octet header plus the end octet. A Read result
        // of 0 means the frame is still incomplete, so parsing waits for more writes.
        while (FStream.size() - FParsed >= 8) {
            TkezAMQPFrame frame;
            const int32_t n = frame.Read(TBytesView(FStream).subspan(FParsed), 0);
            if (n == 0) break;
            TWrittenFrame written{GetAMQPFrameTypeId(frame.Header().Type()), frame.Header().Channel(),
                                  frame.Payload().Payload()};
            for (auto& [cls, method, reply] : FRules)
                if (written.Is(cls, method)) answers.emplace_back(reply, written);
            FFrames.push_back(std::move(written));
            FParsed += static_cast<size_t>(n);
        }
        FWritten.notify_all();
    }
    for (auto& [reply, written] : answers)
        if (TBytes octets = reply(written); !octets.empty()) SendAsync(octets);
}

// Resets parsing, including protocol-header detection, for a client that starts writing afresh.
// Blocks and rules are kept.
void TScriptedPeer::ForgetWritten() {
    std::lock_guard guard(FWriteLock);
    FStream.clear();
    FParsed = 0;
    FStarted = false;
    FFrames.clear();
}

TWrittenFrame TScriptedPeer::NextFrame(int aTimeoutMs) {
    std::unique_lock lock(FWriteLock);
    if (!FWritten.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return !FFrames.empty(); })) {
        ADD_FAILURE() << "the client wrote no frame within " << aTimeoutMs << " ms";
        return {};
    }
    TWrittenFrame frame = std::move(FFrames.front());
    FFrames.pop_front();
    return frame;
}

// Returns false at once if a frame is already waiting.
bool TScriptedPeer::NoFrameWithin(int aTimeoutMs) {
    std::unique_lock lock(FWriteLock);
    return !FWritten.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return !FFrames.empty(); });
}

std::vector<TBytes> TScriptedPeer::Blocks() const {
    std::lock_guard guard(FWriteLock);
    return FBlocks;
}

TBytes TScriptedPeer::Written() const {
    std::lock_guard guard(FWriteLock);
    return FStream;
}

void TScriptedPeer::Respond(uint16_t aClass, uint16_t aMethod,
                            std::function<TBytes(const TWrittenFrame&)> aReply) {
    std::lock_guard guard(FWriteLock);
    FRules.emplace_back(aClass, aMethod, std::move(aReply));
}

// --- frames ---

TBytes Frame(uint8_t aType, uint16_t aChannel, const Wire& aPayload) {
    // The frame is the type, channel, 32-bit payload size, payload, then the end octet 0xCE.
    return Wire::Frame(aType, aChannel, aPayload).Bytes();
}

TBytes MethodFrame(uint16_t aChannel, uint16_t aClass, uint16_t aMethod, const Wire& aArguments) {
    return Frame(1, aChannel, Wire::Method(aClass, aMethod, aArguments));
}

TBytes ContentHeaderFrame(uint16_t aChannel, uint64_t aBodySize, const Wire& aProperties) {
    // Class 60 and weight 0, then the body size, then the property flags and values as given.
    return Frame(2, aChannel, Wire().Short(60).Short(0).LongLong(aBodySize).Raw(aProperties.Bytes()));
}

TBytes BodyFrame(uint16_t aChannel, const std::string& aOctets) {
    return Frame(3, aChannel, Wire().Raw(aOctets));
}

TBytes Join(std::initializer_list<TBytes> aParts) {
    TBytes all;
    for (const TBytes& part : aParts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Sends start with version 0 9, an empty properties table, mechanisms and locales, and expects
// start-ok. It then sends tune with channel max 2047, frame max 131072 and the given heartbeat,
// expects tune-ok and open, and answers open-ok with an empty short string.
void TScriptedPeer::PlayHandshake(uint16_t aHeartBeat) {
    SendMethod(0, 10, 10, Wire{0, 9}.Table(Wire()).LongStr("PLAIN AMQPLAIN").LongStr("en_US"));
    EXPECT_TRUE(NextFrame().Is(10, 11));
    SendMethod(0, 10, 30, Wire().Short(2047).Long(131072).Short(aHeartBeat));
    EXPECT_TRUE(NextFrame().Is(10, 31));
    EXPECT_TRUE(NextFrame().Is(10, 40));
    SendMethod(0, 10, 41, Wire().ShortStr(""));
}

} // namespace kez::test
