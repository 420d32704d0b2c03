/*
 * Implements a connection over a TCP client and its socket I/O handler. Bind records the handler
 * and the peer and local addresses. Most fields sit under FFieldLock, and setters that count as
 * changes bump FChanges and wake WaitForChange. Reads split input into blocks by one of three
 * end-of-frame modes and hand each block on through OnBinary. Writes use the handler's write
 * buffer under FLock. Closing runs DoDisconnect or DoErrorDisconnect, each of which tears the
 * connection down at most once (FDisconnectStarted) and ends in DisconnectPeer.
 */
#include "kezWebSocket_Classes_Connection.h"

#include "kezBase_RandomId.h"
#include "kezBase_ReadCycle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kez {

namespace {

// The default value (empty IP, port 0, ipv4) is what AddressOf returns when the socket has no
// address to report.
struct TAddress {
    std::string IP;
    uint16_t Port = 0;
    TkezIPVersion Version = ipv4;
};

// A negative handle or a failed getpeername/getsockname gives the empty TAddress. Any family other
// than AF_INET6 is read as IPv4. ntohs turns the network-order port into a number, so the bytes
// 0x1F 0x90 give 8080.
TAddress AddressOf(int aSocket, bool aPeer) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    if (aSocket < 0 ||
        (aPeer ? ::getpeername(aSocket, address, &size) : ::getsockname(aSocket, address, &size)) != 0)
        return {};
    // Sized for the longest IPv6 text, so an IPv4 text fits too; zero-filled, so a failed
    // inet_ntop leaves an empty string.
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        return {text, ntohs(in6->sin6_port), ipv6};
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
    return {text, ntohs(in4->sin_port), ipv4};
}

// Compares the last aSuffix.size() bytes: {1,2,3} ends with {2,3} but not with {1,2}. An empty
// suffix is always false, so an empty delimiter never completes a block.
bool EndsWith(const TBytes& aBytes, const TBytes& aSuffix) {
    return !aSuffix.empty() && aBytes.size() >= aSuffix.size() &&
           std::equal(aSuffix.begin(), aSuffix.end(),
                      aBytes.end() - static_cast<std::ptrdiff_t>(aSuffix.size()));
}

} // namespace

TkezWSConnection::TkezWSConnection() = default;
TkezWSConnection::~TkezWSConnection() = default;

// --- identity ---

std::string TkezWSConnection::Guid() {
    // The id is made on the first call and kept, so every later call returns the same text.
    std::lock_guard guard(FFieldLock);
    if (FGuid.empty()) FGuid = NewRandomId();
    return FGuid;
}

std::string TkezWSConnection::IP() const {
    std::lock_guard guard(FFieldLock);
    return FIP;
}
uint16_t TkezWSConnection::PeerPort() const {
    std::lock_guard guard(FFieldLock);
    return FPeerPort;
}
std::string TkezWSConnection::LocalIP() const {
    std::lock_guard guard(FFieldLock);
    return FLocalIP;
}
uint16_t TkezWSConnection::LocalPort() const {
    std::lock_guard guard(FFieldLock);
    return FLocalPort;
}
TkezIPVersion TkezWSConnection::IPVersion() const {
    std::lock_guard guard(FFieldLock);
    return FIPVersion;
}

// --- reported texts ---

#define KEZ_GUARDED_FIELD(Type, Name)                                                                        \
    Type TkezWSConnection::Name() const {                                                                    \
        std::lock_guard guard(FFieldLock);                                                                   \
        return F##Name;                                                                                      \
    }                                                                                                        \
    void TkezWSConnection::Set##Name(Type aValue) {                                                          \
        std::lock_guard guard(FFieldLock);                                                                   \
        F##Name = std::move(aValue);                                                                         \
        ++FChanges;                                                                                          \
        FFieldChanged.notify_all();                                                                          \
    }
