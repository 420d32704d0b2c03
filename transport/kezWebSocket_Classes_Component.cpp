/*
 * Hands a component's connection events (connect, disconnect, message, binary, fragmented, error,
 * exception) to its handlers. Each DoNotify method either fires at once on the calling thread
 * (neNoSync) or queues a copy in a per-kind list, which Deliver drains through MainThreadSend or
 * MainThreadPost behind a gate. Drain takes one item at a time and Fire dispatches it to the
 * matching Do*Event method. While QueueMessages is set, message, binary and fragmented events are
 * held in FHeld and fired when it is cleared. Components also register free notifications both
 * ways, so whichever is destroyed first tells the other.
 */
#include "kezWebSocket_Classes_Component.h"

#include <algorithm>

namespace kez {

// The socket layer's own errors keep their type through Clone. Any other exception becomes a
// std::runtime_error carrying only its what() text, so a handler cannot catch it by its original
// derived type.
std::shared_ptr<std::exception> CopyException(const std::exception& E) {
    if (const auto* own = dynamic_cast<const EkezSocketLayerError*>(&E)) return own->Clone();
    return std::make_shared<std::runtime_error>(E.what());
}

// --- TkezComponent_Base ---

TkezComponent_Base::~TkezComponent_Base() { NotifyRemoval(); }

// The list is swapped out under the lock and the others are called without it, since
// RemoveFreeNotification takes the other component's own lock. Removing this from the other first
// keeps the other's own NotifyRemoval from calling back into this one.
void TkezComponent_Base::NotifyRemoval() {
    std::vector<TkezComponent_Base*> others;
    {
        std::lock_guard guard(FNotifyLock);
        others.swap(FFreeNotifies);
    }
    for (TkezComponent_Base* other : others) {
        other->RemoveFreeNotification(this);
        other->Notification(this, opRemove);
    }
}

void TkezComponent_Base::FreeNotification(TkezComponent_Base* aComponent) {
    if (!aComponent || aComponent == this) return;
    {
        std::lock_guard guard(FNotifyLock);
        // The duplicate check ends the two-way registration: A adds B and calls
        // B.FreeNotification(A); B adds A and calls A.FreeNotification(B), which finds B already
        // listed and returns. The call to the other is made after the lock is released.
        if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), aComponent) != FFreeNotifies.end()) return;
        FFreeNotifies.push_back(aComponent);
    }
    // Both ways, so that whichever goes first tells the other.
    aComponent->FreeNotification(this);
}

void TkezComponent_Base::RemoveFreeNotification(TkezComponent_Base* aComponent) {
    std::lock_guard guard(FNotifyLock);
    std::erase(FFreeNotifies, aComponent);
}

void TkezComponent_Base::EndLoading() {
    // Cleared before Loaded runs, so Loaded already sees loading as over.
    FLoading.store(false, std::memory_order_release);
    Loaded();
}

// --- TkezSocketComponent_Base ---

TkezSocketComponent_Base::TkezSocketComponent_Base() = default;

void TkezSocketComponent_Base::FreeConnection(const TkezWSConnectionPtr& aConnection) {
    // A null connection is ignored. Otherwise the connection is only marked freed here.
    if (aConnection) aConnection->SetFreed();
}

// --- notify objects ---

void TkezWSObjectList::Append(std::shared_ptr<TkezWSNotifyObject> aObject) { Add(aObject); }

// Each overload builds a new notify object holding the payload as of this call and appends it to
// the list.
void TkezWSObjectList::AddNotifyObject(const TkezWSConnectionPtr& aConnection) {
    auto object = std::make_shared<TkezWSNotifyObject>();
    object->Connection = aConnection;
    Append(std::move(object));
}

void TkezWSObjectList::AddNotifyObject(const TkezWSConnectionPtr& aConnection, const std::string& aParam) {
    auto object = std::make_shared<TkezWSNotifyObject>();
    object->Connection = aConnection;
    object->Text = aParam;
    Append(std::move(object));
}

