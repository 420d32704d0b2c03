// The socket client component: owns one TCP connection to Host:Port, runs a read thread that hands every
// block of received bytes to the protocol components attached to it, writes whatever they give it, watches
// the connection (heartbeat, watchdog) and reports connect, disconnect, data and errors. Raw TCP mode
// (Specifications.RFC6455 false) passes bytes unframed both ways.
#pragma once

#include "kezSocket_Proxy.h"
#include "kezTCP_Client.h"
#include "kezWebSocket_Classes_TLSHandler.h"
#include "kezWebSocket_Classes_TLSOptions.h"
#include "kezWebSocket_Classes_WSComponent.h"

#include <condition_variable>

namespace kez {

/// Asks for the TLS I/O handler of a connect; a handler left null is made from TLSOptions.
using TkezSSLGetHandlerEvent =
    TkezEvent<void(TObject* Sender, TwsSSLHandler aType, std::shared_ptr<TkezIOHandlerSocket>& aSSLHandler)>;
/// The TLS I/O handler of a connect was made, before it is used: the place to adjust it.
using TkezSSLAfterCreateHandlerEvent = TkezEvent<void(
    TObject* Sender, TwsSSLHandler aType, const std::shared_ptr<TkezIOHandlerSocket>& aSSLHandler)>;
/// One certificate of the server's chain as it is verified: AOk, its depth and OpenSSL's error code; Accept
/// decides.
using TkezSSLVerifyPeerEvent = TkezEvent<void(TObject* Sender, const TkezX509& Certificate, bool AOk,
                                              int ADepth, int AError, bool& Accept)>;

/// One address of the list a client tries.
struct TkezWSAddress {
    /// A host name or an IP literal.
    std::string Host;
    /// The TCP port.
    int Port = 0;
    bool operator==(const TkezWSAddress&) const = default;
};

/// The order in which a connect tries Addresses.
enum TkezWSAddressOrder { aoInOrder, aoShuffled };

/// The socket client (see the file's comment). Set Host and Port (or SetURL, or Addresses), attach the
/// protocol components, then SetActive(true), Connect or Start; its watchdog reconnects a lost connection
/// when enabled.
class TkezWSClient : public TkezWSComponent {
public:
    TkezWSClient();
    ~TkezWSClient() override;

    /// --- connecting ---
    /// True exactly while a connection object exists. Setting it connects or disconnects in the calling
    /// thread (the connect and disconnect events included); it never raises: failures go to OnException.
    bool Active() const;
    /// True connects (when no connection exists) and false disconnects, both in the calling thread.
    void SetActive(bool aValue);
    /// SetActive(false) while aConnection is the client's connection; returns as soon as it is not (another
    /// thread took it down meanwhile) instead of waiting for that thread, which may be waiting for the
    /// caller. For the handlers of a connection's own events, which run on the threads a disconnect waits
    /// for.
    void DeactivateIfCurrent(const TkezWSConnectionPtr& aConnection);
    /// Sets Active and waits up to aTimeout ms for an enabled connection.
    bool Connect(int aTimeout);
    /// Clears Active and waits up to aTimeout ms for the connection to go.
    bool Disconnect(int aTimeout);
    /// Whether the TCP socket is open and the peer has not closed it.
    bool Connected();
    /// Set or clear Active on a thread of their own, under the main lock; both return at once.
    void Start();
    /// Clears Active on a thread of its own; returns at once.
    void Stop();