// Each setter bumps FChanges and notifies FFieldChanged, which is what lets WaitForChange wake
// when a reported text or exception arrives.
KEZ_GUARDED_FIELD(std::string, MsgReceived)
KEZ_GUARDED_FIELD(std::string, MsgError)
KEZ_GUARDED_FIELD(std::string, MsgException)
KEZ_GUARDED_FIELD(std::shared_ptr<std::exception>, RawException)
#undef KEZ_GUARDED_FIELD

TkezDateTime TkezWSConnection::LastPong() const {
    std::lock_guard guard(FFieldLock);
    return FLastPong;
}

void TkezWSConnection::SetLastPong(TkezDateTime aTime) {
    std::lock_guard guard(FFieldLock);
    FLastPong = aTime;
    // The rule runs on its own clock: the pong is placed on it as long ago as aTime is.
    const auto age =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - aTime);
    // If aTime was 250 ms ago and the time source reads 10000, Heard gets 9750. A future aTime
    // gives a negative age, clamped to 0, so it counts as heard now.
    FDeadPeer.Heard(FTimeSource->NowMs() - std::max<int64_t>(age.count(), 0));
    ++FChanges;
    FFieldChanged.notify_all();
}

void TkezWSConnection::SetTimeSource(std::shared_ptr<TkezTimeSource> aValue) {
    std::lock_guard guard(FFieldLock);
    FTimeSource = std::move(aValue);
}

// The interval and time-out are set again on every call, so the caller's latest values always
// apply. Once the rule reports an answer, FirstPing is cleared, so DoPing starts a new first ping.
bool TkezWSConnection::PeerDead(int64_t aIntervalMs, int64_t aTimeoutMs) {
    std::lock_guard guard(FFieldLock);
    FDeadPeer.SetTimes(aIntervalMs, aTimeoutMs);
    if (FDeadPeer.Answered()) FFirstPing = {};
    return FDeadPeer.Dead(FTimeSource->NowMs());
}

TkezDateTime TkezWSConnection::FirstPing() const {
    std::lock_guard guard(FFieldLock);
    return FFirstPing;
}

void TkezWSConnection::SetFirstPing(TkezDateTime aTime) {
    std::lock_guard guard(FFieldLock);
    FFirstPing = aTime;
}

// aCondition runs without FFieldLock held, so it may call this connection's getters without
// deadlocking on the non-recursive mutex. A negative time-out acts as 0: one test, a wait that
// ends at once, then a final test.
bool TkezWSConnection::WaitForChange(const std::function<bool()>& aCondition, int aTimeoutMs) {
    const auto deadline = TkezClock::now() + std::chrono::milliseconds(std::max(aTimeoutMs, 0));
    std::unique_lock lock(FFieldLock);
    for (;;) {
        // The counter is read before the condition is tested, so a change made while the test runs
        // still ends the wait rather than being missed.
        const uint64_t seen = FChanges;
        lock.unlock();
        if (aCondition()) return true;
        lock.lock();
        // Waits until a setter bumps FChanges or the deadline passes. On time-out the condition is
        // tested once more, so a change right at the deadline still counts.
        if (!FFieldChanged.wait_until(lock, deadline, [&] { return FChanges != seen; })) {
            lock.unlock();
            return aCondition();
        }
    }
}

TkezDateTime TkezWSConnection::LastPing() const {
    std::lock_guard guard(FFieldLock);
    return FLastPing;
}

std::string TkezWSConnection::Pong() const {
    std::lock_guard guard(FFieldLock);
    return FPong;
}

TkezQueue<TkezQueueItemBase>& TkezWSConnection::ProtocolData() {
    std::lock_guard guard(FFieldLock);
    // Created on first use. The reference stays valid after the lock drops because the queue is
    // owned by the connection for its life.
    if (!FProtocolData) FProtocolData = std::make_unique<TkezQueue<TkezQueueItemBase>>();
    return *FProtocolData;
}

// --- binding ---