void TkezWSObjectList::AddNotifyObject(const TkezWSConnectionPtr& aConnection, const std::string& aParam,
                                       const std::string& aParam1) {
    auto object = std::make_shared<TkezWSNotifyObject>();
    object->Connection = aConnection;
    object->Text = aParam;
    object->Text1 = aParam1;
    Append(std::move(object));
}

void TkezWSObjectList::AddNotifyObject(const TkezWSConnectionPtr& aConnection, int aParam) {
    auto object = std::make_shared<TkezWSNotifyObject>();
    object->Connection = aConnection;
    object->Int = aParam;
    Append(std::move(object));
}

void TkezWSObjectList::AddNotifyObject(const TkezWSConnectionPtr& aConnection, TMemoryStream& aParam) {
    auto object = std::make_shared<TkezWSNotifyObject>();
    object->Connection = aConnection;
    // The bytes are copied into a new stream, so the queued event does not share the caller's
    // stream.
    object->Stream = std::make_unique<TMemoryStream>(aParam.Bytes());
    Append(std::move(object));
}

void TkezWSObjectList::AddNotifyObject(const TkezWSConnectionPtr& aConnection, TMemoryStream& aStream,
                                       TOpcode aOpCode, bool aBoolean) {
    auto object = std::make_shared<TkezWSNotifyObject>();
    object->Connection = aConnection;
    object->Stream = std::make_unique<TMemoryStream>(aStream.Bytes());
    object->Int = aOpCode;
    // Int carries the opcode and Text1 the continuation flag as "1" or "0". Fire and
    // FlushQueuedMessages turn it back into a bool by comparing with "1".
    object->Text1.assign(1, aBoolean ? '1' : '0');
    Append(std::move(object));
}

void TkezWSObjectList::AddNotifyObject(const TkezWSConnectionPtr& aConnection, const std::string& aParam,
                                       const std::exception* aException) {
    auto object = std::make_shared<TkezWSNotifyObject>();
    object->Connection = aConnection;
    object->Text = aParam;
    // A null exception leaves RawException empty. Otherwise the queued object owns its own copy.
    if (aException) object->RawException = CopyException(*aException);
    Append(std::move(object));
}

void TkezWSObjectList::DeleteAll(bool aFreeConnection) {
    std::vector<std::shared_ptr<TkezWSNotifyObject>> items;
    {
        std::lock_guard guard(FLock);
        // Items are swapped out under the lock and handled after it is released. With
        // aFreeConnection false they are simply dropped.
        items.swap(FList);
    }
    if (aFreeConnection)
        for (auto& item : items)
            if (item->Connection && !item->Connection->Freed()) item->Connection->SetFreed();
}

// --- TkezWSComponent_Base ---

TkezWSComponent_Base::~TkezWSComponent_Base() {
    // BeginDestroy makes every later DoNotify, Drain and report return early. The gate is then
    // closed, with 5000 passed as its timeout.
    ShutdownEvents();
    // Connections still waiting for their disconnect to be delivered go with the list.
    std::lock_guard guard(FListsLock);
    // Only the disconnect list frees its connections, so those never delivered are still marked
    // freed.
    if (FLists[nkDisconnect]) FLists[nkDisconnect]->DeleteAll(true);
}

void TkezWSComponent_Base::ShutdownEvents() {
    BeginDestroy();
    FGate->Close(5000);
}

TkezWSObjectList& TkezWSComponent_Base::List(TNotifyKind aKind) {
    std::lock_guard guard(FListsLock);
    // Lists are created on first use under FListsLock. The reference points at the heap list, so
    // creating another kind's list does not move it.
    if (!FLists[aKind]) FLists[aKind] = std::make_unique<TkezWSObjectList>();
    return *FLists[aKind];
}

void TkezWSComponent_Base::Deliver(TNotifyKind aKind) {
    // The gate is captured by value. A drain that runs after the component has gone meets the gate
    // through that copy, and Drain runs only when Enter returns an entry.
    auto drain = [gate = FGate, this, aKind] {
        if (const auto entry = gate->Enter()) Drain(aKind);
    };
    // neSynchronous uses MainThreadSend; any other mode posts with MainThreadPost.
    if (NotifyEvents() == neSynchronous)
        MainThreadSend(std::move(drain));
    else
        MainThreadPost(std::move(drain));
}

