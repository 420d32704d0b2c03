/*
 * Routes a socket connection's events to the registered protocol components whose names match the
 * connection's protocol, and runs the client's heartbeat, heartbeat time-out and watchdog timers
 * on one lazily made scheduler. For each event the matching components are picked under the list's
 * lock, and an entry through each one's call gate is held while that component is called.
 * Components registered by name are plain protocol objects that the client owns and frees when
 * they are unregistered. Timers and the scheduler are taken out under their lock and then stopped
 * or dropped after it is released. Where both locks are held, FTimersLock comes before
 * FSchedulerLock.
 */
#include "kezWebSocket_Classes_WSComponent.h"

#include "kezBase_Backoff.h"
#include "kezBase_Text.h"

#include <algorithm>

namespace kez {

namespace {
// aText is aName, or aName qualified by the component's GUID ("GUID.name").
bool NamesProtocol(std::string_view aText, std::string_view aGuid, std::string_view aName) {
    // The bare name is tried first. The qualified form must be exactly guid, dot, name: with guid
    // "G1" and name "stomp", aText must be 8 characters with '.' at index 2, e.g. "g1.STOMP".
    if (SameTextIgnoringCase(aName, aText)) return true;
    return aText.size() == aGuid.size() + 1 + aName.size() && aText[aGuid.size()] == '.' &&
           SameTextIgnoringCase(aText.substr(0, aGuid.size()), aGuid) &&
           SameTextIgnoringCase(aText.substr(aGuid.size() + 1), aName);
}
} // namespace

// --- protocol objects ---

std::string TkezWSProtocolObject::Guid() const {
    // One lock covers both names. The getters return copies, so a concurrent setter never changes
    // a string a caller is reading.
    std::lock_guard guard(FNamesLock);
    return FGuid;
}

void TkezWSProtocolObject::SetGuid(std::string aGuid) {
    std::lock_guard guard(FNamesLock);
    FGuid = std::move(aGuid);
}

std::string TkezWSProtocolObject::Protocol() const {
    std::lock_guard guard(FNamesLock);
    return FProtocol;
}

void TkezWSProtocolObject::SetProtocol(std::string aProtocol) {
    std::lock_guard guard(FNamesLock);
    FProtocol = std::move(aProtocol);
}

// --- TkezWSComponent ---

TkezWSComponent::TkezWSComponent() { FProtocolObjectList.SetDuplicates(dupIgnore); }

TkezWSComponent::~TkezWSComponent() {
    ShutdownEvents();
    StopAllTimers();
}

// The names are copied once, so a rename during matching is never seen half done.
bool TkezWSComponent::MatchProtocol(const std::string& aText, const TkezWSProtocolObject& aComponent) {
    const std::string guid = aComponent.Guid();
    const std::string protocol = aComponent.Protocol();
    const auto matches = [&](std::string_view aName) { return NamesProtocol(aText, guid, aName); };
    if (matches(protocol)) return true;
    // For "amqp,stomp" and aText "stomp": the whole string fails, then the loop tries "amqp"
    // (0..4) and "stomp" (5..npos). The substr count npos-5 simply takes the rest of the string.
    if (protocol.find(',') == std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t comma = protocol.find(',', start);
        if (matches(std::string_view(protocol).substr(start, comma - start))) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

std::vector<TkezWSProtocolObject*> TkezWSComponent::ProtocolObjects() const {
    // Locked() is called through a const_cast because it is not const. The dereferenced list is
    // copied into the returned vector while the lock is held, so callers iterate without it.
    auto& list = const_cast<TkezThreadList<TkezWSProtocolObject*>&>(FProtocolObjectList);
    return *list.Locked();
}

std::vector<TkezWSComponent::TRouted>
TkezWSComponent::Matching(const TkezWSConnectionPtr& aConnection) const {
    std::vector<TRouted> matching;
    const std::string protocol = aConnection->Protocol();
    auto& list = const_cast<TkezThreadList<TkezWSProtocolObject*>&>(FProtocolObjectList);
    // The list stays locked for the whole loop, so a component cannot be unlisted between its
    // match and its gate entry.
    const auto components = list.Locked();
    for (TkezWSProtocolObject* component : *components) {
        if (!MatchProtocol(protocol, *component)) continue;
        TkezCallGatePtr gate = component->Gate();
        // An empty entry means the gate is closed, and the component is skipped. The gate and
        // entry kept in TRouted stay held until the caller drops the returned vector.
        TkezCallGate::TEntry entry = gate->Enter();
        if (entry) matching.push_back({component, std::move(gate), std::move(entry)});
    }
    return matching;
}

void TkezWSComponent::DoRegisterProtocol(TkezWSProtocolObject* aComponent) {
    if (!aComponent) return;
    // The settings are given before the component is listed, so it already has them when an event
    // first reaches it.
    aComponent->SetNotifyEvents(NotifyEvents());
    FProtocolObjectList.Add(aComponent);
}

void TkezWSComponent::DoUnRegisterProtocol(TkezWSProtocolObject* aComponent) {
    FProtocolObjectList.Remove(aComponent);
}

void TkezWSComponent::RegisterProtocol(const std::string& aProtocol) {
    // Unlike MatchProtocol, this compares the whole Protocol string exactly, case included.
    for (TkezWSProtocolObject* component : ProtocolObjects())
        if (component->Protocol() == aProtocol) return;
    auto plain = std::make_unique<TkezWSPlainProtocol>(aProtocol);
    plain->OnConnect = OnConnect;
    plain->OnDisconnect = OnDisconnect;
    plain->OnMessage = OnMessage;
    plain->OnBinary = OnBinary;
    plain->OnFragmented = OnFragmented;
    plain->OnError = OnError;
    plain->OnException = OnException;
    // The raw pointer stays valid after the move below, because the unique_ptr only changes owner,
    // not the object.
    DoRegisterProtocol(plain.get());
    std::lock_guard guard(FOwnedLock);
    FOwnedProtocols.push_back(std::move(plain));
}

void TkezWSComponent::UnRegisterProtocol(const std::string& aProtocol) {
    std::vector<TkezWSProtocolObject*> components = ProtocolObjects();
    // Works on a copy, so unlisting during the loop does not disturb it. Each match is unlisted
    // before being freed. Only objects in FOwnedProtocols are freed; components listed through
    // DoRegisterProtocol are unlisted only.
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        if ((*it)->Protocol() != aProtocol) continue;
        DoUnRegisterProtocol(*it);
        std::lock_guard guard(FOwnedLock);
        std::erase_if(FOwnedProtocols, [&](const auto& aOwned) { return aOwned.get() == *it; });
    }
}

void TkezWSComponent::SetNotifyEvents(TwsNotifyEvent aValue) {
    // The base takes the value first. The timers made so far are then updated under FTimersLock,
    // and missing timers are skipped.
    TkezWSComponent_Base::SetNotifyEvents(aValue);
    std::lock_guard guard(FTimersLock);
    for (auto* timer : {&FHeartBeatTimer, &FHeartBeatTimeoutTimer, &FWatchDogTimer})
        if (*timer) (*timer)->SetNotifyEvents(aValue);
}

// --- routing ---

#define KEZ_ROUTE(Call, ...)                                                                                 \
    if (IsDestroying()) return;                                                                              \
    if (aConnection && !aConnection->Protocol().empty()) {                                                   \
        for (TRouted & routed : Matching(aConnection))                                                       \
            routed.Component->Call(aConnection __VA_ARGS__);                                                 \
        return;                                                                                              \
    }                                                                                                        \
    TkezWSComponent_Base::Call(aConnection __VA_ARGS__);

// When the connection names a protocol, the event goes only to the matching components and stops
// there, even if none match. The base's own handlers get it only for a null connection or an empty
// protocol.
void TkezWSComponent::DoNotifyConnect(const TkezWSConnectionPtr& aConnection) { KEZ_ROUTE(DoNotifyConnect) }
void TkezWSComponent::DoNotifyMessage(const TkezWSConnectionPtr& aConnection) { KEZ_ROUTE(DoNotifyMessage) }
void TkezWSComponent::DoNotifyBinary(const TkezWSConnectionPtr& aConnection) { KEZ_ROUTE(DoNotifyBinary) }
void TkezWSComponent::DoNotifyError(const TkezWSConnectionPtr& aConnection) { KEZ_ROUTE(DoNotifyError) }
void TkezWSComponent::DoNotifyException(const TkezWSConnectionPtr& aConnection) {
    KEZ_ROUTE(DoNotifyException)
}
void TkezWSComponent::DoNotifyFragmented(const TkezWSConnectionPtr& aConnection, TOpcode aOpCode,
                                         bool aContinuation) {
    // The empty argument makes __VA_ARGS__ start with a comma, so the call expands to
    // Call(aConnection , aOpCode, aContinuation).
    KEZ_ROUTE(DoNotifyFragmented, , aOpCode, aContinuation)
}
#undef KEZ_ROUTE

void TkezWSComponent::DoNotifyDisconnect(const TkezWSConnectionPtr& aConnection) {
    if (IsDestroying()) return;
    // A disconnect goes to the first matching component only; without one the client delivers it itself.
    if (aConnection && !aConnection->Protocol().empty()) {
        std::vector<TRouted> matching = Matching(aConnection);
        // The other matches' gate entries are released as the vector goes at return.
        if (!matching.empty()) return matching.front().Component->DoNotifyDisconnect(aConnection);
    }
    TkezWSComponent_Base::DoNotifyDisconnect(aConnection);
}

// --- heartbeat and watchdog ---

std::shared_ptr<TkezScheduledTimer>
TkezWSComponent::MakeTimer(void (TkezWSComponent::*aOnTimer)(),
                           void (TkezWSComponent::*aOnException)(const std::exception&)) {
    // This runs under FTimersLock, and Scheduler() then takes FSchedulerLock, which sets the order
    // between the two locks.
    auto timer = std::make_shared<TkezScheduledTimer>(Scheduler());
    timer->SetNotifyEvents(NotifyEvents());
    // The gate is captured by value, so it outlives the component's own reference. A closed gate
    // skips the tick. Calling through the member pointer still dispatches to an override.
    timer->OnTimer = [gate = FGate, this, aOnTimer](TObject*) {
        if (const auto entry = gate->Enter()) (this->*aOnTimer)();
    };
    timer->OnException = [gate = FGate, this, aOnException](TObject*, const std::exception& E) {
        if (const auto entry = gate->Enter()) (this->*aOnException)(E);
    };
    return timer;
}

std::shared_ptr<TkezTimeSource> TkezWSComponent::TimeSource() const {
    std::lock_guard guard(FTimersLock);
    return FTimeSource;
}

void TkezWSComponent::SetTimeSource(std::shared_ptr<TkezTimeSource> aValue) {
    // A null value stands for the steady clock.
    if (!aValue) aValue = SteadyTimeSource();
    {
        std::lock_guard guard(FTimersLock);
        FTimeSource = aValue;
    }
    std::shared_ptr<TkezScheduler> replaced; // stopped outside the lock: an action of it may be running
    std::lock_guard guard(FSchedulerLock);
    FSchedulerTime = std::move(aValue);
    // replaced is declared before guard, so it is destroyed after the lock is released. The next
    // Scheduler() call then builds a new scheduler on the new clock.
    if (FScheduler && FScheduler->TimeSource() != FSchedulerTime) replaced = std::move(FScheduler);
}

std::shared_ptr<TkezScheduler> TkezWSComponent::Scheduler() const {
    std::lock_guard guard(FSchedulerLock);
    // It is created on first use even from const callers, which is why FScheduler is mutable.
    if (!FScheduler) FScheduler = std::make_shared<TkezScheduler>("Scheduler", FSchedulerTime);
    return FScheduler;
}

TkezWSHeartBeat_Options TkezWSComponent::HeartBeat() const {
    std::lock_guard guard(FHeartBeatLock);
    return FHeartBeat;
}

void TkezWSComponent::SetHeartBeat(const TkezWSHeartBeat_Options& aValue) {
    std::lock_guard guard(FHeartBeatLock);
    FHeartBeat.Assign(aValue);
}

void TkezWSComponent::StartHeartBeat() {
    // The options are copied and FHeartBeatLock is released before FTimersLock is taken, so the
    // two locks never nest.
    const TkezWSHeartBeat_Options options = HeartBeat();
    if (!options.Enabled()) return;
    // Declared before guard, so a replaced timer is destroyed only after FTimersLock is released.
    std::shared_ptr<TkezScheduledTimer> stale;
    std::lock_guard guard(FTimersLock);
    // A stopped timer cannot start again: a fresh one takes its place.
    if (FHeartBeatTimer && FHeartBeatTimer->Terminated()) stale = std::move(FHeartBeatTimer);
    if (!FHeartBeatTimer)
        FHeartBeatTimer =
            MakeTimer(&TkezWSComponent::DoHeartBeatTimer, &TkezWSComponent::DoHeartBeatTimerException);
    // Seconds become milliseconds, e.g. 30 gives 30000. An interval of 0 leaves the timer
    // disabled.
    FHeartBeatTimer->SetInterval(options.Interval() * 1000);
    if (FHeartBeatTimer->Interval() > 0 && !FHeartBeatTimer->Enabled()) FHeartBeatTimer->SetEnabled(true);
}

void TkezWSComponent::StopHeartBeat() {
    std::lock_guard guard(FTimersLock);
    if (FHeartBeatTimer) FHeartBeatTimer->SetEnabled(false);
}

void TkezWSComponent::StartHeartBeatTimeout() {
    const TkezWSHeartBeat_Options options = HeartBeat();
    // A timeout of 0 or less leaves the check off.
    if (options.Timeout() < 1) return;
    std::shared_ptr<TkezScheduledTimer> stale;
    std::lock_guard guard(FTimersLock);
    if (FHeartBeatTimeoutTimer && FHeartBeatTimeoutTimer->Terminated())
        stale = std::move(FHeartBeatTimeoutTimer);
    if (!FHeartBeatTimeoutTimer)
        FHeartBeatTimeoutTimer = MakeTimer(&TkezWSComponent::DoHeartBeatTimeoutTimer,
                                           &TkezWSComponent::DoHeartBeatTimeoutTimerException);
    FHeartBeatTimeoutTimer->SetInterval(options.Timeout() * 1000);
    if (FHeartBeatTimeoutTimer->Interval() > 0 && !FHeartBeatTimeoutTimer->Enabled())
        FHeartBeatTimeoutTimer->SetEnabled(true);
}

void TkezWSComponent::StopHeartBeatTimeout() {
    std::lock_guard guard(FTimersLock);
    if (FHeartBeatTimeoutTimer) FHeartBeatTimeoutTimer->SetEnabled(false);
}

void TkezWSComponent::StartWatchDog() {
    if (!FWatchDog.Enabled()) return;
    std::lock_guard guard(FTimersLock);
    if (!FWatchDogTimer)
        FWatchDogTimer =
            MakeTimer(&TkezWSComponent::DoWatchDogTimer, &TkezWSComponent::DoWatchDogTimerException);
    // fetch_add returns the previous step, so the first start uses step 0, the next step 1, and so
    // on until ResetWatchDogBackoff sets it to 0 again.
    if (FWatchDog.Backoff())
        FWatchDogTimer->SetInterval(BackoffDelayMs(FWatchDog.BackoffFirstDelay(), FWatchDog.BackoffMaxDelay(),
                                                   FWatchDogStep.fetch_add(1, std::memory_order_acq_rel)));
    else
        FWatchDogTimer->SetInterval(FWatchDog.Interval() * 1000);
    if (FWatchDogTimer->Interval() > 0 && !FWatchDogTimer->Enabled()) FWatchDogTimer->SetEnabled(true);
}

int TkezWSComponent::WatchDogDelayMs() const {
    std::lock_guard guard(FTimersLock);
    // This reads 0 once StopWatchDog has taken the timer out.
    return FWatchDogTimer ? FWatchDogTimer->Interval() : 0;
}

void TkezWSComponent::StopWatchDog() {
    std::shared_ptr<TkezScheduledTimer> timer;
    {
        std::lock_guard guard(FTimersLock);
        // Taking the pointer out, rather than only disabling the timer, makes the next
        // StartWatchDog build a fresh timer.
        timer = std::move(FWatchDogTimer);
    }
    // Outside the lock: the timer's own handler may be the one stopping it, and may need the lock.
    if (timer) timer->SetEnabled(false);
}

void TkezWSComponent::FreeHeartBeatTimers() {
    std::shared_ptr<TkezScheduledTimer> heartBeat, timeout;
    {
        // Both timers are taken in one critical section, so a concurrent start sees both missing
        // and makes new ones.
        std::lock_guard guard(FTimersLock);
        heartBeat = std::move(FHeartBeatTimer);
        timeout = std::move(FHeartBeatTimeoutTimer);
    }
    if (timeout) timeout->SetEnabled(false);
    if (heartBeat) heartBeat->SetEnabled(false);
}

void TkezWSComponent::StopAllTimers() {
    // The timers are stopped before their scheduler, since they run on it.
    FreeHeartBeatTimers();
    StopWatchDog();
    std::shared_ptr<TkezScheduler> scheduler;
    {
        std::lock_guard guard(FSchedulerLock);
        scheduler = std::move(FScheduler);
    }
    // Its thread ends here, waited for (unless this is it): nothing of this component runs on it afterwards.
    if (scheduler) scheduler->Stop();
}

bool TkezWSComponent::DoProtocolHeartBeat() {
    const TkezWSConnectionPtr connection = CurrentConnection();
    if (!connection || connection->Protocol().empty()) return false;
    bool sent = false;
    // Every matching component is asked. The result is the last one's answer: if A returns true
    // and B false, the result is false.
    for (TRouted& routed : Matching(connection))
        sent = routed.Component->DoHeartBeat();
    return sent;
}

} // namespace kez
