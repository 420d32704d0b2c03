/*
 * Lists the arguments the declare, bind and consume dialogs offer: each entry gives a name, a type
 * name, a starting value (empty where none is given) and a line of help. Each list is a
 * function-local static, built once on its first call and returned by reference, so callers may
 * keep the reference.
 */
#include "kezApp_KnownArguments.h"

namespace kez {

const std::vector<TkezKnownField>& KnownExchangeArguments() {
    // An alternate exchange must name an exchange of the user's own, so no starting value is
    // offered.
    static const std::vector<TkezKnownField> known = {
        {"alternate-exchange", "string", "", "Where messages go that no binding routes"},
    };
    return known;
}

// x-max-length-bytes alone is int64, since byte limits can pass the int32 range; 1800000 and
// 500000000 both fit int32.
const std::vector<TkezKnownField>& KnownQueueArguments() {
    // Integers as 32-bit where the broker's limits allow, as its management UI sends them.
    static const std::vector<TkezKnownField> known = {
        {"x-queue-type", "string", "quorum", "classic, quorum or stream"},
        {"x-message-ttl", "int32", "60000", "How long a message may wait, in milliseconds"},
        {"x-expires", "int32", "1800000", "How long the queue may go unused, in milliseconds"},
        {"x-dead-letter-exchange", "string", "", "Where expired, rejected and dropped messages go"},
        {"x-dead-letter-routing-key", "string", "", "The routing key dead-lettered messages get"},
        {"x-max-length", "int32", "1000", "How many ready messages the queue holds at most"},
        {"x-max-length-bytes", "int64", "1048576", "How many body octets the queue holds at most"},
        {"x-overflow", "string", "reject-publish", "drop-head, reject-publish or reject-publish-dlx"},
        {"x-single-active-consumer", "boolean", "true", "One consumer at a time receives"},
        {"x-max-priority", "int32", "10", "The highest priority the queue orders by (classic queues)"},
        {"x-delivery-limit", "int32", "20", "Redeliveries before a message is dropped (quorum queues)"},
        {"x-max-age", "string", "7D", "How long a stream keeps messages: Y, M, D, h, m or s"},
        {"x-stream-max-segment-size-bytes", "int32", "500000000", "The size of a stream's segment files"},
    };
    return known;
}

const std::vector<TkezKnownField>& KnownBindArguments() {
    static const std::vector<TkezKnownField> known = {
        {"x-match", "string", "all", "Headers exchanges: all or any of the binding's headers must match"},
    };
    return known;
}

const std::vector<TkezKnownField>& KnownConsumeArguments() {
    // The hint allows an int64 offset or a timestamp, so the user may need to change the type from
    // the string given here.
    static const std::vector<TkezKnownField> known = {
        {"x-stream-offset", "string", "first",
         "Streams: first, last, next, an offset (int64) or a time (timestamp)"},
        {"x-priority", "int32", "10", "Consumers of higher priority receive first"},
        {"x-stream-filter", "string", "", "Streams: the filter values a message must carry"},
    };
    return known;
}

} // namespace kez