void TkezWSComponent_Base::Drain(TNotifyKind aKind) {
    if (IsDestroying()) return;
    TkezWSObjectList& list = List(aKind);
    // One drain of a kind at a time, and never with the list locked while a handler runs: a handler may take
    // the client's lock, which a stop on another thread holds while it queues its disconnect here. An event
    // queued while a drain runs (on another thread, or further up this one when a handler pumps) is fired by
    // that drain, in order.
    {
        const auto items = list.Locked();
        // The flag is set under the list's lock, so a second drain of the same kind returns here
        // and leaves its items to the drain already running.
        if (FDraining[aKind].exchange(true)) return;
    }
    for (;;) {
        std::shared_ptr<TkezWSNotifyObject> item;
        {
            const auto items = list.Locked();
            // The empty check and the clearing of the flag share one lock hold. An item appended
            // afterwards is then either seen by this loop, or its own drain finds the flag clear
            // and runs. Example: events A and B queued during a drain are both fired by that
            // drain, A first.
            if (items->empty() || IsDestroying()) {
                FDraining[aKind].store(false);
                return;
            }
            // Taken out before it fires, so that a failing handler costs only its own event.
            item = items->front();
            items->erase(items->begin());
        }
        try {
            Fire(aKind, *item);
        } catch (...) {
            // The item that failed is already removed. The flag is cleared, so the next Deliver of
            // this kind can drain the items left behind.
            FDraining[aKind].store(false);
            throw;
        }
    }
}

void TkezWSComponent_Base::Fire(TNotifyKind aKind, TkezWSNotifyObject& aItem) {
    switch (aKind) {
    case nkConnect: DoConnectEvent(aItem.Connection); break;
    case nkDisconnect:
        DoDisconnectEvent(aItem.Connection, aItem.Int);
        // The connection is freed after its disconnect handler has run, and a failure while
        // freeing is swallowed.
        if (aItem.Connection && !aItem.Connection->Freed()) {
            try {
                FreeConnection(aItem.Connection);
            } catch (...) {}
        }
        break;
    case nkMessage: DoMessageEvent(aItem.Connection, aItem.Text); break;
    // Stream is always set for binary and fragmented items by the AddNotifyObject overloads used
    // for them.
    case nkBinary: DoBinaryEvent(aItem.Connection, *aItem.Stream); break;
    case nkFragmented:
        DoFragmentedEvent(aItem.Connection, *aItem.Stream, static_cast<TOpcode>(aItem.Int),
                          aItem.Text1 == "1");
        break;
    case nkError: DoErrorEvent(aItem.Connection, aItem.Text); break;
    case nkException: DoExceptionEvent(aItem.Connection, aItem.Text, aItem.RawException.get()); break;
    }
}

// --- delivery ---

void TkezWSComponent_Base::DoNotifyConnect(const TkezWSConnectionPtr& aConnection) {
    // Internal connections, and those whose NotifyConnection is false, raise no connect event.
    if (IsDestroying() || !aConnection || aConnection->IsInternal() || !aConnection->NotifyConnection())
        return;
    if (NotifyEvents() == neNoSync) return DoConnectEvent(aConnection);
    List(nkConnect).AddNotifyObject(aConnection);
    Deliver(nkConnect);
}

void TkezWSComponent_Base::DoNotifyDisconnect(const TkezWSConnectionPtr& aConnection) {
    if (IsDestroying() || !aConnection) return;
    // A disconnect that is not reported still frees the connection.
    if (aConnection->IsInternal() || !aConnection->NotifyDisconnection()) return FreeConnection(aConnection);
    if (NotifyEvents() == neNoSync) {
        DoDisconnectEvent(aConnection, aConnection->CloseCode());
        FreeConnection(aConnection);
        return;
    }
    // The close code is read now, when the event is queued, not when it is fired.
    List(nkDisconnect).AddNotifyObject(aConnection, aConnection->CloseCode());
    Deliver(nkDisconnect);
}