    /// --- writing ---
    ///
    /// Writes to the current connection; nothing without one. A write failure is reported through the error
    /// event (or takes the connection down), never raised to the writer.
    void WriteData(const std::string& aText, int64_t aSize = 0, TwsStreaming aStreaming = stmNone);
    /// The whole stream, from its start (aSize and aStreaming are not used); as the text form otherwise.
    void WriteData(TStream& aStream, int64_t aSize = 0, TwsStreaming aStreaming = stmNone);
    /// The octets as they are, without a stream around them.
    void WriteData(TBytesView aBytes);
    /// The pieces in order, as one block, without joining them on a plain socket.
    void WriteData(TBytesPieces aPieces);
    /// Writes aText, then waits up to aTimeout ms for the next received text and returns it; empty on
    /// time-out, without a connection, or with aTimeout 0 or less.
    std::string WriteAndWaitData(const std::string& aText, int aTimeout);
    /// An empty text pings with the local time, "yyyymmddhhnnsszzz".
    void Ping(const std::string& aText);
    /// Pings, then waits up to aTimeout ms for the pong that echoes it; false on time-out, without a
    /// connection, or with aTimeout 0 or less. Raw TCP records no pong: there it always waits out aTimeout
    /// and returns false.
    bool Ping(int aTimeout, const std::string& aText);

    /// --- protocol components ---
    ///
    /// Routes this client's connection events to the component; a protocol component's SetClient does it.
    void RegisterProtocol(TkezWSProtocolObject* aObject);
    /// Stops routing events to the component.
    void UnRegisterProtocol(TkezWSProtocolObject* aObject);
    using TkezWSComponent::RegisterProtocol;
    using TkezWSComponent::UnRegisterProtocol;

