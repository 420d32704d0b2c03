// The base classes every component of the library descends from: component state, locks, the seven
// connection events, and NotifyEvents, which decides on which thread a handler runs — right where the event
// was detected (neNoSync), posted to the main thread (neAsynchronous), or run on the main thread while the
// detecting thread waits (neSynchronous). Queued events carry copies of their data.
#pragma once

#include "kezBase_CallGate.h"
#include "kezBase_MainThread.h"
#include "kezWebSocket_Classes_Connection.h"

#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kez {

/// A connection stands (for the AMQP component: the socket is connected, the AMQP handshake not yet done).
using TkezWSConnectEvent = TkezEvent<void(const TkezWSConnectionPtr& Connection)>;
/// A connection went; Code is its close code.
using TkezWSDisconnectEvent = TkezEvent<void(const TkezWSConnectionPtr& Connection, int Code)>;
/// A received text.
using TkezWSMessageEvent = TkezEvent<void(const TkezWSConnectionPtr& Connection, const std::string& Text)>;
/// The stream is the live block with neNoSync and a copy otherwise; reading it moves its position.
using TkezWSBinaryEvent = TkezEvent<void(const TkezWSConnectionPtr& Connection, TMemoryStream& Data)>;
/// A fragment of a message, with the opcode and whether it continues an earlier one.
using TkezWSFragmentedEvent = TkezEvent<void(const TkezWSConnectionPtr& Connection, TMemoryStream& Data,
                                             TOpcode OpCode, bool Continuation)>;
/// An error of the connection, as text; the connection is dropped after it.
using TkezWSErrorEvent = TkezEvent<void(const TkezWSConnectionPtr& Connection, const std::string& Error)>;
/// Connection is null for an exception without a connection (a failed connect).
using TkezExceptionEvent = TkezEvent<void(const TkezWSConnectionPtr& Connection, const std::exception& E)>;

/// A copy of an exception for delivery on another thread: the same kind for the transport's own errors, a
/// plain exception with the same message otherwise.
std::shared_ptr<std::exception> CopyException(const std::exception& E);

/// What a Notification reports: a component was added, or is going.
enum TkezComponentOperation : uint8_t { opInsert, opRemove };

/// The root of every component: its loading and destroying state, and the notification a component gets when
/// another it refers to is destroyed.
class TkezComponent_Base : public TObject {
public:
    TkezComponent_Base() = default;
    ~TkezComponent_Base() override;
    TkezComponent_Base(const TkezComponent_Base&) = delete;
    TkezComponent_Base& operator=(const TkezComponent_Base&) = delete;

    /// Always false: there is no design mode here.
    virtual bool IsDesigning() const { return false; }
    /// Set by the destructor of the most derived class, first: from then on the component's handlers do
    /// nothing.
    virtual bool IsDestroying() const { return FDestroying.load(std::memory_order_acquire); }
    /// Between BeginLoading and EndLoading: setters then only store what references other components.
    virtual bool IsLoading() const { return FLoading.load(std::memory_order_acquire); }
    /// A fixed version text of the component family (not the library's version).
    std::string Version() const { return "2023.5.0"; }

    /// Asks to be told (Notification with opRemove) when aComponent is destroyed.
    void FreeNotification(TkezComponent_Base* aComponent);
    /// Stops telling aComponent that this one goes.
    void RemoveFreeNotification(TkezComponent_Base* aComponent);
    /// Marks the start and the end of loading a stored configuration; the end calls Loaded.
    void BeginLoading() { FLoading.store(true, std::memory_order_release); }
    /// Ends loading and calls Loaded, where a component applies what it stored.
    void EndLoading();

protected:
    /// A component referencing aComponent forgets it here.
    virtual void Notification(TkezComponent_Base* /*aComponent*/, TkezComponentOperation /*aOperation*/) {}
    /// The end-of-loading notification.
    virtual void Loaded() {}
    /// Descendants call it first in their destructor: from then on every handler returns without effect.
    void BeginDestroy() { FDestroying.store(true, std::memory_order_release); }
    /// Tells the components that asked (FreeNotification) that this one is going. The destructor does it; a
    /// component may do it earlier, before it stops its threads. Idempotent.
    void NotifyRemoval();

private:
    std::atomic<bool> FDestroying{false};
    std::atomic<bool> FLoading{false};
    std::mutex FNotifyLock;
    std::vector<TkezComponent_Base*> FFreeNotifies;
};

/// A component with a lock, a gate for calls into it, and NotifyEvents, which chooses the thread its events
/// run on (see the file's comment).
class TkezSocketComponent_Base : public TkezComponent_Base {
public:
    TkezSocketComponent_Base();

    /// The thread events are delivered on; neAsynchronous (posted to the main thread) by default.
    TwsNotifyEvent NotifyEvents() const noexcept { return FNotifyEvents.load(std::memory_order_acquire); }
    /// Takes effect for the next event detected; set it before connecting.
    virtual void SetNotifyEvents(TwsNotifyEvent aValue) {
        FNotifyEvents.store(aValue, std::memory_order_release);
    }

