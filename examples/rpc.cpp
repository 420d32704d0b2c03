// Request and reply over AMQP. A server consumes a request queue and answers each request to the queue its
// reply_to names, with the request's correlation_id, so that the client can tell which question an answer
// belongs to. The client asks twice: once with a reply queue of its own (exclusive, named by the broker),
// once with RabbitMQ's direct reply-to (the pseudo-queue amq.rabbitmq.reply-to, no queue at all). Server and
// client are two connections of this one process; it exits 0 when every answer came back right.
//
//   kez_example_rpc [AMQP-URI]                      (default amqp://guest:guest@127.0.0.1:5672/%2F)
#include "example_support.h"
#include "kez_client.h"

#include <cstdio>
#include <map>
#include <string>

using namespace std::chrono_literals;

namespace {

std::string Numbered(std::string aText, long long aNumber) { return aText.append(std::to_string(aNumber)); }

// Sends three requests with aReplyTo and reads the three answers from aReplies; empty when all were right.
std::string Ask(kez::amqp::Channel& aChannel, kez::amqp::Consumer& aReplies, const std::string& aRequests,
                const std::string& aReplyTo, const std::string& aPrefix) {
    for (int n = 1; n <= 3; ++n) {
        kez::amqp::Message request(std::to_string(n * 7));
        request.reply_to = aReplyTo;
        request.correlation_id = Numbered(aPrefix, n);
        // Mandatory: a request no queue takes comes back, and its confirmation says so.
        aChannel.publish("", aRequests, request, {.mandatory = true}).get();
    }
    std::map<std::string, std::string> answers;
    while (answers.size() < 3) {
        std::optional<kez::amqp::Delivery> reply = aReplies.next(10s);
        if (!reply) return Numbered("no answer in time after ", static_cast<long long>(answers.size()));
        answers[reply->message.correlation_id.value_or("")] = std::string(reply->message.text());
    }
    for (int n = 1; n <= 3; ++n) {
        const std::string id = Numbered(aPrefix, n), expected = std::to_string(49 * n * n);
        if (answers[id] != expected) return id + " was answered " + answers[id] + ", not " + expected;
        std::printf("client: %s answered %s\n", id.c_str(), answers[id].c_str());
    }
    return {};
}

} // namespace

int main(int argc, char** argv) try {
    const std::string uri = argc > 1 ? argv[1] : "amqp://guest:guest@127.0.0.1:5672/%2F";
    const std::string requests = example::UniqueName("example-rpc-requests");

    // The server: a handler per request, on its channel's own thread; it answers and then acks.
    kez::amqp::Connection serverConnection(uri);
    kez::amqp::Channel server = serverConnection.channel();
    server.declare_queue(requests, {.auto_delete = true});
    kez::amqp::Consumer serving = server.consume(requests, [&server](kez::amqp::Delivery& aRequest) {
        const long long n = std::stoll(std::string(aRequest.message.text()));
        kez::amqp::Message reply(std::to_string(n * n));
        reply.correlation_id = aRequest.message.correlation_id;
        // Not in confirm mode: the publish is done once written, nothing to wait for here.
        (void)server.publish("", aRequest.message.reply_to.value_or(""), reply);
        aRequest.ack();
        std::printf("  server: %lld squared for %s\n", n,
                    aRequest.message.correlation_id.value_or("?").c_str());
    });
    std::printf("server consuming from %s\n", requests.c_str());

    // The client, on a connection of its own, in confirm mode so that a returned request is noticed.
    kez::amqp::Connection clientConnection(uri);
    kez::amqp::Channel client = clientConnection.channel();
    client.confirm_select();

    // Replies to an exclusive queue the broker names; no acks needed for answers.
    const std::string replyQueue = client.declare_queue("", {.exclusive = true}).name;
    const kez::amqp::ConsumeOptions noAck{.no_ack = true};
    kez::amqp::Consumer replies = client.consume(replyQueue, noAck);
    std::printf("client: asking with reply queue %s\n", replyQueue.c_str());
    if (const std::string why = Ask(client, replies, requests, replyQueue, "queue-"); !why.empty())
        return example::Fail(why);
    replies.cancel();

    // Direct reply-to: consume the pseudo-queue (no acks) on the channel that publishes, before asking.
    kez::amqp::Consumer direct = client.consume("amq.rabbitmq.reply-to", noAck);
    std::printf("client: asking with direct reply-to\n");
    if (const std::string why = Ask(client, direct, requests, "amq.rabbitmq.reply-to", "direct-");
        !why.empty())
        return example::Fail(why);

    std::printf("OK\n");
    return 0;
} catch (const kez::amqp::Error& e) {
    return example::Fail(e.what());
}
