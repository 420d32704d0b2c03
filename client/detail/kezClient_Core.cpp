/*
 * Runs one AMQP client connection: ConnectionCore configures the socket client and the AMQP layer
 * from the options and URIs, opens them synchronously, and routes the AMQP layer's per-channel
 * events by channel name to ChannelCore objects. PendingOperations keeps one fail callback per
 * operation under way, so a lost connection can fail them all at once. AskRun drives one request:
 * Start arms a deadline and registers with PendingOperations, Try writes the request or parks it
 * until recovery, and End/Finish settle it once. Recovery is tracked by a generation counter that
 * ReleaseWaiting bumps, which reschedules attempts parked by WaitForRecovery and wakes
 * WaitForGeneration.
 */
#include "kezClient_Core.h"

#include "kezClient_ChannelCore.h"
#include "kezSocket_OpenSSL.h"

namespace kez::amqp::detail {

namespace {

// The http case and any value outside the listed enumerators both fall through to pxyHTTP.
TwsProxy ProxyKind(ProxyOptions::Kind aKind) {
    switch (aKind) {
    case ProxyOptions::Kind::socks4: return pxySocks4;
    case ProxyOptions::Kind::socks4a: return pxySocks4A;
    case ProxyOptions::Kind::socks5: return pxySocks5;
    case ProxyOptions::Kind::http: break;
    }
    return pxyHTTP;
}

// The message joins the reply code and text, so code 320 with text T reads "the broker closed the
// connection: 320 T"; code, text and the failing class and method are also kept as fields.
std::exception_ptr BrokerClosed(const TkezAMQPFramePayload_Method_ConnectionClose& aClose) {
    return std::make_exception_ptr(ConnectionError(
        "the broker closed the connection: " + std::to_string(aClose.ReplyCode()) + " " + aClose.ReplyText(),
        aClose.ReplyCode(), aClose.ReplyText(), aClose.FailClassNumber(), aClose.FailMethodNumber()));
}

} // namespace

// --- operations under way ---

uint64_t PendingOperations::Add(TFail aFail) {
    std::lock_guard guard(FLock);
    // Ids come from one counter per instance and are never reused, so a late Remove of a settled
    // id cannot hit a newer entry; removing an unknown id does nothing.
    const uint64_t id = FNext++;
    FFails.emplace(id, std::move(aFail));
    return id;
}

void PendingOperations::Remove(uint64_t aId) {
    std::lock_guard guard(FLock);
    FFails.erase(aId);
}

void PendingOperations::FailAll(const std::exception_ptr& aError) {
    std::unordered_map<uint64_t, TFail> failing;
    {
        std::lock_guard guard(FLock);
        // The map is swapped out under the lock and the callbacks run after it is released,
        // because each callback ends its run and Finish calls Remove, which takes FLock again.
        // Operations added while this runs land in the fresh map and are not failed.
        failing.swap(FFails);
    }
    for (auto& [id, fail] : failing)
        fail(aError);
}

// --- one operation ---

void AskRun::Start(std::chrono::milliseconds aTimeout) {
    // Kept only so the deadline's message can name the time-out.
    FTimeout = aTimeout;
    const std::weak_ptr<AskRun> weak = weak_from_this();
    {
        // Holding FLock while both ids are stored means a Finish racing in (say, a 0 ms deadline
        // firing at once) waits here and then sees the real timer and pending ids, not zeros.
        std::lock_guard guard(FLock);
        // The connection's list of operations under way holds the run until it ends; the request, the
        // deadline and the loss refer to it weakly, so that a request no reply will ever end (its connection
        // is gone) holds nothing.
        FPending = Connection.Pending().Add(
            [self = shared_from_this()](const std::exception_ptr& aWhy) { self->End(aWhy); });
        // The message depends on the last Try: parked for a recovery gives ClosedError, otherwise
        // TimeoutError; with 5000 ms it reads "no reply from the broker within 5000 ms".
        FTimer = Connection.Dispatch().After(aTimeout.count(), [weak] {
            const auto self = weak.lock();
            if (!self) return;
            const std::string after = std::to_string(self->FTimeout.count()) + " ms";
            self->End(
                self->FWaitingForConnection.load(std::memory_order_acquire)
                    ? std::make_exception_ptr(ClosedError("the connection stayed down for " + after))
                    : std::make_exception_ptr(TimeoutError("no reply from the broker within " + after)));
        });
    }
    // Tried only after registration, so a failure inside Try still cancels the timer and removes
    // the pending entry through Finish.
    Try();
}

void AskRun::Try() {
    {
        std::lock_guard guard(FLock);
        if (FFinished) return;
    }
    // Taken before writing so that a recovery landing between the failed write and WaitForRecovery
    // is noticed there, and the attempt is rerun instead of parked for good.
    const uint64_t generation = Connection.Generation();
    // A down connection with recovery is not ended here: Write then throws EkezAMQPConnectionDown
    // and the attempt is parked below.
    if (Channel && !Channel->IsOpen()) return End(Channel->ClosedError());
    if (!Connection.IsOpen() && !Connection.Options().recovery) return End(Connection.DownError());
    TkezAMQPRequestPtr request;
    try {
        request = Write();
    } catch (const EkezAMQPConnectionDown&) {
        FWaitingForConnection.store(true, std::memory_order_release);
        // WaitForRecovery returns false only without recovery or while closing, and then the run
        // ends with the down error.
        if (!Connection.WaitForRecovery(generation, [self = shared_from_this()] { self->Try(); }))
            End(Connection.DownError());
        return;
    } catch (const Error&) {
        return End(std::current_exception());
    } catch (const TkezAMQPException& e) {
        // Arguments the wire cannot carry (a value too wide for its type, a name over 255 octets).
        return End(std::make_exception_ptr(Error(e.what())));
    } catch (const std::exception& e) {
        // The engine's refusals ("Channel: c1 not exists.") name what is wrong in its own words.
        return End(std::make_exception_ptr(ClosedError(e.what())));
    }
    // Cleared so that a deadline after a successful write reports TimeoutError, not ClosedError.
    FWaitingForConnection.store(false, std::memory_order_release);
    if (!request) {
        // A method the broker does not answer is done once written.
        try {
            // Answer gets an empty request to build the result; if it throws, End settles the run
            // and the Finish below returns at once on FFinished.
            Answer(TkezAMQPRequest(nullptr, {}));
        } catch (...) {
            End(std::current_exception());
        }
        return Finish();
    }
    // Its end is the operation's (unless the deadline or the loss came first).
    request->OnEnd([weak = weak_from_this(), answered = request.get()] {
        const auto self = weak.lock();
        if (!self) return;
        // Answer's exception goes to Fail and not End, since Finish follows either way.
        if (answered->Answered()) {
            try {
                self->Answer(*answered);
            } catch (...) {
                self->Fail(std::current_exception());
            }
            return self->Finish();
        }
        // Ended without an answer: a channel operation reports why its channel closed, a
        // connection-level one reports the connection as down.
        self->End(self->Channel ? self->Channel->ClosedError() : self->Connection.DownError());
    });
}

void AskRun::End(const std::exception_ptr& aError) {
    Fail(aError);
    Finish();
}

void AskRun::Finish() {
    uint64_t timer = 0;
    uint64_t pending = 0;
    {
        std::lock_guard guard(FLock);
        // std::exchange makes Finish settle once only; the first caller cancels the deadline and
        // drops the pending entry, whose shared_ptr was what kept the run alive.
        if (std::exchange(FFinished, true)) return;
        timer = FTimer;
        pending = FPending;
    }
    Connection.Dispatch().Cancel(timer);
    Connection.Pending().Remove(pending);
}

// --- the connection ---

ConnectionCore::ConnectionCore(const std::vector<std::string>& aUris, ConnectionOptions aOptions)
    : FOptions(std::move(aOptions)) {
    // Without an executor in the options, work is posted on the dispatcher with zero delay.
    FExecutor = FOptions.executor ? FOptions.executor : [this](std::function<void()> aWork) {
        FDispatch.After(0, std::move(aWork));
    };
    FClient.Specifications().SetRFC6455(false);
    FClient.SetNotifyEvents(neNoSync);
    FClient.SetConnectTimeout(static_cast<int>(FOptions.connect_timeout.count()));
    // A proxy or a TLS server that accepts and then says nothing must not hold the connect for good.
    FClient.SetReadTimeout(static_cast<int>(FOptions.connect_timeout.count()));
    TkezWSAMQPHeartBeat_Options heartBeat = FAmqp.HeartBeat();
    heartBeat.SetInterval(static_cast<int32_t>(FOptions.heartbeat.count()));
    // A heartbeat of zero or less turns it off; the interval is still passed through.
    heartBeat.SetEnabled(FOptions.heartbeat.count() > 0);
    FAmqp.SetHeartBeat(heartBeat);
    TkezWSAMQP_Options amqp = FAmqp.AMQPOptions();
    amqp.SetConnectionName(FOptions.name);
    amqp.SetMaxMessageSize(static_cast<uint64_t>(FOptions.max_message_size));
    amqp.SetChannelWorkers(FOptions.channel_workers);
    amqp.SetHandleOnReader(FOptions.handle_on_reader);
    amqp.SetHandshakeTimeout(static_cast<int32_t>(FOptions.connect_timeout.count()));
    amqp.SetRecovery(FOptions.recovery);
    // Channel and consumer healing and the confirm buffer only apply with recovery; without it the
    // buffer size is 0.
    amqp.SetRestoreCancelledConsumers(FOptions.recovery && FOptions.heal_consumers);
    amqp.SetRestoreClosedChannels(FOptions.recovery && FOptions.heal_channels);
    amqp.SetConfirmBufferSize(FOptions.recovery ? FOptions.confirm_buffer : 0);
    FAmqp.SetAMQPOptions(amqp);
    if (FOptions.proxy) {
        TkezWSProxy_Options& proxy = FClient.Proxy();
        proxy.SetEnabled(true);
        proxy.SetProxyType(ProxyKind(FOptions.proxy->kind));
        proxy.SetHost(FOptions.proxy->host);
        proxy.SetPort(FOptions.proxy->port);
        proxy.SetUsername(FOptions.proxy->user);
        proxy.SetPassword(FOptions.proxy->password);
    }
    try {
        ApplyAMQPUris(aUris, FClient, FAmqp);
        // Builds the address list for error messages, as "a:5672, b:5671"; each URI is parsed
        // again here after ApplyAMQPUris has used them.
        for (const std::string& uri : aUris) {
            const TkezAMQPUri parsed = ParseAMQPUri(uri);
            FAddresses += (FAddresses.empty() ? "" : ", ") + parsed.Host + ":" + std::to_string(parsed.Port);
        }
    } catch (const EkezAMQPUriError& e) {
        // URI errors become a ConnectionError with reply code 0 and the parser's text as both
        // message and reply text.
        throw ConnectionError(e.what(), 0, e.what(), 0, 0);
    }
    ApplyTls();
    // Only with recovery does the watchdog reconnect, with backoff whose delay is capped at 5000.
    if (FOptions.recovery) {
        TkezWSWatchDogClient_Options watchDog;
        watchDog.SetEnabled(true);
        watchDog.SetBackoff(true);
        watchDog.SetBackoffMaxDelay(5000);
        FClient.SetWatchDog(watchDog);
    }
}

void ConnectionCore::ApplyTls() {
    // An empty pass phrase leaves the client's TLS password as it was.
    if (!FOptions.tls.key_pass_phrase.empty()) FClient.TLSOptions().SetPassword(FOptions.tls.key_pass_phrase);
    if (!FOptions.tls.verify_peer) return;
    // Without a verify_peer callback no handler is set and the client's own peer check stands;
    // with one, its return value alone decides aAccept, and the engine's verdict is passed to it
    // as verified.
    FClient.OnSSLVerifyPeer = [verify = FOptions.tls.verify_peer](TObject*, const TkezX509& aCertificate,
                                                                  bool aOk, int aDepth, int, bool& aAccept) {
        aAccept = verify(PeerCertificate{.depth = aDepth,
                                         .subject = aCertificate.Subject(),
                                         .issuer = aCertificate.Issuer(),
                                         .fingerprint = aCertificate.Fingerprint(),
                                         .verified = aOk});
    };
}

ConnectionCore::~ConnectionCore() {
    // FClosing is set first so any loss reported during shutdown is treated as closing: no
    // connection_lost metric, channels ended, no parking for recovery.
    FClosing.store(true, std::memory_order_release);
    FClient.SetActive(false);
    FDispatch.Stop();
}

void ConnectionCore::WireEvents() {
    // The events hold the core weakly: a handler running while the last Connection goes must not keep the
    // component alive from its own thread.
    const std::weak_ptr<ConnectionCore> weak = weak_from_this();
    // Every channel event below resolves its channel through this lookup and is dropped when the
    // name no longer maps to a live ChannelCore.
    const auto channel = [weak, owner = this](const std::string& aName) {
        return ChannelOfEvent(weak, owner, aName);
    };
    FAmqp.OnAMQPConnect = [this](TObject*) {
        // FOpen is set before the lock; FEverOpened is written under FLock so the waiting
        // predicate in Open sees it when notified.
        FOpen.store(true, std::memory_order_release);
        if (Metrics* metrics = GetMetrics()) metrics->connection_opened();
        std::lock_guard guard(FLock);
        FEverOpened = true;
        FChanged.notify_all();
    };
    FAmqp.OnAMQPRecovered = [this](TObject*) {
        if (Metrics* metrics = GetMetrics()) metrics->recovered();
        // A recovery bumps the generation and reruns each attempt parked by WaitForRecovery.
        ReleaseWaiting();
    };
    FAmqp.OnAMQPDisconnect = [this](TObject*, const TkezAMQPFramePayload_Method_ConnectionClose& aClose,
                                    bool aAck) {
        std::exception_ptr why;
        // Only a broker-initiated close (non-zero reply code, not an acknowledgement of ours)
        // carries the broker's reason; every other disconnect is a plain "down".
        if (aClose.ReplyCode() != 0 && !aAck)
            why = BrokerClosed(aClose);
        else
            why = std::make_exception_ptr(ClosedError("the connection is down"));
        // If the connection was never open, this disconnect ends an Open attempt and is recorded
        // as its failure instead of being treated as a loss.
        if (!FOpen.exchange(false, std::memory_order_acq_rel)) {
            NoteOpenFailure(why);
            return;
        }
        ConnectionLost(why);
    };
    FAmqp.OnAMQPException = [this](TObject*, const std::exception& E) {
        // Exceptions after the connection opened are not reported from here.
        if (!FOpen.load(std::memory_order_acquire))
            NoteOpenFailure(std::make_exception_ptr(ConnectionError(E.what(), 0, E.what(), 0, 0)));
    };
    FClient.OnException = [this](const TkezWSConnectionPtr&, const std::exception& E) {
        if (FOpen.load(std::memory_order_acquire)) return;
        // A list of addresses names each with why; one address's error names none.
        std::string why = E.what();
        // The error already names an address if it contains the first host (FAddresses up to its
        // first ':'); for "a:5672, b:5672" that is "a", and otherwise the full list is prefixed.
        if (why.find(FAddresses.substr(0, FAddresses.find(':'))) == std::string::npos)
            why = "could not connect to " + FAddresses + ": " + why;
        NoteOpenFailure(std::make_exception_ptr(ConnectionError(why, 0, why, 0, 0)));
    };
    FAmqp.OnAMQPConnectionBlocked = [this](TObject*, const std::string&) {
        std::lock_guard guard(FLock);
        // Stored under FLock so the unblock handler can measure how long the connection was
        // blocked.
        FBlockedSince = std::chrono::steady_clock::now();
        FBlocked.store(true, std::memory_order_release);
    };
    FAmqp.OnAMQPConnectionUnblocked = [this](TObject*) {
        std::chrono::steady_clock::duration blocked{};
        {
            std::lock_guard guard(FLock);
            blocked = std::chrono::steady_clock::now() - FBlockedSince;
            FBlocked.store(false, std::memory_order_release);
            FChanged.notify_all();
        }
        if (Metrics* metrics = GetMetrics())
            metrics->blocked_for(std::chrono::duration_cast<std::chrono::milliseconds>(blocked));
        // Publishers waiting on the block are woken once it lifts; the shared lock lets lookups
        // from event handlers go on meanwhile.
        std::shared_lock guard(FChannelsLock);
        for (const auto& [name, weakChannel] : FChannels)
            if (const auto open = weakChannel.lock()) open->WakePublishers();
    };
    FAmqp.OnAMQPChannelClose = [channel](TObject*, const std::string& aName,
                                         const TkezAMQPFramePayload_Method_ChannelClose& aClose, bool aAck) {
        // !aAck is passed as the second argument of OnClosed.
        if (const auto core = channel(aName)) core->OnClosed(aClose, !aAck);
    };
    FAmqp.OnAMQPBasicDeliver = [channel](TObject*, const std::string& aName,
                                         const TkezAMQPFramePayload_Method_BasicDeliver& aDeliver,
                                         TkezAMQPMessageContent& aContent) {
        if (const auto core = channel(aName)) core->OnDeliver(aDeliver, aContent);
    };
    FAmqp.OnAMQPBasicGetOk = [channel](TObject*, const std::string& aName,
                                       const TkezAMQPFramePayload_Method_BasicGetOk& aGetOk,
                                       TkezAMQPMessageContent& aContent) {
        if (const auto core = channel(aName)) core->OnGetOk(aGetOk, aContent);
    };
    FAmqp.OnAMQPBasicGetEmpty = [channel](TObject*, const std::string& aName) {
        if (const auto core = channel(aName)) core->OnGetEmpty();
    };
    FAmqp.OnAMQPBasicReturn = [channel](TObject*, const std::string& aName,
                                        const TkezAMQPFramePayload_Method_BasicReturn& aReturn,
                                        TkezAMQPMessageContent&) {
        if (const auto core = channel(aName)) core->OnReturn(aReturn);
    };
    FAmqp.OnAMQPConfirmAck = [channel](TObject*, const std::string& aName, uint64_t aSequence,
                                       bool aMultiple) {
        if (const auto core = channel(aName)) core->OnConfirm(aSequence, aMultiple, true);
    };
    FAmqp.OnAMQPConfirmNack = [channel](TObject*, const std::string& aName, uint64_t aSequence,
                                        bool aMultiple, bool) {
        if (const auto core = channel(aName)) core->OnConfirm(aSequence, aMultiple, false);
    };
    FAmqp.OnAMQPUnconfirmed = [channel](TObject*, const std::string& aName,
                                        const std::vector<uint64_t>& aSequences) {
        if (const auto core = channel(aName)) core->OnUnconfirmed(aSequences);
    };
    // With the confirm buffer: a kept message's final word, by its tag.
    FAmqp.OnAMQPConfirmBufferAck = [channel](TObject*, const std::string& aName, uint64_t aTag) {
        if (const auto core = channel(aName)) core->OnKeptSettled(aTag, nullptr);
    };
    FAmqp.OnAMQPConfirmBufferDrop = [channel](TObject*, const TkezAMQPBufferedMessage& aMessage,
                                              const std::string& aReason) {
        // A dropped message with tag 0 is not reported to any channel.
        if (aMessage.Tag == 0) return;
        if (const auto core = channel(aMessage.Channel))
            core->OnKeptSettled(
                aMessage.Tag, std::make_exception_ptr(PublishError(PublishError::Reason::given_up, aReason)));
    };
    FAmqp.OnAMQPBasicCancel = [channel](TObject*, const std::string& aName, const std::string& aTag) {
        if (const auto core = channel(aName)) core->OnCancelled(aTag);
    };
}

void ConnectionCore::NoteOpenFailure(std::exception_ptr aError) {
    std::lock_guard guard(FLock);
    // The first failure tells why: a broker's refusal (403) is followed by the socket's close.
    if (!FOpenFailure) FOpenFailure = std::move(aError);
    FChanged.notify_all();
}

void ConnectionCore::Open() {
    // Events are wired before the client is attached and activated, so no early event goes
    // unhandled.
    WireEvents();
    FAmqp.SetClient(&FClient);
    FClient.SetActive(true);
    std::unique_lock lock(FLock);
    // The handshake's own time-out drops a broker that accepts the socket and says nothing; this wait only
    // bounds the whole (every address tried, then the handshake).
    const bool ended = FChanged.wait_for(lock, FOptions.connect_timeout * 2 + std::chrono::seconds(5),
                                         [&] { return FEverOpened || FOpenFailure; });
    if (FEverOpened) return;
    std::exception_ptr failure =
        ended ? FOpenFailure
              : std::make_exception_ptr(ConnectionError("no connection within the connect time-out", 0,
                                                        "no connection within the connect time-out", 0, 0));
    lock.unlock();
    // FClosing is set before deactivating so the disconnect that follows is handled as closing,
    // not as a loss to recover from.
    FClosing.store(true, std::memory_order_release);
    FClient.SetActive(false);
    std::rethrow_exception(failure);
}

void ConnectionCore::Close() {
    // Only the first Close acts; later calls and a Close after a failed Open return at once.
    if (FClosing.exchange(true, std::memory_order_acq_rel)) return;
    // The broker is told only while open, waiting up to the operation time-out for its reply.
    if (FOpen.load(std::memory_order_acquire))
        FAmqp.CloseEx(200, "closed by the application", amqpClassNone, amqpMethodNone,
                      static_cast<int32_t>(FOptions.operation_timeout.count()));
    FClient.SetActive(false);
    FOpen.store(false, std::memory_order_release);
    if (Metrics* metrics = GetMetrics()) metrics->connection_closed();
    // With FClosing set, ConnectionLost ends every channel and releases parked attempts, which
    // then fail as closed.
    ConnectionLost(std::make_exception_ptr(ClosedError("the connection was closed")));
}

void ConnectionCore::ConnectionLost(const std::exception_ptr& aWhy) {
    // The loss metric counts only losses the application did not ask for.
    if (Metrics* metrics = GetMetrics(); metrics && !FClosing.load(std::memory_order_acquire))
        metrics->connection_lost();
    // What was under way gets no reply from a new connection; with recovery, what comes next waits for it.
    FPending.FailAll(aWhy);
    // The connection is over for good without recovery or when closing; otherwise channels are
    // left for recovery to restore.
    const bool ended = !FOptions.recovery || FClosing.load(std::memory_order_acquire);
    // Live channels are copied out under the shared lock and handled after it is released, so
    // their handlers can take FChannelsLock for writing.
    std::vector<std::shared_ptr<ChannelCore>> channels;
    {
        std::shared_lock guard(FChannelsLock);
        for (const auto& [name, weakChannel] : FChannels)
            if (auto open = weakChannel.lock()) channels.push_back(std::move(open));
    }
    for (const auto& open : channels) {
        open->WakePublishers();
        if (ended) open->OnConnectionEnded(aWhy);
    }
    // Attempts that waited for a recovery that will not come find the connection down and fail.
    if (ended) ReleaseWaiting();
}

void ConnectionCore::ReleaseWaiting() {
    std::deque<std::function<void()>> waiting;
    {
        std::lock_guard guard(FLock);
        // Bumping the generation also wakes WaitForGeneration and makes WaitForRecovery rerun
        // attempts that saw the old value.
        ++FGeneration;
        waiting.swap(FWaitingForRecovery);
        FChanged.notify_all();
    }
    // Attempts are posted on the dispatcher, so none runs on the caller's thread or under FLock.
    for (auto& attempt : waiting)
        FDispatch.After(0, std::move(attempt));
}

bool ConnectionCore::WaitForRecovery(uint64_t aGeneration, std::function<void()> aAttempt) {
    if (!FOptions.recovery || FClosing.load(std::memory_order_acquire)) return false;
    {
        std::lock_guard guard(FLock);
        // Same generation means no recovery has happened since the attempt's write failed, so it
        // waits; a changed one means a recovery already came and the attempt is rerun at once.
        if (FGeneration == aGeneration) {
            FWaitingForRecovery.push_back(std::move(aAttempt));
            return true;
        }
    }
    FDispatch.After(0, std::move(aAttempt));
    return true;
}

std::exception_ptr ConnectionCore::DownError() const {
    // The error names a closed connection once closing has begun, and a down one otherwise.
    if (FClosing.load(std::memory_order_acquire))
        return std::make_exception_ptr(ClosedError("the connection was closed"));
    return std::make_exception_ptr(ClosedError("the connection is down"));
}

bool ConnectionCore::WaitForGeneration(uint64_t aGeneration,
                                       std::chrono::steady_clock::time_point aDeadline) {
    // Without recovery the generation never moves, so no wait is made.
    if (!FOptions.recovery) return false;
    std::unique_lock lock(FLock);
    FChanged.wait_until(lock, aDeadline, [&] {
        return FGeneration != aGeneration || FClosing.load(std::memory_order_acquire);
    });
    // True only if the generation moved before the deadline and the connection is not closing.
    return FGeneration != aGeneration && !FClosing.load(std::memory_order_acquire);
}

bool ConnectionCore::WaitUnblocked(std::chrono::steady_clock::time_point aDeadline) {
    std::unique_lock lock(FLock);
    // True when the block lifts or closing begins before the deadline, false on time-out.
    return FChanged.wait_until(lock, aDeadline, [&] {
        return !FBlocked.load(std::memory_order_acquire) || FClosing.load(std::memory_order_acquire);
    });
}

[[gnu::hot]] std::shared_ptr<ChannelCore>
ConnectionCore::ChannelOfEvent(const std::weak_ptr<ConnectionCore>& aWeak, const ConnectionCore* aOwner,
                               const std::string& aName) {
    // A channel's events come on a worker of its own, so a worker mostly asks for the channel it asked for
    // last: that one is found again without the connection's lock and table. Alive, it keeps its connection
    // alive, so aOwner's address names no other connection; a name is never given twice on one connection.
    thread_local std::weak_ptr<ChannelCore> last;
    // Both owner and name must match: the cached channel may belong to another connection on the
    // same thread.
    if (auto core = last.lock(); core && core->Connection.get() == aOwner && core->Name == aName) return core;
    const auto self = aWeak.lock();
    // The connection is gone; the event belongs to no live channel.
    if (!self) return nullptr;
    auto core = self->FindChannel(aName);
    // Only a found channel replaces the cache, so a miss keeps the last one.
    if (core) last = core;
    return core;
}

std::shared_ptr<ChannelCore> ConnectionCore::FindChannel(const std::string& aName) {
    std::shared_lock guard(FChannelsLock);
    const auto found = FChannels.find(aName);
    // An entry whose channel has expired also yields null.
    return found == FChannels.end() ? nullptr : found->second.lock();
}

Operation<Channel> ConnectionCore::OpenChannel() {
    std::string name;
    {
        std::lock_guard guard(FLock);
        // Appended rather than "c" + ...: g++ 12 at -O3 warns falsely on that form (-Wrestrict).
        name = std::to_string(FNextChannel++);
        // With FNextChannel at 3 the name becomes "c3"; the counter only grows, so names are not
        // reused on one connection.
        name.insert(name.begin(), 'c');
    }
    auto core = std::make_shared<ChannelCore>(shared_from_this(), name);
    {
        std::unique_lock guard(FChannelsLock);
        // Entries of dropped channels are pruned on each open, which keeps the table from growing
        // with closed names.
        std::erase_if(FChannels, [](const auto& aEntry) { return aEntry.second.expired(); });
        FChannels.emplace(name, core);
    }
    // The request is written through RequestWrittenBy, and on the broker's answer the channel is
    // counted and returned wrapping the same core.
    return core->Ask<Channel>(
        std::nullopt, [this, name] { return FAmqp.RequestWrittenBy([&] { FAmqp.OpenChannel(name); }); },
        [this, core](const TkezAMQPRequest&) {
            if (Metrics* metrics = GetMetrics()) metrics->channel_opened();
            return Channel(core);
        });
}

} // namespace kez::amqp::detail
