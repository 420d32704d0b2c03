// Method argument objects: the base classes. Each concrete class (one per AMQP method this client sends or
// receives) keeps its properties and names its fields' list in the method table, from which it writes its
// arguments in wire order, reads them back from position 4 of a method payload (just past the class id and
// the method id) and walks them.
#pragma once

#include "kezAMQP_Helpers.h"
#include "kezAMQP_MethodFields.h"
#include "kezBase_Classes.h"

namespace kez {

/// The base of every method argument object: the class and method it belongs to, reading and writing.
class TkezAMQPFramePayload_Base : public TObject {
public:
    /// Reads the arguments from a whole method payload (ids included); raises TkezAMQPException (501) when it
    /// is cut short.
    void Read(TBytesView aBytes) { DoRead(aBytes); }
    /// The arguments alone, without the class and method ids.
    TBytes Write() {
        TBytes out;
        DoWrite(out);
        return out;
    }
    /// As Write, appended to aOut.
    void WriteTo(TBytes& aOut) { DoWrite(aOut); }

    /// Hands each field, in wire order, to aOnField: its name and domain as the method table lists them
    /// (GetAMQPMethodFields) and its value as Write writes it.
    void WalkFields(const TkezAMQPFieldWalk& aOnField) const {
        TkezAMQPFieldWalker walker(aOnField);
        DoWalkFields(walker);
    }

    /// The AMQP class of the method (fixed by the concrete class).
    TkezAMQPClass ClassId() const noexcept { return FClass; }
    /// The method (fixed by the concrete class).
    TkezAMQPMethod MethodId() const noexcept { return FMethod; }

protected:
    /// Reads this method's arguments in wire order from the payload, starting past the ids.
    virtual void DoRead(TBytesView /*aBytes*/) {}
    /// Appends this method's arguments in wire order.
    virtual void DoWrite(TBytes& /*aOut*/) {}
    /// Walks this method's fields; a method without arguments has none.
    virtual void DoWalkFields(TkezAMQPFieldWalker& /*aWalker*/) const {}

    TkezAMQPClass FClass = amqpClassNone;
    TkezAMQPMethod FMethod = amqpMethodNone;
    int32_t FOffset = 0;
};

/// The arguments of one AMQP method; the concrete class names the method.
class TkezAMQPFramePayload_Method : public TkezAMQPFramePayload_Base {
protected:
    /// Starts the read past the class and method ids.
    void DoRead(TBytesView /*aBytes*/) override { FOffset = 4; }
};

#define KEZ_AMQP_CLASS_ARGUMENTS(Name, Class)                                                                \
    class Name : public TkezAMQPFramePayload_Method {                                                        \
    protected:                                                                                               \
        Name() { FClass = Class; }                                                                           \
    };
/// The base of the Connection class's methods.
KEZ_AMQP_CLASS_ARGUMENTS(TkezAMQPFramePayload_Method_Connection, amqpClassConnection)
/// The base of the Channel class's methods.
KEZ_AMQP_CLASS_ARGUMENTS(TkezAMQPFramePayload_Method_Channel, amqpClassChannel)
/// The base of the Exchange class's methods.
KEZ_AMQP_CLASS_ARGUMENTS(TkezAMQPFramePayload_Method_Exchange, amqpClassExchange)
/// The base of the Queue class's methods.
KEZ_AMQP_CLASS_ARGUMENTS(TkezAMQPFramePayload_Method_Queue, amqpClassQueue)
/// The base of the Basic class's methods (a Deliver, GetOk or Return also heads a message).
KEZ_AMQP_CLASS_ARGUMENTS(TkezAMQPFramePayload_Method_Basic, amqpClassBasic)
/// The base of the Tx class's methods.
KEZ_AMQP_CLASS_ARGUMENTS(TkezAMQPFramePayload_Method_Tx, amqpClassTx)
/// The base of the Confirm class's methods.
KEZ_AMQP_CLASS_ARGUMENTS(TkezAMQPFramePayload_Method_Confirm, amqpClassConfirm)
#undef KEZ_AMQP_CLASS_ARGUMENTS

} // namespace kez