    /// Marks the connection freed and lets this component's reference go; descendants change when.
    virtual void FreeConnection(const TkezWSConnectionPtr& aConnection);
    /// Calls into this component from other components enter here; it closes when the component goes.
    const TkezCallGatePtr& Gate() const noexcept { return FGate; }

protected:
    /// Takes the component's lock (EnterCS).
    virtual void DoEnterCS() { FCS.Acquire(); }
    /// Releases the component's lock (LeaveCS).
    virtual void DoLeaveCS() { FCS.Release(); }
    /// Whether the component has a lock: always.
    virtual bool DoAssignedCS() { return true; }

    /// Activation and the connection's life. Recursive: the events raised under it (connect, disconnect,
    /// the watchdog's tick) may call the component back (SetActive(false) from OnDisconnect, say), and a
    /// thread that deactivates the current connection holds it before SetActive takes it again.
    TkezCriticalSection FCS;
    /// Posted calls and the threads of descendants enter through this gate; the destructor closes it.
    TkezCallGatePtr FGate = std::make_shared<TkezCallGate>();

private:
    std::atomic<TwsNotifyEvent> FNotifyEvents{neAsynchronous};
};

/// The base of the TCP components; adds nothing.
class TkezTCPComponent_Base : public TkezSocketComponent_Base {};

/// One queued event.
struct TkezWSNotifyObject {
    TkezWSConnectionPtr Connection;
    int Int = 0;
    std::shared_ptr<std::exception> RawException;
    std::unique_ptr<TMemoryStream> Stream;
    std::string Text;
    std::string Text1;
};

/// A thread-safe queue of events of one kind, waiting for delivery; each AddNotifyObject queues a copy of its
/// data.
class TkezWSObjectList : public TkezThreadList<std::shared_ptr<TkezWSNotifyObject>> {
public:
    /// Accepts duplicates: two events may carry the same data.
    TkezWSObjectList() { SetDuplicates(dupAccept); }
    /// Queues an event that carries the connection alone (a connect).
    void AddNotifyObject(const TkezWSConnectionPtr& aConnection);
    /// Queues a text (a message, an error).
    void AddNotifyObject(const TkezWSConnectionPtr& aConnection, const std::string& aParam);
    /// Queues two texts.
    void AddNotifyObject(const TkezWSConnectionPtr& aConnection, const std::string& aParam,
                         const std::string& aParam1);
    /// Queues a number (a disconnect's close code).
    void AddNotifyObject(const TkezWSConnectionPtr& aConnection, int aParam);
    /// Queues a copy of the stream's octets (a binary).
    void AddNotifyObject(const TkezWSConnectionPtr& aConnection, TMemoryStream& aParam);
    /// Queues a copy of a fragment with its opcode and continuation flag.
    void AddNotifyObject(const TkezWSConnectionPtr& aConnection, TMemoryStream& aStream, TOpcode aOpCode,
                         bool aBoolean);
    /// Queues an exception's text and a copy of the exception (CopyException), when one is given.
    void AddNotifyObject(const TkezWSConnectionPtr& aConnection, const std::string& aParam,
                         const std::exception* aException);
    /// Releases every item; with aFreeConnection, first marks each item's connection freed.
    void DeleteAll(bool aFreeConnection);

private:
    void Append(std::shared_ptr<TkezWSNotifyObject> aObject);
};

/// The component with the seven connection events and their delivery per NotifyEvents; the socket client and
/// the protocol components descend from it.
class TkezWSComponent_Base : public TkezTCPComponent_Base {
public:
    TkezWSComponent_Base() = default;
    ~TkezWSComponent_Base() override;

    /// Takes the component's lock (a recursive critical section).
    void EnterCS() { DoEnterCS(); }
    /// Releases it.
    void LeaveCS() { DoLeaveCS(); }
    /// Whether the component has a lock: always.
    bool AssignedCS() { return DoAssignedCS(); }

    /// While set, messages, binaries and fragments are held instead of fired; clearing it fires the held
    /// ones.
    bool QueueMessages() const noexcept { return FQueueMessages.load(std::memory_order_acquire); }
    /// Ignored while held events are being fired; clearing it fires the held events on the calling thread.
    virtual void SetQueueMessages(bool aValue);
    /// Drops the held messages, binaries and fragments unfired.
    void QueueClear() { DoQueueClear(); }

    /// With NotifyEvents neNoSync, on the detecting thread: a connect on the connecting thread, received data
    /// and disconnects on the socket's read thread (a disconnect asked for by SetActive on its caller),
    /// time-outs on their timer. Otherwise on the main thread, in the order detected.
    TkezWSConnectEvent OnConnect;
    /// A connection went (with its close code); the connection is freed after the handler.
    TkezWSDisconnectEvent OnDisconnect;
    /// A received text (held while QueueMessages).
    TkezWSMessageEvent OnMessage;
    /// A received block (held while QueueMessages); the AMQP component never raises it.
    TkezWSBinaryEvent OnBinary;
    /// A received fragment (held while QueueMessages).
    TkezWSFragmentedEvent OnFragmented;
    /// An error of a connection, as text; the connection is dropped after it is reported.
    TkezWSErrorEvent OnError;
    /// An exception of a connection, or of a connect that failed (Connection null); the connection is
    /// dropped.
    TkezExceptionEvent OnException;

