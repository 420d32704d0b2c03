// The connection object: every byte of a socket client's connection passes through it, and it is handed to
// every transport event. In raw TCP mode it reads whatever bytes have arrived and hands them on unframed,
// and writes of many threads leave gathered, through one writer at a time (TkezWriteCombiner).
//
// Connections are held in shared ownership: a handler that received one may use it until it returns (and keep
// it longer by copying the pointer), and a reader or writer racing a disconnect never touches freed memory.
#pragma once

#include "kezBase_Clock.h"
#include "kezBase_DeadPeerRule.h"
#include "kezBase_Streams.h"
#include "kezBase_TimeSource.h"
#include "kezSocket_Errors.h"
#include "kezTCP_Client.h"
#include "kezWebSocket_Classes_Options.h"
#include "kezWebSocket_Classes_Queues.h"
#include "kezWebSocket_Classes_WriteCombiner.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kez {

enum TwsTransport : uint8_t { trpUndefined, trpRFC6455, trpHixie76, trpRFC8441, trpTCP };
enum TwsSpecification : uint8_t { spRFC6455, spHixie76, spRFC8441 };
enum TtcpEOFScanBuffer : uint8_t { eofScanNone, eofScanLatestBytes, eofScanAllBytes };
enum TwsStreaming : uint8_t { stmNone, stmFirst, stmContinue, stmLast, stmContinueAndLast };
enum TOpcode : uint8_t { opContinuation, opText, opBinary, opClose, opPing, opPong, opNone };

/// Wall-clock time of the ping book-keeping; the epoch (zero) means "never".
using TkezDateTime = std::chrono::system_clock::time_point;

/// The transport's own exception, raised by a disconnect that is given a message.
class TkezWSException : public EkezSocketLayerError {
public:
    using EkezSocketLayerError::EkezSocketLayerError;
    std::shared_ptr<std::exception> Clone() const override {
        return std::make_shared<TkezWSException>(*this);
    }
};

class TkezWSConnection;
/// How connections are passed around: shared, so a handler may keep one past its event.
using TkezWSConnectionPtr = std::shared_ptr<TkezWSConnection>;

/// One TCP connection of the socket client, from connect to disconnect: it reads the received octets and
/// hands them on, writes whole blocks under its lock, and carries what is being reported about it. Event
/// handlers get it as TkezWSConnectionPtr.
class TkezWSConnection : public TObject, public std::enable_shared_from_this<TkezWSConnection> {
public:
    TkezWSConnection();
    ~TkezWSConnection() override;
    TkezWSConnection(const TkezWSConnection&) = delete;
    TkezWSConnection& operator=(const TkezWSConnection&) = delete;

    /// --- locks: the writer role, held for one whole write ---
    /// Takes the writer role: this thread's writes go out one after the other with nothing of other threads
    /// between them, until LeaveCS.
    void EnterCS() { DoEnterCS(); }
    /// Lets the writer role go.
    void LeaveCS() { DoLeaveCS(); }

    /// --- identity and state ---
    KEZ_PROPERTY(bool, IsInternal, false)
    KEZ_PROPERTY(TwsTransport, Transport, trpUndefined)
    KEZ_PROPERTY(TwsSpecification, Specification, spRFC6455)
    KEZ_PROPERTY(bool, Masked, true)
    KEZ_PROPERTY(std::string, Protocol)
    KEZ_PROPERTY(bool, RaiseDisconnectExceptions, true)
    KEZ_PROPERTY(bool, CleanDisconnect, false)
    KEZ_PROPERTY(bool, ValidateUTF8, false)
    KEZ_PROPERTY(TkezWSFragmentedMessages, FragmentedMessages, frgOnlyBuffer)
    KEZ_PROPERTY(int, CloseCode, 0)
    KEZ_PROPERTY(std::string, CloseReason)
    KEZ_PROPERTY(bool, NotifyConnection, true)
    KEZ_PROPERTY(bool, NotifyDisconnection, true)
    /// Milliseconds the read loop waits for further bytes before it returns to the read thread.
    KEZ_PROPERTY(int, ReadTimeOut, 10)
    KEZ_PROPERTY(std::string, Host)
    KEZ_PROPERTY(uint16_t, Port)
    KEZ_PROPERTY(TtcpEOFScanBuffer, TCPEndOfFrameScanBuffer, eofScanNone)
    KEZ_PROPERTY(TkezWSOptionsClient, Options)
    KEZ_PROPERTY(TkezWSQueueClient_Options, QueueOptions)
    /// Free for the application.
    KEZ_PROPERTY(std::shared_ptr<TObject>, Data)
public:
    /// 32 hexadecimal digits, made on first read.
    std::string Guid();
    /// The peer's address as text ("127.0.0.1", "::1"); empty before the connection is bound.
    std::string IP() const;
    /// The peer's port; 0 before the connection is bound.
    uint16_t PeerPort() const;
    /// The local address of the socket as text.
    std::string LocalIP() const;
    /// The local port of the socket.
    uint16_t LocalPort() const;
    /// The peer address's family.
    TkezIPVersion IPVersion() const;

