// The enumerations of the AMQP 0-9-1 wire format as this client names them. Wire values are mapped by the
// conversion routines of kezAMQP_Helpers.h, never by the ordinals below.
#pragma once

#include "kezAMQP_MethodTable.h"
#include "kezBase_Classes.h"

#include <cstdint>

namespace kez {

enum TkezAMQPFrameType : uint8_t {
    amqpFrameNone,
    amqpFrameMethod,
    amqpFrameHeader,
    amqpFrameBody,
    amqpFrameHeartBeat,
};

enum TkezAMQPClass : uint8_t {
    amqpClassNone,
    amqpClassConnection,
    amqpClassChannel,
    amqpClassExchange,
    amqpClassQueue,
    amqpClassBasic,
    amqpClassTx,
    amqpClassConfirm,
};

/// Each class has a "none" value followed by its methods, as kezAMQP_MethodTable.h lists them. The queue
/// class is listed in an order that is not its wire order (UnBind has wire id 50).
enum TkezAMQPMethod : uint8_t {
#define KEZ_AMQP_ENUMERATE(Method, ...) Method,
    KEZ_AMQP_METHODS(KEZ_AMQP_ENUMERATE)
#undef KEZ_AMQP_ENUMERATE
};
#define KEZ_AMQP_COUNT(...) +1
inline constexpr int AMQPMethodCount = 0 KEZ_AMQP_METHODS(KEZ_AMQP_COUNT);
#undef KEZ_AMQP_COUNT

/// The wire types of a method's fields, as the method table lists them (kezAMQP_MethodTable.h). Consecutive
/// bits share an octet, the first at bit 0.
enum TkezAMQPDomain : uint8_t {
    amqpDomainOctet,
    amqpDomainShort,
    amqpDomainLong,
    amqpDomainLongLong,
    amqpDomainShortStr,
    amqpDomainLongStr,
    amqpDomainBit,
    amqpDomainTable,
    amqpDomainTimestamp,
};

enum TkezAMQPAuthentication : uint8_t {
    amqpAuthNone,
    amqpAuthAnnonymous,
    amqpAuthPlain,
    amqpAuthAMQPlain,
    amqpAuthExternal,
};
using TkezAMQPAuthentications = TkezSet<TkezAMQPAuthentication>;

/// The ordinal is the octet of the delivery-mode property. A received octet above 2 is kept as it came (the
/// underlying type holds every octet) so that it is written back unchanged.
enum TkezAMQPMessageDeliveryMode : uint8_t {
    amqpMDMNone,
    amqpMDMNonPersistent,
    amqpMDMPersistent,
};

enum TkezAMQPTransaction : uint8_t {
    amqpTransactionSelect,
    amqpTransactionCommit,
    amqpTransactionRollback,
};

} // namespace kez