    /// --- delivery per NotifyEvents, called on the detecting thread (the socket client routes here) ---
    virtual void DoNotifyConnect(const TkezWSConnectionPtr& aConnection);
    /// A connection went: delivers the disconnect (then frees it), or only frees it when it is not to be
    /// announced.
    virtual void DoNotifyDisconnect(const TkezWSConnectionPtr& aConnection);
    /// Delivers the connection's received text.
    virtual void DoNotifyMessage(const TkezWSConnectionPtr& aConnection);
    /// Delivers the connection's received block (a copy unless neNoSync).
    virtual void DoNotifyBinary(const TkezWSConnectionPtr& aConnection);
    /// Delivers a received fragment (a copy unless neNoSync).
    virtual void DoNotifyFragmented(const TkezWSConnectionPtr& aConnection, TOpcode aOpCode,
                                    bool aContinuation);
    /// Delivers the connection's error text.
    virtual void DoNotifyError(const TkezWSConnectionPtr& aConnection);
    /// Delivers the connection's exception (its text and a copy of the exception).
    virtual void DoNotifyException(const TkezWSConnectionPtr& aConnection);
    /// Delivers an exception without a connection (a connect that failed).
    virtual void DoNotifyExceptionNoConnection(const std::string& aText, const std::exception* aException);

    /// Reports an exception (and drops the connection); never raises.
    virtual void DoException(const TkezWSConnectionPtr& aConnection, const std::string& aText,
                             const std::exception* E);
    /// Reports an error (and drops the connection); never raises.
    void DoError(const TkezWSConnectionPtr& aConnection, const std::string& aText);

    /// --- drain routines, on the main thread ---
    void ProcessNotifyConnect() { Drain(nkConnect); }
    /// Fires the queued disconnects.
    void ProcessNotifyDisconnect() { Drain(nkDisconnect); }
    /// Fires the queued messages.
    void ProcessNotifyMessage() { Drain(nkMessage); }
    /// Fires the queued binaries.
    void ProcessNotifyBinary() { Drain(nkBinary); }
    /// Fires the queued fragments.
    void ProcessNotifyFragmented() { Drain(nkFragmented); }
    /// Fires the queued errors.
    void ProcessNotifyError() { Drain(nkError); }
    /// Fires the queued exceptions.
    void ProcessNotifyException() { Drain(nkException); }

protected:
    /// --- firing, on the thread NotifyEvents chose ---
    virtual void DoConnectEvent(const TkezWSConnectionPtr& aConnection);
    /// Raises OnDisconnect.
    virtual void DoDisconnectEvent(const TkezWSConnectionPtr& aConnection, int aCode);
    /// Raises OnMessage, or holds the text while QueueMessages.
    virtual void DoMessageEvent(const TkezWSConnectionPtr& aConnection, const std::string& aText);
    /// Raises OnBinary, or holds a copy while QueueMessages.
    virtual void DoBinaryEvent(const TkezWSConnectionPtr& aConnection, TMemoryStream& aData);
    /// Raises OnFragmented, or holds a copy while QueueMessages.
    virtual void DoFragmentedEvent(const TkezWSConnectionPtr& aConnection, TMemoryStream& aData,
                                   TOpcode aOpCode, bool aContinuation);
    /// Raises OnError.
    virtual void DoErrorEvent(const TkezWSConnectionPtr& aConnection, const std::string& aError);
    /// Raises OnException with E, or with a runtime_error of aText when E is null or has no message.
    virtual void DoExceptionEvent(const TkezWSConnectionPtr& aConnection, const std::string& aText,
                                  const std::exception* E);
    /// Fires the held messages, binaries and fragments, in that order of kinds, on the calling thread.
    virtual void FlushQueuedMessages();
    /// Drops the held messages, binaries and fragments.
    virtual void DoQueueClear();
    /// Stops deliveries: the owner's destructor calls it before its own members go.
    void ShutdownEvents();

private:
    enum TNotifyKind : uint8_t {
        nkConnect,
        nkDisconnect,
        nkMessage,
        nkBinary,
        nkFragmented,
        nkError,
        nkException
    };
    static constexpr size_t KindCount = 7;

    TkezWSObjectList& List(TNotifyKind aKind);
    /// Queues aObject's kind for the main thread: posts the drain, or runs it there and waits.
    void Deliver(TNotifyKind aKind);
    void Drain(TNotifyKind aKind);
    void Fire(TNotifyKind aKind, TkezWSNotifyObject& aItem);

    std::mutex FListsLock;
    std::array<std::unique_ptr<TkezWSObjectList>, KindCount> FLists;
    std::array<std::atomic<bool>, KindCount> FDraining{};
    std::atomic<bool> FQueueMessages{false};
    std::atomic<bool> FQueueProcessing{false};
    std::array<TkezWSObjectList, 3> FHeld; // messages, binaries, fragments
};

} // namespace kez