    /// --- properties ---
    ///
    /// The host to connect to (a name or an IP literal) when Addresses is empty; read at each connect.
    KEZ_PROPERTY(std::string, Host)
    /// The TCP port to connect to, when Addresses is empty (default 80; an AMQP broker listens on 5672, 5671
    /// with TLS).
    KEZ_PROPERTY(int, Port, 80)
    /// Milliseconds each connect attempt may take, resolving included; 0: no limit.
    KEZ_PROPERTY(int, ConnectTimeout, 0)
    /// Milliseconds a blocking read may wait while a proxy tunnel or the TLS handshake is negotiated; -1 or
    /// 0: no limit.
    KEZ_PROPERTY(int, ReadTimeout, -1)
    /// Milliseconds a send may block (the socket's send time-out), set at each connect; 0: no limit.
    KEZ_PROPERTY(int, WriteTimeout, 0)
    /// Whether the connection runs over TLS, set up from TLSOptions (or OnSSLGetHandler); read at each
    /// connect.
    KEZ_PROPERTY(bool, TLS, false)
    /// Which address family Host is resolved to.
    KEZ_PROPERTY(TkezIPVersion, IPVersion, ipv4)
    /// The local address the socket binds to; empty: any.
    KEZ_PROPERTY(std::string, BoundIP)
    /// The local port the socket binds to; 0: BoundPortMin..BoundPortMax, or any when those are 0 too.
    KEZ_PROPERTY(uint16_t, BoundPort, 0)
    /// The first port of the local range tried in turn when BoundPort is 0.
    KEZ_PROPERTY(uint16_t, BoundPortMin, 0)
    /// The last port of that range.
    KEZ_PROPERTY(uint16_t, BoundPortMax, 0)
    /// False (the default) sets no-delay on the socket, so that every write leaves at once.
    KEZ_PROPERTY(bool, UseNagle, false)
    /// Seconds a close lingers to send what is left; -1: the system's default.
    KEZ_PROPERTY(int, LingerState, -1)
    /// The addresses a connect (and every reconnect) tries in turn until one connects, each attempt bounded
    /// by ConnectTimeout; when none does, one error names each address and why. Empty (the default): Host and
    /// Port alone. Shuffled: in a fresh random order at every connect, to spread clients over a cluster.
    KEZ_PROPERTY(std::vector<TkezWSAddress>, Addresses)
    /// The order in which Addresses are tried (see Addresses).
    KEZ_PROPERTY(TkezWSAddressOrder, AddressOrder, aoInOrder)
public:
    /// Parsed into Host, Port, TLS, Specifications.RFC6455 and Options.Parameters.
    void SetURL(const std::string& aURL);
    /// The TLS settings, read at each connect while TLS is set.
    TkezWSTLS_Options& TLSOptions() noexcept { return FTLSOptions; }
    /// Copies aValue; takes effect at the next connect.
    void SetTLSOptions(const TkezWSTLS_Options& aValue) { FTLSOptions.Assign(aValue); }
    /// The proxy (HTTP CONNECT or SOCKS) the client connects through while Proxy.Enabled; read at each
    /// connect.
    TkezWSProxy_Options& Proxy() noexcept { return FProxy; }
    /// Copies aValue; takes effect at the next connect.
    void SetProxy(const TkezWSProxy_Options& aValue) { FProxy.Assign(aValue); }
    /// The connection's behaviour (clean disconnect, exceptions on disconnect, ...), handed to each new
    /// connection.
    TkezWSOptionsClient& Options() noexcept { return FOptions; }
    /// Copies aValue; takes effect at the next connect.
    void SetOptions(const TkezWSOptionsClient& aValue) { FOptions.Assign(aValue); }
    /// The Hixie-76 draft is forced off at every read.
    TkezWSSpecifications& Specifications();
    /// Stored only: nothing in this library reads it.
    TkezWSAuthenticationClient_Options& Authentication() noexcept { return FAuthentication; }
    /// Stored only: nothing in this library reads it.
    TkezWSExtensions& Extensions() noexcept { return FExtensions; }
    /// Stored only: nothing in this library reads it.
    TkezWSLoadBalancerClient_Options& LoadBalancer() noexcept { return FLoadBalancer; }
    /// Copied to each new connection; nothing in this library reads it.
    TkezWSQueueClient_Options& QueueOptions() noexcept { return FQueueOptions; }
    /// Stored only: nothing in this library reads it.
    TkezWSThrottle& Throttle() noexcept { return FThrottle; }
    /// Stored only: nothing in this library reads it.
    TkezWSLogFile& LogFile() noexcept { return FLogFile; }
    /// TCP keep-alive probes on the socket (while Enabled), set at each connect.
    TkezTCPKeepAlive& TCPKeepAlive() noexcept { return FTCPKeepAlive; }
    /// Whether a connection that went is kept until the next one goes (HoldDelayedConnection) instead of
    /// freed at once; true exactly when NotifyEvents is neNoSync, unless set otherwise after.
    bool FreeConnectionOnDestroy() const noexcept { return FFreeConnectionOnDestroy.load(); }
    /// Overrides what SetNotifyEvents chose.
    void SetFreeConnectionOnDestroy(bool aValue) noexcept { FFreeConnectionOnDestroy.store(aValue); }
    /// Setting it also sets FreeConnectionOnDestroy to (aValue == neNoSync).
    void SetNotifyEvents(TwsNotifyEvent aValue) override;

    /// The current connection, or null.
    TkezWSConnectionPtr Connection() const;
    /// Keeps a delivered connection until the next one is delivered (neNoSync: a handler may still look at
    /// it).
    void HoldDelayedConnection(const TkezWSConnectionPtr& aConnection);
    /// The names of the registered protocol components, joined with commas ("amqp" with the AMQP component).
    std::string Protocol() const;

