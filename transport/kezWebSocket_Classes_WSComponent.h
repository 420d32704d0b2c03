// The socket client's base: the protocol components registered with it (each connection's events go to the
// ones whose name matches the connection's protocol), and the heartbeat, heartbeat time-out and watchdog
// timers with their events.
#pragma once

#include "kezBase_ScheduledTimer.h"
#include "kezBase_Scheduler.h"
#include "kezWebSocket_Classes_Component.h"
#include "kezWebSocket_Classes_Threads.h"

#include <memory>
#include <string>
#include <vector>

namespace kez {

/// What the socket client needs of a protocol component: its routing name and its heartbeat hook. The
/// protocol components of the library derive from it.
class TkezWSProtocolObject : public TkezWSComponent_Base {
public:
    /// Addressed as Guid + "." + Protocol when Guid is not empty.
    virtual std::string Guid() const;
    /// Sets the qualifier of the routing name; empty by default.
    void SetGuid(std::string aGuid);
    /// The routing name; several names may be separated by commas.
    std::string Protocol() const;
    /// Asked at every heartbeat period; true when the component sent a keep-alive of its own.
    virtual bool DoHeartBeat() { return false; }

protected:
    /// Sets the routing name; a component sets its own in its constructor ("amqp").
    void SetProtocol(std::string aProtocol);

private:
    mutable std::mutex FNamesLock;
    std::string FGuid;
    std::string FProtocol;
};

/// A protocol object registered by name: it carries the client's event handlers for that protocol.
class TkezWSPlainProtocol : public TkezWSProtocolObject {
public:
    /// Routed by aProtocol.
    explicit TkezWSPlainProtocol(std::string aProtocol) { SetProtocol(std::move(aProtocol)); }
    ~TkezWSPlainProtocol() override { ShutdownEvents(); }
};

/// Before a heartbeat tick's own work; Handled true skips it (no keep-alive, no time-out check started).
using TkezWSOnBeforeHeartBeatEvent =
    TkezEvent<void(TObject* Sender, const TkezWSConnectionPtr& Connection, bool& Handled)>;
/// Before a watchdog tick's reconnect; Handled true skips the reconnect (the attempt still counts).
using TkezWSOnBeforeWatchDogEvent = TkezEvent<void(TObject* Sender, bool& Handled)>;

/// The socket client's base (see the file's comment). While protocol components are registered, a
/// connection's events go to those whose name matches, not to this component's own events.
class TkezWSComponent : public TkezWSComponent_Base {
public:
    /// No protocol components; registering one twice lists it once.
    TkezWSComponent();
    ~TkezWSComponent() override;

    /// --- routing (each takes the event on the detecting thread) ---
    ///
    /// Hands the connect to every matching protocol component; with none registered, delivers it itself.
    void DoNotifyConnect(const TkezWSConnectionPtr& aConnection) override;
    /// Hands the disconnect to the first matching protocol component only (which frees the connection); with
    /// none, delivers it itself.
    void DoNotifyDisconnect(const TkezWSConnectionPtr& aConnection) override;
    /// Hands a received text to every matching protocol component; with none registered, delivers it itself.
    void DoNotifyMessage(const TkezWSConnectionPtr& aConnection) override;
    /// Hands a received block to every matching protocol component; with none registered, delivers it itself.
    void DoNotifyBinary(const TkezWSConnectionPtr& aConnection) override;
    /// Hands a fragment to every matching protocol component; with none registered, delivers it itself.
    void DoNotifyFragmented(const TkezWSConnectionPtr& aConnection, TOpcode aOpCode,
                            bool aContinuation) override;
    /// Hands an error to every matching protocol component; with none registered, delivers it itself.
    void DoNotifyError(const TkezWSConnectionPtr& aConnection) override;
    /// Hands an exception to every matching protocol component; with none registered, delivers it itself.
    void DoNotifyException(const TkezWSConnectionPtr& aConnection) override;

