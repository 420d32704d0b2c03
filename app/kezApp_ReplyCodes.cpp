/*
 * Turns a broker's reply code into one line of explanation, using a fixed table of the AMQP 0-9-1
 * codes plus an entry for code 0, a line lost without any Close. ExplainReplyCode walks the table
 * and builds its text from the matching entry's name, meaning and usual causes. A code the table
 * lacks gets a short line saying it is not an AMQP reply code.
 */
#include "kezApp_ReplyCodes.h"

namespace kez {

namespace {

// One row of the table. Meaning and Causes are written as fragments without a closing full stop,
// since ExplainReplyCode adds the separators and the final period around them.
struct TReplyCode {
    uint16_t Code;
    // The protocol's constant name. It is null only for the code 0 row, whose line then goes
    // straight from the number to the colon, as in "0: the connection was lost...".
    const char* Name;
    const char* Meaning;
    const char* Causes;
};

// AMQP 0-9-1's reply codes, with what RabbitMQ means by them in practice.
constexpr TReplyCode ReplyCodes[] = {
    // Not a code of the protocol: what the component reports for a line that went without a Close.
    {0, nullptr, "the connection was lost without a Close from either side",
     "the socket was reset (the broker's node stopped, or the network, a proxy or a firewall dropped the "
     "line) or heartbeats were missed (the broker or this client heard nothing for too long)"},
    {200, "REPLY_SUCCESS", "the close was asked for and went as planned", "a Close from either side"},
    {311, "CONTENT_TOO_LARGE", "the message was larger than the broker takes",
     "a body over the broker's max_message_size"},
    {312, "NO_ROUTE", "a mandatory message matched no queue and came back",
     "no binding for the exchange and routing key, a misspelt routing key, or the queue's node is down"},
    {313, "NO_CONSUMERS", "an immediate message found no consumer ready to take it",
     "the immediate flag, which RabbitMQ does not support and answers with 540 instead"},
    {320, "CONNECTION_FORCED", "the broker or an operator closed the connection",
     "rabbitmqctl close_connection, a broker shutting down or restarting, a node leaving a cluster"},
    {402, "INVALID_PATH", "the virtual host path is not valid", "a malformed virtual host name"},
    {403, "ACCESS_REFUSED", "the user may not do this",
     "wrong user or password, no permission on the virtual host or the resource, a reserved amq.* name, "
     "or a queue exclusive to another connection"},
    {404, "NOT_FOUND", "the exchange or queue named does not exist",
     "a passive declare of something missing, a misspelt name, a publish to an exchange not declared, or "
     "an auto-delete queue gone with its last consumer"},
    {405, "RESOURCE_LOCKED", "the queue is held by another connection",
     "an exclusive queue or an exclusive consumer of another connection"},
    {406, "PRECONDITION_FAILED", "the request conflicts with what exists",
     "a redeclare with other arguments or flags, an ack of an unknown or already acked delivery tag, "
     "a delivery not acknowledged within the broker's consumer timeout (consumer_timeout, 30 minutes by "
     "default), a delete with if-unused or if-empty that does not hold, or a message over x-max-length "
     "with reject-publish"},
    {501, "FRAME_ERROR", "a frame was malformed", "a client bug, or a frame over the negotiated frame max"},
    {502, "SYNTAX_ERROR", "a frame's fields were not valid",
     "a client bug, or a field table the broker cannot read"},
    {503, "COMMAND_INVALID", "a method came where it is not allowed",
     "an exchange declared with a type the broker does not know (RabbitMQ closes the whole connection "
     "for it), a method on a channel that is closing, or a content frame where none was expected"},
    {504, "CHANNEL_ERROR", "a channel was used wrongly",
     "opening a channel twice, or using one that is not open"},
    {505, "UNEXPECTED_FRAME", "a frame came that the broker did not expect",
     "a content header without a publish before it, or a body longer than its header said"},
    {506, "RESOURCE_ERROR", "the broker lacks the resources to go on",
     "too many channels, or a resource limit of the virtual host"},
    {530, "NOT_ALLOWED", "the broker refuses the request",
     "a virtual host that does not exist or is not allowed, or a channel max exceeded"},
    {540, "NOT_IMPLEMENTED", "the broker does not do this",
     "Recover with requeue off, Channel.Flow with active off, or the immediate flag on RabbitMQ"},
    {541, "INTERNAL_ERROR", "the broker failed internally",
     "a broker fault, or a quorum queue without a leader during a cluster's failover"},
};

} // namespace

// For 404 the result reads "404 NOT_FOUND: the exchange or queue named does not exist. Usual
// causes: a passive declare of something missing, ...": the number, then a space and the name when
// there is one, then a colon, the meaning, the causes and a final period.
std::string ExplainReplyCode(uint16_t aCode) {
    // A linear scan over the twenty rows. Each code appears once, so the first match is the only
    // one.
    for (const TReplyCode& code : ReplyCodes)
        if (code.Code == aCode)
            return std::to_string(aCode)
                .append(code.Name ? " " : "")
                .append(code.Name ? code.Name : "")
                .append(": ")
                .append(code.Meaning)
                .append(". Usual causes: ")
                .append(code.Causes)
                .append(".");
    // Any code not in the table, such as 999, comes back as "999: not an AMQP reply code." with no
    // name or causes.
    return std::to_string(aCode).append(": not an AMQP reply code.");
}

} // namespace kez
