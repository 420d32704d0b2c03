// Method argument objects: the base classes. Each concrete class (one per AMQP method this client sends or
// receives) keeps its properties, writes its arguments in wire order and reads them back from position 4 of a
// method payload, just past the class id and the method id.
#pragma once

#include "kezAMQP_Helpers.h"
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

    /// The AMQP class of the method (fixed by the concrete class).
    TkezAMQPClass ClassId() const noexcept { return FClass; }
    /// The method (fixed by the concrete class).
    TkezAMQPMethod MethodId() const noexcept { return FMethod; }

protected:
    /// Reads this method's arguments in wire order from the payload, starting past the ids.
    virtual void DoRead(TBytesView /*aBytes*/) {}
    /// Appends this method's arguments in wire order.
    virtual void DoWrite(TBytes& /*aOut*/) {}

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

/// Appends one octet holding the booleans as bits, the first at bit 0.
inline void WriteFlags(TBytes& aOut, std::initializer_list<bool> aFlags) {
    const size_t at = aOut.size();
    aOut.push_back(0);
    int bit = 0;
    for (bool flag : aFlags) {
        if (flag) SetFlagBit(aOut, at, bit);
        ++bit;
    }
}

} // namespace kez