    /// On the connecting thread (the caller of SetActive or Start's client thread), before the socket
    /// connects.
    TNotifyEvent OnBeforeConnect;
    TkezWSConnectEvent OnHandshake;
    /// A handler supplied here is used as it is, instead of one made from TLSOptions.
    TkezSSLGetHandlerEvent OnSSLGetHandler;
    TkezSSLAfterCreateHandlerEvent OnSSLAfterCreateHandler;
    /// Each certificate of the server's chain as it is verified (with VerifyCertificate); Accept starts as
    /// AOk, and the handler may overrule it either way. Raised on the connecting thread.
    TkezSSLVerifyPeerEvent OnSSLVerifyPeer;

protected:
    /// --- the TCP client object's callbacks ---
    virtual void DoTCPConnected();
    /// The socket layer's status: hsDisconnected (unless the client is going) leads to DoTCPDisconnected.
    virtual void DoTCPStatus(TkezStatus aStatus);
    /// The socket went: closes it if still open, then announces the disconnect (DoNotifyDisconnect).
    virtual void DoTCPDisconnected();
    /// Called at every cycle of the read thread; nothing here.
    virtual void DoTCPReadThreadCycle() {}
    /// On the read thread: the connection reads what arrived and hands it on. The first failure is reported
    /// through OnException; later ones only take the connection down.
    virtual void DoTCPRead();
    /// The error that ends the read thread: reported (a silent one only with
    /// Options.RaiseDisconnectExceptions), then the input is dropped and the disconnect announced.
    virtual void DoTCPReadException(const std::exception& E);
    /// --- the connection's callbacks ---
    virtual void DoConnectionEnabled(const TkezWSConnectionPtr& aConnection);
    /// A received block: hands it to the protocol components; their failure goes to the error event.
    virtual void DoConnectionBinary(const TkezWSConnectionPtr& aConnection);
    /// A received text: hands it to the protocol components; their failure goes to the error event.
    virtual void DoConnectionMessage(const TkezWSConnectionPtr& aConnection);
    /// The connection is about to close: stops the heartbeat timers and the read thread.
    virtual void DoBeforeDisconnect(const TkezWSConnectionPtr& aConnection);
    /// Pings on the current connection with aText (the local time when empty); nothing without one.
    virtual void DoPing(const std::string& aText);
    /// Marks the connection to disconnect and stops the read thread, waiting up to 5 s (never from itself).
    virtual void StopReadThread();
    /// With TLS: makes the activation's TLS I/O handler and installs it on the TCP client object; without:
    /// removes one left over.
    virtual void PrepareTLSHandler();
    /// The handler OnSSLGetHandler supplies, or one made from TLSOptions.
    virtual std::shared_ptr<TkezIOHandlerSocket> DoCreateTLSHandler(TwsSSLHandler aType);
    /// Raises OnSSLVerifyPeer; the certificate is accepted when the handler leaves Accept true (AOk without
    /// one).
    virtual bool DoVerifyPeer(const TkezX509& aCertificate, bool AOk, int ADepth, int AError);
    /// The password of the private key file, asked for by the TLS handler: TLSOptions.Password.
    virtual std::string DoGetTLSPassword() { return TLSOptions().Password(); }
    /// Gives the TCP client object the proxy of this activation (while Proxy.Enabled).
    virtual void InstallProxy();

    /// Announces the disconnect of the current connection to the protocol components, once; another
    /// connection is ignored.
    void DoNotifyDisconnect(const TkezWSConnectionPtr& aConnection) override;
    /// A connection stands: the watchdog stops and its attempts start counting from 0 again.
    void DoConnectEvent(const TkezWSConnectionPtr& aConnection) override;
    /// Stops the heartbeat, raises OnDisconnect and starts the watchdog when it is enabled.
    void DoDisconnectEvent(const TkezWSConnectionPtr& aConnection, int aCode) override;
    void FreeConnection(const TkezWSConnectionPtr& aConnection) override;
    /// The heartbeat tick: OnBeforeHeartBeat may take it; otherwise a protocol component's keep-alive (the
    /// AMQP heartbeat) or a ping, then the time-out check starts. A failure goes to OnException.
    void DoHeartBeatTimer() override;
    /// Raises "HeartBeat Timeout exceeded." through OnException when the peer has stayed silent past
    /// HeartBeat.Timeout.
    void DoHeartBeatTimeoutTimer() override;
    /// The watchdog tick: unless OnBeforeWatchDog takes it or its attempts are used up, reconnects (on a
    /// thread of its own with neNoSync or after Start, else through the main thread) and counts the attempt.
    void DoWatchDogTimer() override;
    TkezWSConnectionPtr CurrentConnection() override { return Connection(); }
    void Loaded() override;