void TkezWSComponent_Base::DoNotifyMessage(const TkezWSConnectionPtr& aConnection) {
    if (IsDestroying() || !aConnection || aConnection->IsInternal()) return;
    if (NotifyEvents() == neNoSync) return DoMessageEvent(aConnection, aConnection->MsgReceived());
    List(nkMessage).AddNotifyObject(aConnection, aConnection->MsgReceived());
    Deliver(nkMessage);
}

void TkezWSComponent_Base::DoNotifyBinary(const TkezWSConnectionPtr& aConnection) {
    if (IsDestroying() || !aConnection || aConnection->IsInternal()) return;
    if (NotifyEvents() == neNoSync) return DoBinaryEvent(aConnection, aConnection->MsgBinaryReceived());
    List(nkBinary).AddNotifyObject(aConnection, aConnection->MsgBinaryReceived());
    Deliver(nkBinary);
}

void TkezWSComponent_Base::DoNotifyFragmented(const TkezWSConnectionPtr& aConnection, TOpcode aOpCode,
                                              bool aContinuation) {
    if (IsDestroying() || !aConnection || aConnection->IsInternal()) return;
    if (NotifyEvents() == neNoSync)
        return DoFragmentedEvent(aConnection, aConnection->MsgBinaryReceived(), aOpCode, aContinuation);
    List(nkFragmented).AddNotifyObject(aConnection, aConnection->MsgBinaryReceived(), aOpCode, aContinuation);
    Deliver(nkFragmented);
}

void TkezWSComponent_Base::DoNotifyError(const TkezWSConnectionPtr& aConnection) {
    if (IsDestroying() || !aConnection || aConnection->IsInternal()) return;
    if (NotifyEvents() == neNoSync) return DoErrorEvent(aConnection, aConnection->MsgError());
    List(nkError).AddNotifyObject(aConnection, aConnection->MsgError());
    Deliver(nkError);
}

void TkezWSComponent_Base::DoNotifyException(const TkezWSConnectionPtr& aConnection) {
    if (IsDestroying() || !aConnection || aConnection->IsInternal()) return;
    // The shared_ptr keeps the connection's exception alive while it is fired or copied.
    const std::shared_ptr<std::exception> raw = aConnection->RawException();
    if (NotifyEvents() == neNoSync)
        return DoExceptionEvent(aConnection, aConnection->MsgException(), raw.get());
    List(nkException).AddNotifyObject(aConnection, aConnection->MsgException(), raw.get());
    Deliver(nkException);
}

void TkezWSComponent_Base::DoNotifyExceptionNoConnection(const std::string& aText,
                                                         const std::exception* aException) {
    if (IsDestroying()) return;
    if (NotifyEvents() == neNoSync) return DoExceptionEvent(nullptr, aText, aException);
    List(nkException).AddNotifyObject(nullptr, aText, aException);
    Deliver(nkException);
}

// --- reporting ---

void TkezWSComponent_Base::DoException(const TkezWSConnectionPtr& aConnection, const std::string& aText,
                                       const std::exception* E) {
    if (IsDestroying()) return;
    // With an OnException handler, the text and a copy of E are stored on the connection,
    // reported, and then the connection is disconnected. Without a handler, only the disconnect
    // happens. With no connection and no handler, nothing happens.
    try {
        if (OnException) {
            if (aConnection) {
                aConnection->SetMsgException(aText);
                aConnection->SetRawException(E ? CopyException(*E) : nullptr);
                DoNotifyException(aConnection);
                aConnection->DoErrorDisconnect();
            } else {
                DoNotifyExceptionNoConnection(aText, E);
            }
        } else if (aConnection) {
            aConnection->DoErrorDisconnect();
        }
    } catch (...) {
        // Reporting never raises.
    }
}

void TkezWSComponent_Base::DoError(const TkezWSConnectionPtr& aConnection, const std::string& aText) {
    if (IsDestroying()) return;
    try {
        if (OnError) {
            if (aConnection) {
                aConnection->SetMsgError(aText);
                DoNotifyError(aConnection);
                aConnection->DoErrorDisconnect();
            } else {
                DoErrorEvent(nullptr, aText);
            }
        } else if (aConnection) {
            aConnection->DoErrorDisconnect();
        }
    } catch (...) {}
}

