/*
 * Runs one client connection: SetURL turns a URL into host, port, TLS and the request path, and
 * Activate builds a TCP client and connects it. Every TCP client callback passes through FGate and
 * checks that its client is still the current one before it reaches the Do* handlers.
 * DoTCPConnected builds the connection, reads go through DoTCPRead, and writes and pings go
 * through the current connection. Heartbeat, timeout and watchdog timers drive liveness checks and
 * reconnection. FConnectionLock guards the connection and the TCP clients, FCS serialises
 * activation, and FConnectionChanged wakes the threads waiting in Connect, Disconnect and
 * DeactivateIfCurrent. ShutdownClient must close the gate before it frees the transport.
 */
#include "kezWebSocket_Client.h"

#include "kezBase_Format.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <vector>

namespace kez {

namespace {

// Sets or clears a client's Active on a thread of its own (Start and Stop). It frees itself when done.
class TClientThread : public TkezVoxThread {
public:
    explicit TClientThread(std::function<void()> aBody)
        : TkezVoxThread(false, "Client"), FBody(std::move(aBody)) {}
    // StopAndJoin runs before the members are destroyed, so Run never calls an FBody that is
    // already gone.
    ~TClientThread() override { StopAndJoin(); }

protected:
    void Run() override { FBody(); }

private:
    std::function<void()> FBody;
};

// The local time as "yyyymmddhhnnsszzz".
std::string LocalTimeStamp() {
    const auto now = std::chrono::system_clock::now();
    // to_time_t drops the fraction of a second, so the milliseconds are taken apart from it:
    // 1234567 ms since the epoch gives 567.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the added 1900 and 1. The 17 digits fit
    // easily in 64 chars.
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis));
    return text;
}

} // namespace

TkezWSClient::TkezWSClient() {
    WatchDog().SetInterval(10);
    // When events are not synchronised, FreeConnection keeps a finished connection through
    // HoldDelayedConnection instead of freeing it at once. SetNotifyEvents keeps this setting in
    // step.
    SetFreeConnectionOnDestroy(NotifyEvents() == neNoSync);
}

TkezWSClient::~TkezWSClient() { ShutdownClient(); }

void TkezWSClient::ShutdownClient() {
    BeginDestroy();
    // Protocol components forget this client first, so that none starts a call into it from here on.
    NotifyRemoval();
    {
        std::lock_guard guard(FConnectionLock);
        // A connect under way is aborted under the lock, so FTCPClient cannot be swapped or moved
        // out during the call.
        if (FTCPClient) FTCPClient->AbortConnect();
    }
    // From here no callback gets in; the ones inside (a read thread delivering, a thread connecting) finish.
    FGate->Close(10000);
    StopAllTimers();
    // With the gate closed no read thread waits in a callback for this thread, so waiting for them is safe.
    FreeTransportObjects(10000);
    // The connection objects are reset last, once the read threads that could still use them have
    // been let go.
    std::lock_guard guard(FConnectionLock);
    FWSConnection.reset();
    FDelayedConnection.reset();
}

// --- properties ---

TkezWSSpecifications& TkezWSClient::Specifications() {
    // Hixie76 is forced off on every access, so a value set through the returned reference does
    // not last past the next call.
    FSpecifications.Drafts().SetHixie76(false);
    return FSpecifications;
}

void TkezWSClient::SetNotifyEvents(TwsNotifyEvent aValue) {
    TkezWSComponent::SetNotifyEvents(aValue);
    SetFreeConnectionOnDestroy(aValue == neNoSync);
}

TkezWSConnectionPtr TkezWSClient::Connection() const {
    std::lock_guard guard(FConnectionLock);
    // Returns a copy of the pointer taken under the lock, so the caller keeps the connection alive
    // even if it is reset meanwhile.
    return FWSConnection;
}

void TkezWSClient::SetConnection(TkezWSConnectionPtr aConnection) {
    {
        std::lock_guard guard(FConnectionLock);
        FWSConnection = std::move(aConnection);
    }
    // Notified after the lock is released. The waiters in WaitConnectionChange and
    // DeactivateIfCurrent re-read the connection themselves.
    FConnectionChanged.notify_all();
}

bool TkezWSClient::Active() const {
    // While loading, the stored value stands in; Loaded applies it once loading is done.
    if (IsLoading()) return FStoredActive;
    return Connection() != nullptr;
}