void TkezWSConnection::Bind(std::shared_ptr<TkezVoxTCPClient> aTCPClient) {
    // The addresses are read with system calls before FFieldLock is taken, so getters are not
    // blocked while they run.
    std::shared_ptr<TkezIOHandlerSocket> handler = aTCPClient->IOHandler();
    const TAddress peer = AddressOf(handler->Handle(), true);
    const TAddress local = AddressOf(handler->Handle(), false);
    std::lock_guard guard(FFieldLock);
    FTCPClient = std::move(aTCPClient);
    FHandler = std::move(handler);
    FIP = peer.IP;
    FPeerPort = peer.Port;
    FIPVersion = peer.Version;
    FLocalIP = local.IP;
    FLocalPort = local.Port;
}

std::shared_ptr<TkezVoxTCPClient> TkezWSConnection::TCPClient() const {
    std::lock_guard guard(FFieldLock);
    return FTCPClient;
}

std::shared_ptr<TkezIOHandlerSocket> TkezWSConnection::Handler() const {
    std::lock_guard guard(FFieldLock);
    return FHandler;
}

void TkezWSConnection::Enable() {
    // DoReadData and DoWriteData do nothing until this flag is set. OnEnabled fires after it, so
    // handlers already see the connection enabled.
    FEnabled.store(true, std::memory_order_release);
    OnEnabled.Fire(this);
}

bool TkezWSConnection::HasTCPConnection() const {
    const auto handler = Handler();
    return handler && handler->Opened();
}

void TkezWSConnection::ClearInputBuffer() {
    if (const auto handler = Handler()) handler->ClearInputBuffer();
}

void TkezWSConnectionClient::DoInitialize(std::shared_ptr<TkezVoxTCPClient> aTCPClient) {
    Bind(std::move(aTCPClient));
    // Only plain TCP is enabled on binding; other transports stay disabled here.
    if (Transport() == trpTCP) Enable();
}

// --- reading ---

TBytes TkezWSConnection::ReadBytes(size_t aCount) {
    const auto handler = Handler();
    if (!handler) return {};
    TBytes bytes = handler->TakeInput(aCount);
    // Counts only the bytes actually taken, so an empty read adds nothing.
    FRecBytes.fetch_add(bytes.size(), std::memory_order_relaxed);
    return bytes;
}

void TkezWSConnection::HandOnBlock(TBytes aBlock) {
    // The block becomes the last received block as it is, without a copy; the one it replaces has been read
    // by everyone it was handed to and goes back to be filled again.
    TBytes previous = FMsgBinaryReceived.Release();
    FMsgBinaryReceived = TMemoryStream(std::move(aBlock));
    // Without a handler the replaced block is simply dropped instead of recycled.
    if (const auto handler = Handler()) handler->RecycleBlock(std::move(previous));
    OnBinary.Fire(this);
}

void TkezWSConnection::ReadTCPData() {
    const auto handler = Handler();
    if (!handler) return;
    // Takes everything buffered so far in one read; the mode below decides how it is cut into
    // blocks.
    TBytes block = ReadBytes(handler->InputBufferSize());
    switch (TCPEndOfFrameScanBuffer()) {
    // No delimiter scanning: each read becomes one block.
    case eofScanNone: HandOnBlock(std::move(block)); break;
    case eofScanLatestBytes: {
        // Handed on only when the block just read ends with the delimiter.
        const bool complete = EndsWith(block, FTCPEndOfFrame);
        // Reads build up in FMessageStream until one ends with the delimiter. With delimiter {9},
        // reads {1,2} then {3,9} hand on {1,2,3,9} once. A delimiter in the middle of a read does
        // not complete anything.
        FMessageStream.Seek(0, soEnd);
        FMessageStream.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
        if (complete) HandOnBlock(FMessageStream.Release());
        break;
    }
    case eofScanAllBytes: {
        // Frames keep their delimiter and leftovers wait for later reads. With delimiter {9},
        // buffered {1,9,2,9,3} hands on {1,9} and {2,9} and keeps {3}. An empty delimiter only
        // accumulates.
        FScanBuffer.insert(FScanBuffer.end(), block.begin(), block.end());
        while (!FTCPEndOfFrame.empty()) {
            const auto end = std::search(FScanBuffer.begin(), FScanBuffer.end(), FTCPEndOfFrame.begin(),
                                         FTCPEndOfFrame.end());
            if (end == FScanBuffer.end()) break;
            const auto cut = end + static_cast<std::ptrdiff_t>(FTCPEndOfFrame.size());
            TBytes frame(FScanBuffer.begin(), cut);
            FScanBuffer.erase(FScanBuffer.begin(), cut);
            HandOnBlock(std::move(frame));
        }
        break;
    }
    }
}

