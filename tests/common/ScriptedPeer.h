// The broker's side of a conversation, scripted by a test: collects and decodes every block the client
// writes, answers requests automatically by rules, and hands the octets it sends to the client on a thread of
// its own (as a socket's read thread would), cut into blocks of one octet, of random sizes or whole. Where
// the octets go (an engine's Read, a pipe's listener) is the descendant's. Like a read thread, the feeding
// thread runs what the client left for the end of a read once a send is delivered, and hands feeding on to a
// fresh thread when that runs long.
#pragma once

#include "../codec/WireBuilder.h"
#include "EventLog.h"
#include "kezAMQP_Classes.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace kez::test {

enum TSplit { splitWhole, splitOneByte, splitRandom };
std::string SplitName(TSplit aSplit);

// One frame the client wrote.
struct TWrittenFrame {
    uint8_t Type = 0;
    uint16_t Channel = 0;
    TBytes Payload;
    uint16_t ClassId() const;
    uint16_t MethodId() const;
    // The method's arguments, after the two ids.
    TBytes Arguments() const;
    bool Is(uint16_t aClass, uint16_t aMethod) const {
        return Type == 1 && ClassId() == aClass && MethodId() == aMethod;
    }
};

class TScriptedPeer {
public:
    explicit TScriptedPeer(TSplit aSplit);
    virtual ~TScriptedPeer();
    TScriptedPeer(const TScriptedPeer&) = delete;
    TScriptedPeer& operator=(const TScriptedPeer&) = delete;

    // Hands octets to the client on the peer's thread and waits until they have been delivered.
    void Send(const TBytes& aOctets);
    // The same, without waiting.
    void SendAsync(const TBytes& aOctets);
    void SendMethod(uint16_t aChannel, uint16_t aClass, uint16_t aMethod, const Wire& aArguments = {});

    // The next frame the client wrote (after the protocol header), waiting up to aTimeoutMs; fails the test
    // and returns an empty frame on time-out.
    TWrittenFrame NextFrame(int aTimeoutMs = 5000);
    // True when no further frame arrives within aTimeoutMs.
    bool NoFrameWithin(int aTimeoutMs);
    std::vector<TBytes> Blocks() const;
    // Octets written in all, the protocol header included.
    TBytes Written() const;
    // Forgets what was written so far, and the frames not yet taken: a new connection begins with its
    // protocol header.
    void ForgetWritten();

    // The broker's side of the handshake: Start (PLAIN AMQPLAIN), Tune (2047, 131072, aHeartBeat), Open-Ok,
    // each after the client's answer to the one before.
    void PlayHandshake(uint16_t aHeartBeat);

    // From now on, answers every request aClass.aMethod with the frames aReply makes of it.
    void Respond(uint16_t aClass, uint16_t aMethod, std::function<TBytes(const TWrittenFrame&)> aReply);

    TEventLog Log;

protected:
    // What the client wrote.
    void OnWrite(TBytesView aBytes);
    // Where sent octets go, on the peer's thread, a cut piece at a time.
    virtual void Deliver(TBytesView aOctets) = 0;
    // Ends the peer's thread; a descendant calls it first in its destructor, before Deliver's targets go.
    void StopFeeding();
    // Held while a written block is recorded: a descendant's teardown takes it, so that the last handler's
    // touch of the peer comes before the peer goes.
    mutable std::mutex FWriteLock;

private:
    void Feed();
    // The feeding thread has handed on (see the file's comment): another one feeds from now on.
    void TakeOverFeeding();
    std::vector<size_t> Cut(size_t aSize);

    TSplit FSplit;
    std::mt19937 FRandom{12345};
    std::condition_variable FWritten;
    std::vector<TBytes> FBlocks;
    TBytes FStream;
    bool FStarted = false;
    size_t FParsed = 0;
    std::deque<TWrittenFrame> FFrames;
    std::vector<std::tuple<uint16_t, uint16_t, std::function<TBytes(const TWrittenFrame&)>>> FRules;

    std::mutex FFeedLock;
    std::condition_variable FFeedChanged;
    std::deque<TBytes> FToSend;
    uint64_t FQueued = 0;
    uint64_t FFed = 0;
    bool FStop = false;
    std::thread FFeeder;
    // Feeders that handed on; each ends once the handler that held it returns.
    std::vector<std::thread> FFormerFeeders;
};

// A frame as the broker writes it.
TBytes Frame(uint8_t aType, uint16_t aChannel, const Wire& aPayload);
TBytes MethodFrame(uint16_t aChannel, uint16_t aClass, uint16_t aMethod, const Wire& aArguments = {});
TBytes ContentHeaderFrame(uint16_t aChannel, uint64_t aBodySize, const Wire& aProperties = Wire{0, 0});
TBytes BodyFrame(uint16_t aChannel, const std::string& aOctets);
TBytes Join(std::initializer_list<TBytes> aParts);

} // namespace kez::test