std::string TkezWSClient::Protocol() const {
    std::string joined;
    const auto add = [&](const std::string& aGuid, std::string_view aName) {
        if (!joined.empty()) joined += ",";
        if (!aGuid.empty()) joined += aGuid + ".";
        joined += aName;
    };
    // Each component's comma-separated list is prefixed with its guid: guid "g" with "a,b", then
    // an empty guid with "c", gives "g.a,g.b,c". An empty protocol still adds one entry, the guid
    // and its dot alone.
    for (TkezWSProtocolObject* component : ProtocolObjects()) {
        const std::string guid = component->Guid();
        const std::string protocol = component->Protocol();
        size_t start = 0;
        for (;;) {
            const size_t comma = protocol.find(',', start);
            // When comma is npos, the length is huge and substr clamps it to the rest of the
            // string.
            add(guid, std::string_view(protocol).substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return joined;
}

void TkezWSClient::SetURL(const std::string& aURL) {
    std::string rest = aURL;
    std::string scheme;
    if (const size_t at = rest.find("://"); at != std::string::npos) {
        scheme = LowerCase(rest.substr(0, at));
        rest = rest.substr(at + 3);
    }
    std::string query;
    if (const size_t at = rest.find('?'); at != std::string::npos) {
        query = rest.substr(at + 1);
        rest = rest.substr(0, at);
    }
    std::string path;
    if (const size_t at = rest.find('/'); at != std::string::npos) {
        path = rest.substr(at);
        rest = rest.substr(0, at);
    }
    std::string host = rest;
    std::string port;
    // "[::1]:8080" gives host "::1" and port "8080". The colons inside the brackets are never
    // split on.
    if (!rest.empty() && rest[0] == '[') { // [IPv6]:port
        const size_t close = rest.find(']');
        host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    } else if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    SetHost(host);
    const bool secure = scheme == "wss" || scheme == "tcps";
    SetTLS(secure);
    int number = 0;
    try {
        // A missing or unparsable port becomes 0, which picks the default: 443 for wss and tcps,
        // 80 otherwise.
        number = port.empty() ? 0 : std::stoi(port);
    } catch (...) {
        number = 0;
    }
    SetPort(number != 0 ? number : secure ? 443 : 80);
    // Only tcp and tcps clear RFC6455. Any other scheme, including none, sets it.
    Specifications().SetRFC6455(secure ? scheme != "tcps" : scheme != "tcp");
    Options().SetParameters(query.empty() ? path : path + "?" + query);
}

// --- activation ---

void TkezWSClient::SetActive(bool aValue) {
    if (IsDestroying()) return;
    if (IsLoading()) {
        FStoredActive = aValue;
        return;
    }
    // Activation and deactivation run one at a time under FCS. Callers such as DeactivateIfCurrent
    // and StartClientThread already hold FCS here, so FCS has to let a thread lock it again.
    std::lock_guard guard(FCS);
    if (aValue)
        Activate();
    else
        Deactivate();
}

void TkezWSClient::DeactivateIfCurrent(const TkezWSConnectionPtr& aConnection) {
    if (IsDestroying() || !aConnection) return;
    // A thread that deactivates holds the lock while the disconnect's handlers wait for the threads that
    // handle the connection's data, this one among them: the lock is waited for only while the connection
    // still stands. A connection that goes wakes the wait; the lock's release is looked for every 10 ms.
    while (!FCS.TryAcquire()) {
        std::unique_lock lock(FConnectionLock);
        // Another connection, or none, means this one is gone already, and there is nothing left
        // for it to deactivate.
        if (FWSConnection != aConnection) return;
        FConnectionChanged.wait_for(lock, std::chrono::milliseconds(10));
    }
    std::lock_guard guard(FCS, std::adopt_lock);
    // Checked again after the lock is taken, because the connection may have changed while this
    // thread waited.
    if (Connection() == aConnection) SetActive(false);
}

void TkezWSClient::Loaded() {
    // Only a difference from the current state is applied, so loading a client that is already
    // active does not reconnect it.
    if (FStoredActive != Active()) SetActive(FStoredActive);
}

std::shared_ptr<TkezWSCustomClient> TkezWSClient::TCPClient() {
    std::lock_guard guard(FConnectionLock);
    // Created lazily and reused until FreeTransportObjects moves it out, so each activation gets a
    // fresh client.
    if (FTCPClient) return FTCPClient;
    auto tcp = std::make_shared<TkezWSCustomClient>();
    TkezWSCustomClient* self = tcp.get();
    // Callbacks of an earlier activation's TCP client (a read thread still winding down) are ignored.
    const auto current = [this, self] { return TCPClientIs(self); };
    tcp->OnConnected = [gate = FGate, this, current](TObject*) {
        // Entry fails once the gate is closed. The current() check then drops the late callbacks
        // of clients that have been replaced.
        if (const auto entry = gate->Enter(); entry && current()) DoTCPConnected();
    };
    tcp->OnStatus = [gate = FGate, this, current](TObject*, TkezStatus aStatus) {
        if (const auto entry = gate->Enter(); entry && current()) DoTCPStatus(aStatus);
    };
    tcp->OnThread = [gate = FGate, this, current](TObject*) {
        if (const auto entry = gate->Enter(); entry && current()) DoTCPReadThreadCycle();
    };
    tcp->OnRead = [gate = FGate, this, current](TObject*) {
        if (const auto entry = gate->Enter(); entry && current()) DoTCPRead();
    };
    tcp->OnReadException = [gate = FGate, this, current](TObject*, const std::exception& E) {
        if (const auto entry = gate->Enter(); entry && current()) DoTCPReadException(E);
    };
    FTCPClient = tcp;
    return tcp;
}

bool TkezWSClient::TCPClientIs(const TkezWSCustomClient* aClient) const {
    std::lock_guard guard(FConnectionLock);
    return FTCPClient.get() == aClient;
}

void TkezWSClient::FreeTransportObjects(int aJoinTimeoutMs) {
    FreeHeartBeatTimers();
    std::shared_ptr<TkezWSCustomClient> tcp;
    std::vector<std::shared_ptr<TkezWSCustomClient>> retired;
    {
        std::lock_guard guard(FConnectionLock);
        // Both are moved out under the lock and handled outside it, because stopping and joining
        // read threads may wait on threads that take FConnectionLock.
        tcp = std::move(FTCPClient);
        retired = std::move(FRetiredTCPClients);
    }
    if (tcp) {
        tcp->StopReadThread(5000);
        tcp->Disconnect(false);
        retired.push_back(std::move(tcp));
    }
    // Let go here, on this thread, only once their read threads have ended; the others wait for a later call.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aJoinTimeoutMs);
    std::erase_if(retired, [&](const std::shared_ptr<TkezWSCustomClient>& aClient) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return aClient->JoinReadThreads(static_cast<int>(std::max<int64_t>(left.count(), 0)));
    });
    // Clients whose read threads have not ended are kept for a later call rather than freed from
    // under a running thread.
    if (!retired.empty()) {
        std::lock_guard guard(FConnectionLock);
        FRetiredTCPClients.insert(FRetiredTCPClients.end(), retired.begin(), retired.end());
    }
    FTLSHandler.reset();
    FHttpProxy.reset();
    FSocksInfo.reset();
    FPlainIOHandler.reset();
}

void TkezWSClient::Activate() {
    try {
        // Already connected means nothing to do. This call also creates a TCP client if there is
        // none, which the next line then retires.
        if (TCPClient()->Connected()) return;
        FreeTransportObjects();
        OnBeforeConnect.Fire(this);
        // FreeTransportObjects moved the old client out, so this creates the new one whose
        // callbacks are the current ones.
        const std::shared_ptr<TkezWSCustomClient> tcp = TCPClient();
        PrepareTLSHandler();
        // An RFC6455 setting, which SetURL chooses for every scheme except tcp and tcps, ends
        // activation here through the catch below.
        if (Specifications().RFC6455())
            throw EkezSocketLayerError(
                "Only raw TCP mode is supported by this client: set Specifications.RFC6455 to false.");
        tcp->SetHost(Host());
        tcp->SetPort(static_cast<uint16_t>(Port()));
        tcp->SetBoundIP(BoundIP());
        tcp->SetBoundPort(BoundPort());
        tcp->SetBoundPortMax(BoundPortMax());
        tcp->SetBoundPortMin(BoundPortMin());
        tcp->SetUseNagle(UseNagle());
        tcp->SetIPVersion(IPVersion());
        tcp->SetConnectTimeout(ConnectTimeout());
        // RFC6455 is always false by this point, so reads are cut to 100 exactly when ReadTimeout
        // is -1 and TLS 1.3 is chosen.
        const bool shortReads =
            !Specifications().RFC6455() && ReadTimeout() == -1 && TLSOptions().Version() == tls1_3;
        tcp->SetReadTimeout(shortReads ? 100 : ReadTimeout());
        tcp->SetLingerState(LingerState());
        if (Proxy().Enabled()) InstallProxy();
        SetWatchDogEnabled(WatchDog().Enabled());
        // Set before connecting, so the watchdog skips its ticks and Connect keeps waiting until
        // DoTCPConnected or the catch below clears it.
        FConnecting.store(true);
        ConnectToAnAddress(*tcp);
    } catch (const std::exception& e) {
        if (IsDestroying()) return;
        FConnecting.store(false);
        // The notify wakes a Connect waiting on FConnecting, which now sees the activation fail.
        FConnectionChanged.notify_all();
        DoException(Connection(), e.what(), &e);
        // A failed activation leaves reconnection to the watchdog when it is enabled.
        if (WatchDogEnabled()) StartWatchDog();
    }
}

void TkezWSClient::ConnectToAnAddress(TkezWSCustomClient& aTCP) {
    std::vector<TkezWSAddress> addresses = Addresses();
    if (addresses.empty()) {
        // With no address list, the host and port already set on the client are used.
        aTCP.Connect();
        return;
    }
    if (AddressOrder() == aoShuffled) {
        thread_local std::mt19937 random{std::random_device{}()};
        // Each thread keeps its own generator, seeded once, so no lock is needed around shuffle.
        std::shuffle(addresses.begin(), addresses.end(), random);
    }
    std::string failures;
    for (const TkezWSAddress& address : addresses) {
        aTCP.SetHost(address.Host);
        aTCP.SetPort(static_cast<uint16_t>(address.Port));
        try {
            aTCP.Connect();
            return;
        } catch (const std::exception& e) {
            // During destruction, no further addresses are tried.
            if (IsDestroying()) throw;
            if (!failures.empty()) failures += "; ";
            failures += address.Host + ":" + std::to_string(address.Port) + ": " + e.what();
        }
    }
    // Two failures read, for example, "None of the 2 addresses could be connected to: a:1: e1;
    // b:2: e2".
    throw EkezSocketLayerError("None of the " + std::to_string(addresses.size()) +
                               " addresses could be connected to: " + failures);
}

void TkezWSClient::DoTCPConnected() {
    // Cleared first, even during destruction, so that no Connect wait or watchdog tick is left
    // blocked behind it.
    FConnecting.store(false);
    if (IsDestroying()) return;
    const std::shared_ptr<TkezWSCustomClient> tcp = TCPClient();
    std::shared_ptr<TkezWSConnectionClient> connection;
    try {
        if (WriteTimeout() > 0) tcp->IOHandler()->SetSendTimeout(WriteTimeout());
        if (TCPKeepAlive().Enabled())
            tcp->IOHandler()->SetKeepAlive(true, TCPKeepAlive().Time(), TCPKeepAlive().Interval());
        connection = std::make_shared<TkezWSConnectionClient>();
        connection->SetTimeSource(TimeSource());
        connection->SetSpecification(spRFC6455);
        TkezWSSpecifications& specifications = Specifications();
        // RFC8441 takes precedence over RFC6455. With neither set, the transport is raw TCP.
        connection->SetTransport(specifications.RFC8441()   ? trpRFC8441
                                 : specifications.RFC6455() ? trpRFC6455
                                                            : trpTCP);
        connection->SetMasked(true);
        connection->SetProtocol(Protocol());
        connection->SetHost(tcp->Host());
        connection->SetPort(tcp->Port());
        connection->SetOptions(Options());
        connection->SetValidateUTF8(Options().ValidateUTF8());
        connection->SetCleanDisconnect(Options().CleanDisconnect());
        connection->SetRaiseDisconnectExceptions(Options().RaiseDisconnectExceptions());
        connection->SetFragmentedMessages(Options().FragmentedMessages());
        connection->SetQueueOptions(QueueOptions());
        std::weak_ptr<TkezWSConnection> weak = connection;
        // The handlers hold only a weak pointer, so the connection owns no reference to itself.
        // Each call enters the gate first and reaches the handler only while the connection still
        // lives.
        const auto wire = [gate = FGate, this,
                           weak](void (TkezWSClient::*aHandler)(const TkezWSConnectionPtr&)) {
            return [gate, this, weak, aHandler](TObject*) {
                const auto entry = gate->Enter();
                if (!entry) return;
                if (const TkezWSConnectionPtr live = weak.lock()) (this->*aHandler)(live);
            };
        };
        connection->OnBinary = wire(&TkezWSClient::DoConnectionBinary);
        connection->OnMessage = wire(&TkezWSClient::DoConnectionMessage);
        connection->OnEnabled = wire(&TkezWSClient::DoConnectionEnabled);
        connection->OnBeforeDisconnect = wire(&TkezWSClient::DoBeforeDisconnect);
        // Set before DoInitialize, so anything it triggers, such as DoNotifyDisconnect's check,
        // already finds this connection current.
        SetConnection(connection);
        connection->DoInitialize(tcp);
        StartHeartBeat();
    } catch (const std::exception& e) {
        // If make_shared itself failed, connection is still null here.
        DoError(connection, e.what());
    }
    FConnectionChanged.notify_all();
}

void TkezWSClient::DoConnectionEnabled(const TkezWSConnectionPtr& aConnection) {
    if (!IsDestroying()) DoNotifyConnect(aConnection);
    // Wakes Connect, whose predicate waits for Enabled.
    FConnectionChanged.notify_all();
}

// --- deactivation and disconnects ---

void TkezWSClient::Deactivate() {
    // Turned off before anything else, so a deliberate stop does not restart the watchdog in
    // DoDisconnectEvent.
    SetWatchDogEnabled(false);
    const TkezWSConnectionPtr connection = Connection();
    // A disconnect already being announced is not deactivated again from inside its own handlers.
    if (!connection || FDisconnecting.load()) {
        StopWatchDog();
        return;
    }
    try {
        // The close is sent before the read thread stops and the socket is dropped.
        if (Options().CleanDisconnect()) connection->Close();
        StopTimersAndReadThread();
        // The socket layer reports the status Disconnected, which announces the disconnect before this
        // returns.
        if (const auto tcp = TCPClient()) {
            tcp->IOHandler()->ClearInputBuffer();
            tcp->Disconnect(false);
        }
    } catch (const std::exception& e) {
        DoException(Connection(), e.what(), &e);
    }
}

void TkezWSClient::StopTimersAndReadThread() {
    StopHeartBeatTimeout();
    StopHeartBeat();
    StopReadThread();
}

void TkezWSClient::StopReadThread() {
    if (IsDestroying()) return;
    // Marked first, so the read thread's next cycle sees that it has to end.
    if (const auto connection = Connection()) connection->SetMustDisconnect(true);
    std::shared_ptr<TkezWSCustomClient> tcp;
    {
        std::lock_guard guard(FConnectionLock);
        tcp = FTCPClient;
    }
    // Never joined from itself, nor while it is inside a callback that may be waiting for this thread: it
    // then ends on its own.
    if (tcp) tcp->StopReadThread(5000);
}

void TkezWSClient::DoBeforeDisconnect(const TkezWSConnectionPtr& /*aConnection*/) {
    if (!IsDestroying()) StopTimersAndReadThread();
}

void TkezWSClient::DoTCPStatus(TkezStatus aStatus) {
    if (aStatus == hsDisconnected && !IsDestroying()) DoTCPDisconnected();
}

void TkezWSClient::DoTCPDisconnected() {
    try {
        std::shared_ptr<TkezWSCustomClient> tcp;
        {
            std::lock_guard guard(FConnectionLock);
            tcp = FTCPClient;
        }
        // The socket is dropped if still connected before the disconnect is announced.
        if (tcp && tcp->Connected()) tcp->Disconnect(false);
        DoNotifyDisconnect(Connection());
    } catch (const std::exception& e) {
        DoError(Connection(), e.what());
    }
}

void TkezWSClient::DoNotifyDisconnect(const TkezWSConnectionPtr& aConnection) {
    if (!aConnection) return;
    {
        // Only the current connection is announced, and only once: a second announcement finds it gone.
        std::lock_guard guard(FConnectionLock);
        if (FWSConnection != aConnection) return;
        FWSConnection.reset();
    }
    FConnectionChanged.notify_all();
    // Raised for the whole announcement and cleared on every exit, including a throw. Deactivate
    // checks it so it does not re-enter from disconnect handlers.
    FDisconnecting.store(true);
    try {
        TkezWSComponent::DoNotifyDisconnect(aConnection);
    } catch (...) {
        FDisconnecting.store(false);
        throw;
    }
    FDisconnecting.store(false);
}

void TkezWSClient::DoConnectEvent(const TkezWSConnectionPtr& aConnection) {
    StopWatchDog();
    // A successful connect restarts the watchdog's attempt count and back-off from zero.
    SetWatchDogAttempts(0);
    ResetWatchDogBackoff();
    TkezWSComponent::DoConnectEvent(aConnection);
}

void TkezWSClient::DoDisconnectEvent(const TkezWSConnectionPtr& aConnection, int aCode) {
    if (IsDestroying()) return;
    StopHeartBeatTimeout();
    StopHeartBeat();
    OnDisconnect.Fire(aConnection, aCode);
    // Only disconnects that Deactivate did not start find the watchdog still enabled, so only
    // those schedule reconnection.
    if (WatchDogEnabled()) StartWatchDog();
}

void TkezWSClient::FreeConnection(const TkezWSConnectionPtr& aConnection) {
    if (!aConnection) return;
    if (!FreeConnectionOnDestroy()) return TkezWSComponent::FreeConnection(aConnection);
    HoldDelayedConnection(aConnection);
}

void TkezWSClient::HoldDelayedConnection(const TkezWSConnectionPtr& aConnection) {
    aConnection->SetFreed();
    // Declared before the guard, so the previous connection is destroyed after the lock is
    // released.
    TkezWSConnectionPtr previous; // released after the lock
    std::lock_guard guard(FConnectionLock);
    previous = std::exchange(FDelayedConnection, aConnection);
}

// --- reading ---

void TkezWSClient::DoTCPRead() {
    if (IsDestroying()) return;
    const TkezWSConnectionPtr connection = Connection();
    if (!connection || connection->Disconnected()) return;
    // Raised while DoReadData runs on the read thread.
    FReadingThread.store(true);
    try {
        connection->DoReadData();
    } catch (const std::exception& e) {
        // A peer's close read after a failure of ours (a write that failed while this read was under way) has
        // that failure's cause: one failure, one error.
        if (connection->TakeFirstFailure())
            DoException(connection, e.what(), &e);
        else
            connection->DoErrorDisconnect();
    }
    FReadingThread.store(false);
}

void TkezWSClient::DoConnectionBinary(const TkezWSConnectionPtr& aConnection) {
    if (IsDestroying()) return;
    try {
        DoNotifyBinary(aConnection);
    } catch (const std::exception& e) {
        DoError(aConnection, e.what());
    }
}

void TkezWSClient::DoConnectionMessage(const TkezWSConnectionPtr& aConnection) {
    if (IsDestroying()) return;
    try {
        DoNotifyMessage(aConnection);
    } catch (const std::exception& e) {
        DoError(aConnection, e.what());
    }
}

void TkezWSClient::DoTCPReadException(const std::exception& E) {
    if (IsDestroying()) return;
    // Silent exceptions are reported only when RaiseDisconnectExceptions is set, and then only if
    // they are the connection's first failure.
    const bool silent = dynamic_cast<const EkezSilentException*>(&E) != nullptr;
    const TkezWSConnectionPtr connection = Connection();
    const bool report =
        (!silent || Options().RaiseDisconnectExceptions()) && (!connection || connection->TakeFirstFailure());
    const auto tcp = TCPClient();
    // A send that failed after its writers had returned is raised here, by the reader; it is still a failed
    // write, reported as one.
    const bool sendFailed = connection && tcp && tcp->IOHandler()->SendFailed();
    if (report && sendFailed)
        DoError(connection, E.what());
    else if (report)
        DoException(connection, E.what(), &E);
    if (!connection) return;
    if (tcp) {
        const std::shared_ptr<TkezIOHandlerSocket> handler = tcp->IOHandler();
        handler->ClearInputBuffer();
        // A TLS session that failed is not read again.
        if (TLS() && handler->Opened() && dynamic_cast<TkezSSLIOHandlerSocketOpenSSL*>(handler.get()))
            handler->Close();
    }
    // A closed-socket exception does not announce the disconnect here.
    if (dynamic_cast<const EkezClosedSocket*>(&E) == nullptr) DoNotifyDisconnect(connection);
}

// --- waiting, starting, stopping ---

void TkezWSClient::WaitConnectionChange(const std::function<bool()>& aDone, int aTimeoutMs) {
    const auto deadline = TkezClock::now() + std::chrono::milliseconds(aTimeoutMs);
    // aDone runs with the lock released, because the predicates passed in call Connection(), which
    // takes FConnectionLock itself. If the deadline has already passed, aDone is never called.
    std::unique_lock lock(FConnectionLock);
    while (TkezClock::now() < deadline) {
        lock.unlock();
        if (aDone()) return;
        lock.lock();
        // Looked at again at least every 10 ms: some of what aDone reads changes without a notification.
        FConnectionChanged.wait_for(lock, std::chrono::milliseconds(10));
    }
}

bool TkezWSClient::Connect(int aTimeout) {
    SetActive(true);
    // Returns false at once for a non-positive timeout, or when activation failed synchronously
    // and left neither a connect under way nor a connection.
    if (aTimeout <= 0 || (!FConnecting.load() && !Connection())) return false;
    bool result = false;
    WaitConnectionChange(
        [&] {
            const TkezWSConnectionPtr connection = Connection();
            // True only once the connection is enabled. The wait also stops when connecting ended
            // without a connection, leaving result false.
            if (connection && connection->Enabled()) return result = true;
            return !FConnecting.load() && !connection;
        },
        aTimeout);
    return result;
}

bool TkezWSClient::Disconnect(int aTimeout) {
    SetActive(false);
    if (aTimeout <= 0) return false;
    bool result = false;
    // True once no connection remains. A timeout leaves the last value seen.
    WaitConnectionChange([&] { return result = !Connection(); }, aTimeout);
    return result;
}

// Creates a TCP client if there is none.
bool TkezWSClient::Connected() { return TCPClient()->Connected(); }

void TkezWSClient::StartClientThread(bool aActive, bool aFromWatchDog) {
    if (IsDestroying()) return;
    // Set before the thread exists, so DoWatchDogTimer starts no second thread while this one is
    // pending.
    if (aFromWatchDog) FWatchDogStarting.store(true);
    auto thread = std::make_shared<TClientThread>([gate = FGate, this, aActive, aFromWatchDog] {
        const auto entry = gate->Enter();
        if (!entry) return;
        // However SetActive ends, the watchdog's start has.
        const std::unique_ptr<std::atomic<bool>, void (*)(std::atomic<bool>*)> started(
            aFromWatchDog ? &FWatchDogStarting : nullptr,
            [](std::atomic<bool>* aFlag) { aFlag->store(false); });
        std::lock_guard guard(FCS);
        SetActive(aActive);
    });
    try {
        thread->Start();
    } catch (...) {
        // The thread never ran, so the flag is cleared here instead.
        if (aFromWatchDog) FWatchDogStarting.store(false);
        throw;
    }
    thread->SetFreeOnTerminate(true);
}

void TkezWSClient::Start() {
    if (IsDestroying()) return;
    // Set before the thread starts. It makes later watchdog ticks reconnect through a client
    // thread, not the main thread.
    FThreadStart.store(true);
    StartClientThread(true);
}

void TkezWSClient::Stop() { StartClientThread(false); }

// --- writing and pinging ---

void TkezWSClient::DoWriteError(const TkezWSConnectionPtr& aConnection, const std::exception& E) {
    // One failure, one error: the first failure is reported, and later ones only disconnect the
    // connection.
    if (aConnection->TakeFirstFailure())
        DoError(aConnection, E.what());
    else
        aConnection->DoErrorDisconnect();
}

template <typename TWrite>
void TkezWSClient::WriteThrough(const TWrite& aWrite) {
    // Holds its own reference, so the connection outlives the write even if it is replaced
    // meanwhile. With no connection the write is skipped silently.
    const TkezWSConnectionPtr connection = Connection();
    if (!connection) return;
    try {
        aWrite(*connection);
    } catch (const std::exception& e) {
        DoWriteError(connection, e);
    }
}

void TkezWSClient::WriteData(const std::string& aText, int64_t aSize, TwsStreaming aStreaming) {
    WriteThrough([&](TkezWSConnection& aConnection) { aConnection.WriteData(aText, aSize, aStreaming); });
}

void TkezWSClient::WriteData(TStream& aStream, int64_t aSize, TwsStreaming aStreaming) {
    WriteThrough([&](TkezWSConnection& aConnection) { aConnection.WriteData(aStream, aSize, aStreaming); });
}

void TkezWSClient::WriteData(TBytesView aBytes) {
    WriteThrough([&](TkezWSConnection& aConnection) { aConnection.WriteData(aBytes); });
}

void TkezWSClient::WriteData(TBytesPieces aPieces) {
    WriteThrough([&](TkezWSConnection& aConnection) { aConnection.WriteData(aPieces); });
}

std::string TkezWSClient::WriteAndWaitData(const std::string& aText, int aTimeout) {
    const TkezWSConnectionPtr connection = Connection();
    if (!connection) return {};
    try {
        // Cleared before writing, so a reply that arrives before the wait begins still counts.
        connection->SetMsgReceived({});
        connection->WriteData(aText);
        if (aTimeout <= 0) return {};
        connection->WaitForChange([&] { return !connection->MsgReceived().empty(); }, aTimeout);
        // After a timeout this is whatever was received, which is empty if nothing came.
        return connection->MsgReceived();
    } catch (const std::exception& e) {
        DoWriteError(connection, e);
        return {};
    }
}

void TkezWSClient::DoPing(const std::string& aText) {
    const TkezWSConnectionPtr connection = Connection();
    if (!connection) return;
    // An empty text sends the local time stamp instead.
    connection->Ping(aText.empty() ? LocalTimeStamp() : aText);
}

void TkezWSClient::Ping(const std::string& aText) {
    const TkezWSConnectionPtr connection = Connection();
    if (!connection) return;
    try {
        DoPing(aText);
    } catch (const std::exception& e) {
        DoWriteError(connection, e);
    }
}

bool TkezWSClient::Ping(int aTimeout, const std::string& aText) {
    const TkezWSConnectionPtr connection = Connection();
    if (!connection) return false;
    try {
        const std::string text = aText.empty() ? LocalTimeStamp() : aText;
        connection->Ping(text);
        // The ping is sent, but without a timeout there is nothing to wait for, so the result is
        // false.
        if (aTimeout <= 0) return false;
        // Raw TCP mode records no pong, so this waits out its time.
        return connection->WaitForChange([&] { return connection->Pong() == text; }, aTimeout);
    } catch (const std::exception& e) {
        DoWriteError(connection, e);
        return false;
    }
}

// --- protocol components ---

void TkezWSClient::RegisterProtocol(TkezWSProtocolObject* aObject) { DoRegisterProtocol(aObject); }
void TkezWSClient::UnRegisterProtocol(TkezWSProtocolObject* aObject) { DoUnRegisterProtocol(aObject); }

// --- heartbeat, time-out and watchdog ---

void TkezWSClient::DoHeartBeatTimer() {
    if (IsDestroying()) return;
    const TkezWSConnectionPtr connection = Connection();
    if (!connection || connection->Disconnected()) return;
    try {
        bool handled = false;
        // A handler that sets handled skips both the ping and the timeout check for this tick.
        OnBeforeHeartBeat.Fire(this, connection, handled);
        if (handled) return;
        // A protocol component's own heartbeat takes the place of the ping.
        if (!DoProtocolHeartBeat()) DoPing({});
        StartHeartBeatTimeout();
    } catch (const std::exception& e) {
        DoException(connection, e.what(), &e);
    }
}

void TkezWSClient::DoHeartBeatTimeoutTimer() {
    if (IsDestroying()) return;
    const TkezWSConnectionPtr connection = Connection();
    if (!connection) return;
    const TkezWSHeartBeat_Options options = HeartBeat();
    // Both settings are multiplied by 1000: an interval of 30 and a timeout of 10 pass 30000 and
    // 10000.
    if (!connection->PeerDead(options.Interval() * 1000LL, options.Timeout() * 1000LL)) return;
    // Stopped before reporting, so one dead peer gives one exception.
    StopHeartBeatTimeout();
    DoException(connection, "HeartBeat Timeout exceeded.", nullptr);
}

void TkezWSClient::DoWatchDogTimer() {
    // Skipped while a connect or a watchdog-started thread is under way, so no second activation
    // overlaps it.
    if (IsDestroying() || FConnecting.load() || FWatchDogStarting.load()) return;
    const int attempts = WatchDog().Attempts();
    // An attempts setting of 0 means no limit. With 3, ticks are counted 1, 2 and 3, and the third
    // stops the watchdog.
    if (attempts > 0 && WatchDogAttempts() >= attempts) return;
    bool handled = false;
    OnBeforeWatchDog.Fire(this, handled);
    if (!handled) {
        if (NotifyEvents() == neNoSync || FThreadStart.load()) {
            if (!Connection()) {
                FThreadStart.store(true);
                StartClientThread(true, true);
            }
        } else if (!Active()) {
            // Posted to the main thread when events are synchronised. The gate check drops the
            // call if the client closed meanwhile.
            MainThreadPost([gate = FGate, this] {
                const auto entry = gate->Enter();
                if (!entry) return;
                try {
                    SetActive(true);
                } catch (const std::exception& e) {
                    DoException(Connection(), e.what(), &e);
                }
            });
        }
    }
    if (attempts >= 1) {
        // Counted even when a handler took over or a connection already existed.
        const int counted = WatchDogAttempts() + 1;
        SetWatchDogAttempts(counted);
        if (counted >= attempts) StopWatchDog();
    }
}

} // namespace kez