void TkezWSConnection::DoReadData() {
    if (!Enabled()) return; // the WebSocket handshake reader would run here
    const auto handler = Handler();
    if (!handler) return;
    // Re-checked on each pass because a handler fired by HandOnBlock may close or disconnect the
    // connection.
    const auto reading = [&] { return HasTCPConnection() && !Disconnected() && !MustDisconnect(); };
    TkezReadCycle* const cycle = TkezReadCycle::Current();
    while (reading() && !handler->InputBufferIsEmpty()) {
        ReadTCPData();
        // What the read left for the end of the cycle (an idle channel's handlers) runs before any wait for
        // more; once reading has been handed on, this thread reads no more.
        if (cycle) {
            cycle->RunDeferred();
            if (cycle->HandedOver()) return;
        }
        // Take in what arrived meanwhile before going back to the read thread.
        if (handler->InputBufferIsEmpty() && reading()) handler->CheckForDataOnSource(ReadTimeOut());
    }
}

// --- writing ---

void TkezWSConnection::BeginWrite() {
    if (const auto handler = Handler()) handler->WriteBufferOpen();
}

void TkezWSConnection::FlushWrite() {
    if (const auto handler = Handler()) handler->WriteBufferFlush();
}

void TkezWSConnection::EndWrite() {
    if (const auto handler = Handler()) handler->WriteBufferClose();
}

void TkezWSConnection::WriteBytes(TBytesPieces aPieces) {
    const auto handler = Handler();
    // Without a handler the write fails with EkezClosedSocket instead of doing nothing.
    if (!handler) throw EkezClosedSocket("Socket is closed.");
    if (aPieces.size() == 1)
        handler->Write(aPieces.front());
    else
        handler->Write(aPieces);
    // Counted only after Write returns, so a write that throws adds nothing to FSendBytes.
    FSendBytes.fetch_add(PiecesSize(aPieces), std::memory_order_relaxed);
}

void TkezWSConnection::DoWriteData(TBytesPieces aPieces) {
    // Before Enable, data is dropped silently rather than queued.
    if (!Enabled()) return;
    FWriter.Write(aPieces);
}

void TkezWSConnection::SendNow(TBytesPieces aPieces) {
    // FLock keeps one sender on the write buffer at a time. On failure the buffer is cleared and
    // closed so no partial data is left for the next sender, and the exception is rethrown.
    // EndWrite runs only on success.
    std::lock_guard guard(FLock);
    BeginWrite();
    try {
        WriteBytes(aPieces);
        FlushWrite();
    } catch (...) {
        if (const auto handler = Handler()) {
            handler->WriteBufferClear();
            handler->WriteBufferClose();
        }
        throw;
    }
    EndWrite();
}

void TkezWSConnection::WriteData(const std::string& aText, int64_t /*aSize*/, TwsStreaming /*aStreaming*/) {
    // The size and streaming arguments are ignored; the text's bytes are sent as they are.
    WriteData(TBytesView(reinterpret_cast<const uint8_t*>(aText.data()), aText.size()));
}