    /// Whether the connection is ready for data (in raw TCP mode: from its connect on); writes before it are
    /// dropped.
    bool Enabled() const noexcept { return FEnabled.load(std::memory_order_acquire); }
    /// Set once a disconnect or close has started; the read loop stops.
    bool Disconnected() const noexcept { return FDisconnected.load(std::memory_order_acquire); }
    /// Marks the connection as going (or not).
    void SetDisconnected(bool aValue) noexcept { FDisconnected.store(aValue, std::memory_order_release); }
    /// Set when the client stops the read thread: the read loop returns.
    bool MustDisconnect() const noexcept { return FMustDisconnect.load(std::memory_order_acquire); }
    /// Asks the read loop to return.
    void SetMustDisconnect(bool aValue) noexcept { FMustDisconnect.store(aValue, std::memory_order_release); }
    /// True for the first failure of a read or a write only: the failures that follow it (a write into the
    /// connection whose read failed, a read of the connection a failed write took down) have the same cause,
    /// and one failure is reported as one error.
    bool TakeFirstFailure() noexcept { return !FFailureTaken.exchange(true, std::memory_order_acq_rel); }
    /// Set by the component that freed the connection after delivering its disconnect.
    bool Freed() const noexcept { return FFreed.load(std::memory_order_acquire); }
    /// Marks the connection as freed by its component.
    void SetFreed() noexcept { FFreed.store(true, std::memory_order_release); }

    /// The octets received so far.
    uint64_t RecBytes() const noexcept { return FRecBytes.load(std::memory_order_relaxed); }
    /// The octets sent so far.
    uint64_t SendBytes() const noexcept { return FSendBytes.load(std::memory_order_relaxed); }

    /// --- what is being reported (copies; each is set by the reporting thread before delivery) ---
    std::string MsgReceived() const;
    /// Sets the received text and wakes WaitForChange.
    void SetMsgReceived(std::string aText);
    /// The text of the error being reported.
    std::string MsgError() const;
    /// Sets the error's text and wakes WaitForChange.
    void SetMsgError(std::string aText);
    /// The text of the exception being reported.
    std::string MsgException() const;
    /// Sets the exception's text and wakes WaitForChange.
    void SetMsgException(std::string aText);
    /// A copy of the exception being reported, or null.
    std::shared_ptr<std::exception> RawException() const;
    /// Sets the exception's copy and wakes WaitForChange.
    void SetRawException(std::shared_ptr<std::exception> aException);
    /// The last block of received bytes; written by the read thread only.
    TMemoryStream& MsgBinaryReceived() noexcept { return FMsgBinaryReceived; }

    /// Waits up to aTimeoutMs until aCondition holds, looking again whenever a received text or pong is set.
    bool WaitForChange(const std::function<bool()>& aCondition, int aTimeoutMs);

    /// --- ping book-keeping ---
    /// The clock the dead-peer rule reads; set by the client before the connection is used.
    void SetTimeSource(std::shared_ptr<TkezTimeSource> aValue);
    /// Whether pings have gone unanswered past aTimeoutMs (see TkezDeadPeerRule). An answered ping clears
    /// FirstPing.
    bool PeerDead(int64_t aIntervalMs, int64_t aTimeoutMs);
    /// When the first unanswered ping went out; cleared when a ping is answered.
    TkezDateTime FirstPing() const;
    /// Sets it.
    void SetFirstPing(TkezDateTime aTime);
    /// When the last ping went out.
    TkezDateTime LastPing() const;
    /// When the last pong came (none in raw TCP mode).
    TkezDateTime LastPong() const;
    /// Records a pong at aTime: the peer counts as heard then, and WaitForChange wakes.
    void SetLastPong(TkezDateTime aTime);
    /// The text the last pong echoed.
    std::string Pong() const;