    /// The TCP client object of this activation, made on first use.
    std::shared_ptr<TkezWSCustomClient> TCPClient();
    /// Lets the TCP client and its helpers go. A TCP client whose read thread has not ended within
    /// aJoinTimeoutMs is kept until a later call sees it end (see TkezVoxTCPClient::JoinReadThreads).
    void FreeTransportObjects(int aJoinTimeoutMs = 0);
    /// Stops the heartbeat timers, then the read thread.
    void StopTimersAndReadThread();
    /// Between the start of a connect attempt and its end (connected or failed).
    bool Connecting() const noexcept { return FConnecting.load(); }
    /// Stops everything and waits for the calls in flight: the destructor of the most derived class calls it
    /// first, so that no thread makes a virtual call into an object being taken down. Idempotent.
    void ShutdownClient();

private:
    void Activate();
    /// Connects aTCP to the first of the addresses that answers (to Host:Port when none are listed).
    void ConnectToAnAddress(TkezWSCustomClient& aTCP);
    void Deactivate();
    void SetConnection(TkezWSConnectionPtr aConnection);
    bool TCPClientIs(const TkezWSCustomClient* aClient) const;
    void WaitConnectionChange(const std::function<bool()>& aDone, int aTimeoutMs);
    void StartClientThread(bool aActive, bool aFromWatchDog = false);
    /// Runs aWrite on the current connection, if any; a failure is reported through the error event, not
    /// thrown to the writer. A template, so that the writes' path makes no call through a std::function.
    void DoWriteError(const TkezWSConnectionPtr& aConnection, const std::exception& E);
    template <typename TWrite>
    void WriteThrough(const TWrite& aWrite);

    TkezWSTLS_Options FTLSOptions;
    TkezWSProxy_Options FProxy;
    TkezWSOptionsClient FOptions;
    TkezWSSpecifications FSpecifications;
    TkezWSAuthenticationClient_Options FAuthentication;
    TkezWSExtensions FExtensions;
    TkezWSLoadBalancerClient_Options FLoadBalancer;
    TkezWSQueueClient_Options FQueueOptions;
    TkezWSThrottle FThrottle;
    TkezWSLogFile FLogFile;
    TkezTCPKeepAlive FTCPKeepAlive;
    std::atomic<bool> FFreeConnectionOnDestroy{false};

    mutable std::mutex FConnectionLock;
    std::condition_variable FConnectionChanged;
    TkezWSConnectionPtr FWSConnection;
    TkezWSConnectionPtr FDelayedConnection;
    std::shared_ptr<TkezWSCustomClient> FTCPClient;
    /// Earlier activations' TCP clients whose read threads were still running when they were let go.
    std::vector<std::shared_ptr<TkezWSCustomClient>> FRetiredTCPClients;
    /// The transport objects of one activation, freed at the start of the next.
    std::shared_ptr<TkezIOHandlerSocket> FTLSHandler;
    std::shared_ptr<TkezIOHandlerSocket> FPlainIOHandler;
    std::shared_ptr<TkezConnectThroughHttpProxy> FHttpProxy;
    std::shared_ptr<TkezSocksInfo> FSocksInfo;
    std::atomic<bool> FDisconnecting{false};
    std::atomic<bool> FReadingThread{false};
    std::atomic<bool> FConnecting{false};
    std::atomic<bool> FThreadStart{false};
    /// A watchdog tick started a connect whose thread has not finished it yet: the connect counts as
    /// connecting only once under way on that thread, and a tick meanwhile must not start another.
    std::atomic<bool> FWatchDogStarting{false};
    bool FStoredActive = false;
};

/// The component as published.
class TkezWebSocketClient : public TkezWSClient {
public:
    ~TkezWebSocketClient() override { ShutdownClient(); }
};

} // namespace kez