void TkezWSConnection::WriteData(TStream& aStream, int64_t /*aSize*/, TwsStreaming /*aStreaming*/) {
    // A memory stream is sent whole from its memory, whatever its position, and is then left at
    // its end. Any other stream is rewound and read in full into a copy.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&aStream)) {
        WriteData(TBytesView(memory->Memory(), static_cast<size_t>(memory->Size())));
        memory->Seek(0, soEnd);
        return;
    }
    aStream.SetPosition(0);
    TBytes bytes(static_cast<size_t>(aStream.Size()));
    aStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    WriteData(TBytesView(bytes));
}

void TkezWSConnection::DoPing(const std::string& aText) {
    {
        std::lock_guard guard(FFieldLock);
        const auto now = std::chrono::system_clock::now();
        // The first ping time is kept until PeerDead clears it after an answer. The write happens
        // outside FFieldLock so getters are not blocked by the send.
        if (FFirstPing == TkezDateTime{}) FFirstPing = now;
        FLastPing = now;
        FDeadPeer.Sent(FTimeSource->NowMs());
    }
    WriteData(aText);
}

// --- closing ---

void TkezWSConnection::Close(int aCode) {
    // Close and Disconnect do the same: marking the connection disconnected first lets
    // DoDisconnect proceed even after the TCP link is gone.
    SetDisconnected(true);
    DoDisconnect({}, aCode);
}

void TkezWSConnection::Disconnect(int aCode) {
    SetDisconnected(true);
    DoDisconnect({}, aCode);
}

void TkezWSConnection::DoClose(int /*aCode*/) {
    // Errors are swallowed, so a failing clear does not stop DisconnectPeer from running after it.
    try {
        SetDisconnected(true);
        ClearInputBuffer();
    } catch (...) {}
}

void TkezWSConnection::DoDisconnect(const std::string& aMsg, int aCode) {
    // OnBeforeDisconnect fires at most once per connection, even on calls that return at the next
    // line.
    if (!FBeforeDisconnectFired.exchange(true)) OnBeforeDisconnect.Fire(this);
    // Returns if a teardown already started, or if the link is gone without the connection having
    // been marked disconnected.
    if (FDisconnectStarted.load() || (!Disconnected() && !HasTCPConnection())) return;
    FDisconnectStarted.store(true);
    SetDisconnected(true);
    try {
        if (CleanDisconnect()) DoClose(aCode);
        DisconnectPeer(false);
    } catch (const EkezSilentException&) {
        if (RaiseDisconnectExceptions()) throw;
    }
    // aMsg is raised only after the teardown, and only when RaiseDisconnectExceptions is set.
    if (!aMsg.empty() && RaiseDisconnectExceptions()) throw TkezWSException(aMsg);
}

void TkezWSConnection::DisconnectPeer(bool aCallOnDisconnectIfClosed) {
    const auto tcp = TCPClient();
    const auto handler = Handler();
    // Needs both the client and the handler; without either there is nothing to close.
    if (!tcp || !handler) return;
    SetDisconnected(true);
    try {
        handler->ClearInputBuffer();
        // With aCallOnDisconnectIfClosed and a socket already closed, the disconnect status is
        // reported instead of closing again.
        if (!aCallOnDisconnectIfClosed || handler->Opened())
            tcp->Disconnect(false);
        else
            tcp->ReportStatus(hsDisconnected); // already closed: still announce the disconnect
    } catch (const EkezSilentException&) {
        if (RaiseDisconnectExceptions()) throw;
    }
    // The writer is closed before the write buffer is taken, so no further data enters it.
    FWriter.Close();
    // The write buffer belongs to the sender holding FLock. With the socket closed, a sender blocked in a
    // send fails at once and lets go of it.
    std::lock_guard writing(FLock);
    handler->WriteBufferClear();
}

void TkezWSConnection::DoErrorDisconnect() {
    // A teardown already begun or finished only keeps the flag set, so the peer is disconnected
    // once.
    if (FDisconnectStarted.load() || Disconnected()) {
        SetDisconnected(true);
        return;
    }
    FDisconnectStarted.store(true);
    SetDisconnected(true);
    DisconnectPeer(true);
}

} // namespace kez