    /// --- delimiter scanning of received bytes ---
    const TBytes& TCPEndOfFrame() const noexcept { return FTCPEndOfFrame; }
    /// Appends an octet to the delimiter TCPEndOfFrameScanBuffer looks for.
    void AddTCPEndOfFrame(uint8_t aByte) { FTCPEndOfFrame.push_back(aByte); }
    /// Empties the delimiter.
    void ClearTCPEndOfFrame() { FTCPEndOfFrame.clear(); }

    /// Per-connection storage of protocol components; its items go with the connection.
    TkezQueue<TkezQueueItemBase>& ProtocolData();

    /// --- operations ---
    /// Reads the bytes that have arrived and hands them on, while more keep coming; on the read thread.
    virtual void DoReadData();
    /// Text goes out as its UTF-8 octets; a stream whole, from its start. One write, under the main lock.
    void WriteData(const std::string& aText, int64_t aSize = 0, TwsStreaming aStreaming = stmNone);
    /// The whole stream from its start (a memory stream's position is moved to its end); aSize and aStreaming
    /// are not used.
    void WriteData(TStream& aStream, int64_t aSize = 0, TwsStreaming aStreaming = stmNone);
    /// The octets as they are, in one write. Raises on a socket error (TkezWSClient::WriteData reports it).
    void WriteData(TBytesView aBytes) { DoWriteData(TBytesPieces(&aBytes, 1)); }
    /// One block of pieces, written whole like the others.
    void WriteData(TBytesPieces aPieces) { DoWriteData(aPieces); }
    /// Notes the ping for the dead-peer rule and writes aText.
    void Ping(const std::string& aText) { DoPing(aText); }
    /// Close(1000).
    void Close() { Close(1000); }
    /// Starts the disconnect (OnBeforeDisconnect first, once), as Disconnect does; aCode is not sent in raw
    /// TCP mode.
    void Close(int aCode);
    /// Disconnect(1000).
    void Disconnect() { Disconnect(1000); }
    /// Marks the connection as going and closes the socket (after dropping its input with CleanDisconnect);
    /// the socket layer then announces the disconnect.
    void Disconnect(int aCode);
    /// After a reported error: starts a disconnect unless one has started.
    virtual void DoErrorDisconnect();
    /// Closes the socket and drops its buffers; aCallOnDisconnectIfClosed: a socket already closed still has
    /// its disconnect announced.
    virtual void DisconnectPeer(bool aCallOnDisconnectIfClosed);
    /// Whether the socket is open.
    bool HasTCPConnection() const;
    /// Drops the received octets not yet read.
    void ClearInputBuffer();

