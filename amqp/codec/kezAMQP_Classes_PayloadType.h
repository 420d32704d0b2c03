// The payload kinds of a frame: method, content header, content body and heartbeat share this base; the
// method kind turns a method payload into its argument object.
#pragma once

#include "kezAMQP_Classes_Arguments.h"

#include <memory>

namespace kez {

/// The payload of one frame; the kinds below parse and write their own.
class TkezAMQPFramePayloadType : public TObject {
public:
    /// Fired after the payload has been parsed, with this object as Sender.
    TNotifyEvent OnReadFramePayload;

    /// Parses aBytes (the whole payload), then fires OnReadFramePayload; raises TkezAMQPException on bad
    /// input.
    void Read(TBytesView aBytes) {
        DoRead(aBytes);
        OnReadFramePayload.Fire(this);
    }
    /// Lets a kind that keeps the octets adopt them instead of copying them.
    void Read(TBytes&& aBytes) {
        DoReadOwned(std::move(aBytes));
        OnReadFramePayload.Fire(this);
    }
    /// The payload as it goes on the wire.
    TBytes Write() {
        TBytes out;
        DoWrite(out);
        return out;
    }
    /// Appends the payload to aOut, so that a frame is built in place.
    void WriteTo(TBytes& aOut) { DoWrite(aOut); }

protected:
    /// Parses the payload; nothing here.
    virtual void DoRead(TBytesView /*aBytes*/) {}
    /// Parses a payload it may keep; DoRead here.
    virtual void DoReadOwned(TBytes&& aBytes) { DoRead(aBytes); }
    /// Appends the payload; nothing here.
    virtual void DoWrite(TBytes& /*aOut*/) {}
};

/// A heartbeat frame's payload: empty.
class TkezAMQPFramePayloadType_HeartBeat : public TkezAMQPFramePayloadType {};

/// A method frame's payload: the class and method ids and the argument object.
class TkezAMQPFramePayloadType_Method : public TkezAMQPFramePayloadType {
public:
    /// The method's class, as read or set by SetPayload.
    TkezAMQPClass ClassId() const noexcept { return FClassId; }
    /// The method, as read or set by SetPayload.
    TkezAMQPMethod MethodId() const noexcept { return FMethodId; }

    /// The argument object, or null for a received method that has no argument class.
    TkezAMQPFramePayload_Method* Payload() const noexcept { return FPayload.get(); }
    /// Takes ownership; a non-null object also sets ClassId and MethodId.
    void SetPayload(std::unique_ptr<TkezAMQPFramePayload_Method> aPayload);
    /// Hands the argument object over (ClassId and MethodId stay).
    std::unique_ptr<TkezAMQPFramePayload_Method> ReleasePayload() noexcept { return std::move(FPayload); }
    /// The argument object as its concrete class, or null when it is of another class.
    template <typename T>
    T* PayloadAs() const noexcept {
        return dynamic_cast<T*>(FPayload.get());
    }

    /// Read gives every method this client knows its argument object, sent ones too (a trace of both ways);
    /// otherwise only the methods it receives.
    bool EveryMethod() const noexcept { return FEveryMethod; }
    void SetEveryMethod(bool aValue) noexcept { FEveryMethod = aValue; }

protected:
    /// The argument factory: picks the argument class by class id and method id and reads it.
    void DoRead(TBytesView aBytes) override;
    /// The ids, then the argument object's fields.
    void DoWrite(TBytes& aOut) override;

private:
    TkezAMQPClass FClassId = amqpClassNone;
    TkezAMQPMethod FMethodId = amqpMethodNone;
    std::unique_ptr<TkezAMQPFramePayload_Method> FPayload;
    bool FEveryMethod = false;
};

/// The argument object of a method this client receives, or null for any other method.
std::unique_ptr<TkezAMQPFramePayload_Method> CreateReceivedMethodArguments(TkezAMQPMethod aMethod);
/// The argument object of any method the table lists, or null for a "none" value.
std::unique_ptr<TkezAMQPFramePayload_Method> CreateMethodArguments(TkezAMQPMethod aMethod);

} // namespace kez