    /// Case-insensitive: Guid.Protocol or Protocol equals aText, or one of its comma-separated names does.
    static bool MatchProtocol(const std::string& aText, const TkezWSProtocolObject& aComponent);
    /// Lists the component (not owning it) and gives it this client's NotifyEvents.
    void DoRegisterProtocol(TkezWSProtocolObject* aComponent);
    /// Takes the component off the list; it gets no more events.
    void DoUnRegisterProtocol(TkezWSProtocolObject* aComponent);
    /// By name: a plain protocol object with this client's event handlers, unless one of that name is listed.
    void RegisterProtocol(const std::string& aProtocol);
    /// Takes out and frees every listed object of exactly that name.
    void UnRegisterProtocol(const std::string& aProtocol);
    /// The registered components now, in registration order (a copy of the list).
    std::vector<TkezWSProtocolObject*> ProtocolObjects() const;

    /// Also applies to the heartbeat and watchdog timers made so far; registered components keep theirs.
    void SetNotifyEvents(TwsNotifyEvent aValue) override;

    /// --- heartbeat and watchdog ---
    /// A copy: the options are read by the timer threads.
    TkezWSHeartBeat_Options HeartBeat() const;
    /// Takes effect at the next StartHeartBeat (each connect starts it).
    virtual void SetHeartBeat(const TkezWSHeartBeat_Options& aValue);
    /// The watchdog options; Enabled is read at each connect, the rest at each start of the watchdog.
    TkezWSWatchDogClient_Options& WatchDog() noexcept { return FWatchDog; }
    /// Copies aValue; see WatchDog.
    void SetWatchDog(const TkezWSWatchDogClient_Options& aValue) { FWatchDog.Assign(aValue); }
    /// Starts the heartbeat timer at HeartBeat.Interval seconds, while HeartBeat.Enabled.
    virtual void StartHeartBeat();
    /// Pauses the heartbeat timer.
    virtual void StopHeartBeat();
    /// Starts the time-out check at HeartBeat.Timeout seconds, unless it is 0.
    void StartHeartBeatTimeout();
    /// Pauses the time-out check.
    void StopHeartBeatTimeout();
    /// Starts the watchdog's next wait (Interval, or the next backoff delay), while WatchDog.Enabled.
    virtual void StartWatchDog();
    /// Frees the watchdog timer; works from the watchdog's own thread.
    virtual void StopWatchDog();
    /// Copied from WatchDog.Enabled at every activation, cleared when deactivated.
    bool WatchDogEnabled() const noexcept { return FWatchDogEnabled.load(std::memory_order_acquire); }
    /// The client sets it; StartWatchDog does not look at it, its callers do.
    void SetWatchDogEnabled(bool aValue) noexcept {
        FWatchDogEnabled.store(aValue, std::memory_order_release);
    }
    /// The wait of the watchdog's current period in ms (0 while it is stopped).
    int WatchDogDelayMs() const;
    /// With WatchDog.Backoff: the next StartWatchDog waits the first delay again.
    void ResetWatchDogBackoff() noexcept { FWatchDogStep.store(0, std::memory_order_release); }
    /// The reconnect attempts since the last connection stood; compared with WatchDog.Attempts.
    int WatchDogAttempts() const noexcept { return FWatchDogAttempts.load(std::memory_order_acquire); }
    /// The client counts and resets it.
    void SetWatchDogAttempts(int aValue) noexcept {
        FWatchDogAttempts.store(aValue, std::memory_order_release);
    }

    /// The clock the heartbeat, its time-out and the watchdog run on (the steady clock unless a test puts in
    /// its own). Set it before the component is activated.
    std::shared_ptr<TkezTimeSource> TimeSource() const;
    /// Applies to the timers made after it; set it before activation.
    void SetTimeSource(std::shared_ptr<TkezTimeSource> aValue);
    /// The deadlines of this client on TimeSource's clock, on one thread ("Scheduler"): its heartbeat, the
    /// heartbeat's time-out and its watchdog, and those of the protocol components that ride on it.
    std::shared_ptr<TkezScheduler> Scheduler() const;