// --- firing ---

void TkezWSComponent_Base::DoConnectEvent(const TkezWSConnectionPtr& aConnection) {
    OnConnect.Fire(aConnection);
}

void TkezWSComponent_Base::DoDisconnectEvent(const TkezWSConnectionPtr& aConnection, int aCode) {
    OnDisconnect.Fire(aConnection, aCode);
}

void TkezWSComponent_Base::DoMessageEvent(const TkezWSConnectionPtr& aConnection, const std::string& aText) {
    if (!OnMessage) return;
    // FHeld is indexed 0 for messages, 1 for binary and 2 for fragmented, which is the order
    // FlushQueuedMessages uses.
    if (QueueMessages()) return FHeld[0].AddNotifyObject(aConnection, aText);
    OnMessage(aConnection, aText);
}

void TkezWSComponent_Base::DoBinaryEvent(const TkezWSConnectionPtr& aConnection, TMemoryStream& aData) {
    if (!OnBinary) return;
    if (QueueMessages()) return FHeld[1].AddNotifyObject(aConnection, aData);
    OnBinary(aConnection, aData);
}

void TkezWSComponent_Base::DoFragmentedEvent(const TkezWSConnectionPtr& aConnection, TMemoryStream& aData,
                                             TOpcode aOpCode, bool aContinuation) {
    if (!OnFragmented) return;
    if (QueueMessages()) return FHeld[2].AddNotifyObject(aConnection, aData, aOpCode, aContinuation);
    OnFragmented(aConnection, aData, aOpCode, aContinuation);
}

void TkezWSComponent_Base::DoErrorEvent(const TkezWSConnectionPtr& aConnection, const std::string& aError) {
    OnError.Fire(aConnection, aError);
}

void TkezWSComponent_Base::DoExceptionEvent(const TkezWSConnectionPtr& aConnection, const std::string& aText,
                                            const std::exception* E) {
    if (!OnException) return;
    // An exception without a message, or none at all, is reported with the text.
    if (E && *E->what() != '\0')
        OnException(aConnection, *E);
    else
        OnException(aConnection, std::runtime_error(aText));
}

// --- held events ---

void TkezWSComponent_Base::SetQueueMessages(bool aValue) {
    // This is ignored while a flush runs, so a handler that sets it during the flush changes
    // nothing.
    if (FQueueProcessing.load()) return;
    FQueueMessages.store(aValue);
    // When cleared, held events are fired right away on this thread.
    if (!aValue) FlushQueuedMessages();
}

void TkezWSComponent_Base::FlushQueuedMessages() {
    FQueueProcessing.store(true);
    try {
        for (size_t kind = 0; kind < FHeld.size(); ++kind) {
            // Taken out under the lock, fired without it, as every other queued event.
            std::vector<std::shared_ptr<TkezWSNotifyObject>> held;
            // Events are fired kind by kind: all held messages, then all binary, then all
            // fragmented, whatever order they arrived in. FQueueMessages is already false here, so
            // each one reaches its handler instead of being held again.
            held.swap(*FHeld[kind].Locked());
            for (auto& item : held) {
                if (kind == 0) DoMessageEvent(item->Connection, item->Text);
                if (kind == 1) DoBinaryEvent(item->Connection, *item->Stream);
                if (kind == 2)
                    DoFragmentedEvent(item->Connection, *item->Stream, static_cast<TOpcode>(item->Int),
                                      item->Text1 == "1");
            }
        }
    } catch (...) {
        // The flag is restored even when a handler throws, so SetQueueMessages works again
        // afterwards.
        FQueueProcessing.store(false);
        throw;
    }
    FQueueProcessing.store(false);
}

void TkezWSComponent_Base::DoQueueClear() {
    // Held events are dropped without being fired.
    for (auto& held : FHeld)
        held.Clear();
}

} // namespace kez