    /// --- callbacks, wired by the socket client ---
    TNotifyEvent OnEnabled;
    /// Once, when a disconnect starts.
    TNotifyEvent OnBeforeDisconnect;
    /// A received block is in MsgBinaryReceived.
    TNotifyEvent OnBinary;
    /// A received text is in MsgReceived.
    TNotifyEvent OnMessage;
    /// WebSocket only; not raised in raw TCP mode.
    TNotifyEvent OnFragmented;
    /// WebSocket only; not raised in raw TCP mode.
    TNotifyEvent OnHandshake;
    /// WebSocket only; not raised in raw TCP mode.
    TNotifyEvent OnRedirect;

protected:
    /// Takes the writer role.
    virtual void DoEnterCS() { FWriter.Hold(); }
    /// Lets the writer role go.
    virtual void DoLeaveCS() { FWriter.Release(); }
    /// Notes the ping's time for the dead-peer rule and FirstPing/LastPing, then writes aText.
    virtual void DoPing(const std::string& aText);
    /// One whole write, sent at once or gathered with others (TkezWriteCombiner); nothing before Enabled.
    /// Raises on a socket error, with the write buffer cleared.
    virtual void DoWriteData(TBytesPieces aPieces);
    /// The disconnect, once: raises OnBeforeDisconnect, closes the socket; with RaiseDisconnectExceptions a
    /// non-empty aMsg is raised as TkezWSException after.
    virtual void DoDisconnect(const std::string& aMsg, int aCode);
    /// Marks the connection as going and drops its input; aCode is not used in raw TCP mode.
    virtual void DoClose(int aCode);
    /// Takes up to aCount octets out of the input buffer and counts them.
    TBytes ReadBytes(size_t aCount);
    /// Hands the pieces to the socket (or its write buffer) and counts them; raises EkezClosedSocket without
    /// one.
    void WriteBytes(TBytesPieces aPieces);
    /// Opens the socket's write buffer.
    void BeginWrite();
    /// Sends what the write buffer holds.
    void FlushWrite();
    /// Flushes and closes the write buffer.
    void EndWrite();
    /// Takes what the input buffer holds and hands it on per TCPEndOfFrameScanBuffer: every block as it came,
    /// or the blocks up to a delimiter.
    void ReadTCPData();
    /// Binds the connection to its TCP connection (by TkezWSConnectionClient::DoInitialize).
    void Bind(std::shared_ptr<TkezVoxTCPClient> aTCPClient);
    /// Marks the connection ready and fires OnEnabled.
    void Enable();

    /// The TCP client the connection is bound to, or null.
    std::shared_ptr<TkezVoxTCPClient> TCPClient() const;
    /// The socket handler the connection reads and writes through, or null.
    std::shared_ptr<TkezIOHandlerSocket> Handler() const;

private:
    void HandOnBlock(TBytes aBlock);
    /// One block out through the socket's write buffer, under FLock.
    void SendNow(TBytesPieces aPieces);

    /// The sender's lock: one send at a time, and the write buffer's owner.
    TkezCriticalSection FLock;
    mutable std::mutex FFieldLock; // the texts, the exception, the ping times and the bound objects
    std::condition_variable FFieldChanged;
    uint64_t FChanges = 0;
    std::string FGuid;
    std::atomic<bool> FEnabled{false};
    std::atomic<bool> FDisconnected{false};
    std::atomic<bool> FFailureTaken{false};
    std::atomic<bool> FMustDisconnect{false};
    std::atomic<bool> FFreed{false};
    std::atomic<bool> FDisconnectStarted{false};
    std::atomic<bool> FBeforeDisconnectFired{false};
    std::atomic<uint64_t> FRecBytes{0};
    std::atomic<uint64_t> FSendBytes{0};
    std::string FMsgReceived;
    std::string FMsgError;
    std::string FMsgException;
    std::shared_ptr<std::exception> FRawException;
    TMemoryStream FMsgBinaryReceived;
    TMemoryStream FMessageStream;
    TBytes FScanBuffer;
    TBytes FTCPEndOfFrame;
    std::shared_ptr<TkezTimeSource> FTimeSource = SteadyTimeSource();
    TkezDeadPeerRule FDeadPeer;
    TkezDateTime FFirstPing{};
    TkezDateTime FLastPing{};
    TkezDateTime FLastPong{};
    std::string FPong;
    std::string FIP;
    uint16_t FPeerPort = 0;
    std::string FLocalIP;
    uint16_t FLocalPort = 0;
    TkezIPVersion FIPVersion = ipv4;
    std::shared_ptr<TkezVoxTCPClient> FTCPClient;
    std::shared_ptr<TkezIOHandlerSocket> FHandler;
    std::unique_ptr<TkezQueue<TkezQueueItemBase>> FProtocolData;
    /// Last: its writer thread ends before the members it sends through go.
    TkezWriteCombiner FWriter{[this](TBytesPieces aPieces) { SendNow(aPieces); },
                              [this](std::exception_ptr aFailure) {
                                  if (const auto handler = Handler()) handler->FailSends(std::move(aFailure));
                              }};
};

/// The socket client's connection.
class TkezWSConnectionClient : public TkezWSConnection {
public:
    /// Binds the connection to the TCP client's connection and reads the peer's address; in raw TCP mode it
    /// is then enabled, which fires OnEnabled.
    void DoInitialize(std::shared_ptr<TkezVoxTCPClient> aTCPClient);
};

} // namespace kez