    /// On the heartbeat's and the watchdog's timer threads, before each tick's own work.
    TkezWSOnBeforeHeartBeatEvent OnBeforeHeartBeat;
    /// Before each watchdog tick's reconnect (see TkezWSOnBeforeWatchDogEvent).
    TkezWSOnBeforeWatchDogEvent OnBeforeWatchDog;

protected:
    /// A heartbeat tick; nothing here.
    virtual void DoHeartBeatTimer() {}
    /// A time-out check tick; nothing here.
    virtual void DoHeartBeatTimeoutTimer() {}
    /// A watchdog tick; nothing here.
    virtual void DoWatchDogTimer() {}
    /// A heartbeat tick raised: reported through OnException, which drops the connection.
    virtual void DoHeartBeatTimerException(const std::exception& E) { DoTimerException(E); }
    /// A time-out check raised: reported as DoHeartBeatTimerException does.
    virtual void DoHeartBeatTimeoutTimerException(const std::exception& E) { DoTimerException(E); }
    /// A watchdog tick raised: reported through OnException.
    virtual void DoWatchDogTimerException(const std::exception& E) { DoTimerException(E); }
    /// The connection a timer works on.
    virtual TkezWSConnectionPtr CurrentConnection() { return nullptr; }
    /// Asks the matching protocol components for their keep-alive; the last one asked answers.
    bool DoProtocolHeartBeat();
    /// Frees the heartbeat timers (at every activation and on destruction).
    void FreeHeartBeatTimers();
    /// Stops every timer; the destructors of descendants call it before their members go.
    void StopAllTimers();

private:
    void DoTimerException(const std::exception& E) { DoException(CurrentConnection(), E.what(), &E); }
    std::shared_ptr<TkezScheduledTimer>
    MakeTimer(void (TkezWSComponent::*aOnTimer)(),
              void (TkezWSComponent::*aOnException)(const std::exception&));
    /// A matching component with an entry through its gate, taken under the list's lock: a component that
    /// unregisters and closes its gate is never called afterwards, nor taken apart during a call.
    struct TRouted {
        TkezWSProtocolObject* Component;
        TkezCallGatePtr Gate;
        TkezCallGate::TEntry Entry;
    };
    std::vector<TRouted> Matching(const TkezWSConnectionPtr& aConnection) const;

    mutable std::mutex FHeartBeatLock;
    TkezWSHeartBeat_Options FHeartBeat;
    TkezWSWatchDogClient_Options FWatchDog;
    std::atomic<bool> FWatchDogEnabled{false};
    std::atomic<int> FWatchDogAttempts{0};
    std::atomic<int> FWatchDogStep{0};
    mutable std::mutex FTimersLock;
    std::shared_ptr<TkezTimeSource> FTimeSource = SteadyTimeSource();
    /// Made on first need, and anew when the clock changes; its own lock, taken last, since the timers are
    /// made under theirs.
    mutable std::mutex FSchedulerLock;
    mutable std::shared_ptr<TkezScheduler> FScheduler;
    std::shared_ptr<TkezTimeSource> FSchedulerTime = SteadyTimeSource();
    std::shared_ptr<TkezScheduledTimer> FHeartBeatTimer;
    std::shared_ptr<TkezScheduledTimer> FHeartBeatTimeoutTimer;
    std::shared_ptr<TkezScheduledTimer> FWatchDogTimer;
    TkezThreadList<TkezWSProtocolObject*> FProtocolObjectList;
    std::mutex FOwnedLock;
    std::vector<std::unique_ptr<TkezWSPlainProtocol>> FOwnedProtocols;
};

} // namespace kez
