// Trace context across the broker: an interceptor puts a W3C traceparent header on every message published
// and takes it from every delivery, so that the consumer's span joins the publisher's trace; each span is
// logged as a line (where a real program would hand it to its tracing library). The connection's metrics
// count what happened. The program publishes N messages, consumes them, and exits 0 when every delivery
// carried the trace of its publish and the counts add up.
//
//   kez_example_trace_spans [AMQP-URI [N]]   (default amqp://guest:guest@127.0.0.1:5672/%2F, 5)
#include "example_support.h"
#include "kez_client.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using namespace std::chrono_literals;

namespace {

// Starts a span for each publish (a new trace here; a program inside a request would take the request's
// context and make_child() of it) and one for each delivery, a child of the context the message carried.
class TTracing : public kez::amqp::Interceptor {
public:
    void on_publish(kez::amqp::Message& aMessage, std::string_view aExchange,
                    std::string_view aRoutingKey) override {
        const kez::amqp::TraceParent span = kez::amqp::TraceParent::make_root();
        span.inject(aMessage.headers);
        Log("publish", span,
            "to " + std::string(aExchange.empty() ? "(default)" : aExchange) + "/" +
                std::string(aRoutingKey));
        std::lock_guard guard(FLock);
        FPublished[span.trace_id] = span.parent_id;
    }
    void on_delivery(kez::amqp::Delivery& aDelivery) override {
        const std::optional<kez::amqp::TraceParent> context =
            kez::amqp::TraceParent::extract(aDelivery.message.headers);
        if (!context) {
            std::printf("deliver  without trace context\n");
            return;
        }
        const kez::amqp::TraceParent span = context->make_child();
        Log("deliver", span, "child of " + context->parent_id);
        std::lock_guard guard(FLock);
        // Joined: the delivery's trace is a publish's, and its parent is that publish's span.
        if (const auto publish = FPublished.find(span.trace_id);
            publish != FPublished.end() && publish->second == context->parent_id)
            ++FJoined;
    }
    int Joined() {
        std::lock_guard guard(FLock);
        return FJoined;
    }

private:
    static void Log(const char* aWhat, const kez::amqp::TraceParent& aSpan, const std::string& aDetail) {
        std::printf("%-8s trace %s span %s %s\n", aWhat, aSpan.trace_id.c_str(), aSpan.parent_id.c_str(),
                    aDetail.c_str());
    }

    std::mutex FLock; // interceptors run on the publishing thread and on the channel's own
    std::map<std::string, std::string> FPublished; // trace id -> the publish's span id
    int FJoined = 0;
};

} // namespace

int main(int argc, char** argv) try {
    const std::string uri = argc > 1 ? argv[1] : "amqp://guest:guest@127.0.0.1:5672/%2F";
    const int count = argc > 2 ? std::stoi(argv[2]) : 5;

    auto tracing = std::make_shared<TTracing>();
    auto metrics = std::make_shared<kez::amqp::InMemoryMetrics>();
    kez::amqp::ConnectionOptions options;
    options.interceptors = {tracing};
    options.metrics = metrics;
    {
        kez::amqp::Connection connection(uri, options);
        kez::amqp::Channel channel = connection.channel();
        const std::string queue =
            channel.declare_queue(example::UniqueName("example-trace"), {.exclusive = true}).name;
        channel.confirm_select();
        for (int n = 1; n <= count; ++n)
            channel.publish("", queue, "traced " + std::to_string(n)).get();
        kez::amqp::Consumer consumer = channel.consume(queue);
        for (int n = 1; n <= count; ++n) {
            std::optional<kez::amqp::Delivery> delivery = consumer.next(10s);
            if (!delivery) return example::Fail("message " + std::to_string(n) + " did not come");
            delivery->ack();
        }
    }
    if (const int joined = tracing->Joined(); joined != count)
        return example::Fail(std::to_string(joined) + " of " + std::to_string(count) +
                             " deliveries joined their publish's trace");
    const kez::amqp::InMemoryMetrics::Snapshot counted = metrics->snapshot();
    std::printf("metrics: %llu published, %llu confirmed, %llu delivered, %llu acked\n",
                static_cast<unsigned long long>(counted.published),
                static_cast<unsigned long long>(counted.confirmed),
                static_cast<unsigned long long>(counted.delivered),
                static_cast<unsigned long long>(counted.acked));
    const auto expected = static_cast<uint64_t>(count);
    if (counted.published != expected || counted.confirmed != expected || counted.delivered != expected ||
        counted.acked != expected)
        return example::Fail("the metrics do not add up");
    std::printf("OK\n");
    return 0;
} catch (const kez::amqp::Error& e) {
    return example::Fail(e.what());
}
