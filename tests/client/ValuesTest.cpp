// The C++ interface's values without a broker: operations ending once and resuming through their executor,
// field values keeping the AMQP type their C++ type chose, a message's properties going to the wire only when
// set, and W3C trace context.
#include "kez_client.h"

#include "Detached.h"

#include "kezAMQP_Classes_Content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <coroutine>
#include <future>
#include <thread>

using namespace kez;
using namespace kez::amqp;
using kez::test::Detached;
using namespace std::chrono_literals;

namespace {

TEST(Operation, EndsOnceAndHandsItsResultToGetThenOrAwait) {
    auto [operation, state] = detail::MakeOperation<int>({});
    EXPECT_FALSE(operation.is_ready());
    EXPECT_FALSE(operation.wait_for(1ms));
    EXPECT_TRUE(state->SetValue(7));
    EXPECT_FALSE(state->SetError(std::make_exception_ptr(TimeoutError("late"))));
    EXPECT_TRUE(operation.is_ready());
    EXPECT_EQ(operation.get(), 7);

    auto [failing, failState] = detail::MakeOperation<void>({});
    std::promise<std::string> seen;
    failing.then([&](Operation<void> aEnded) {
        try {
            aEnded.get();
            seen.set_value("value");
        } catch (const TimeoutError& e) {
            seen.set_value(e.what());
        }
    });
    std::thread ender(
        [state = failState] { state->SetError(std::make_exception_ptr(TimeoutError("too slow"))); });
    ender.join();
    EXPECT_EQ(seen.get_future().get(), "too slow");
}

TEST(Operation, AnAwaitingCoroutineResumesThroughTheExecutor) {
    std::vector<std::function<void()>> queued;
    std::mutex lock;
    const Executor executor = [&](std::function<void()> aWork) {
        std::lock_guard guard(lock);
        queued.push_back(std::move(aWork));
    };
    auto [operation, state] = detail::MakeOperation<std::string>(executor);
    std::promise<std::string> result;
    [](Operation<std::string> aOperation, std::promise<std::string>& aResult) -> Detached {
        aResult.set_value(co_await aOperation);
    }(operation, result);
    auto future = result.get_future();
    state->SetValue("ready");
    // Ended, but not resumed: the executor holds the resumption until it runs it.
    EXPECT_EQ(future.wait_for(0ms), std::future_status::timeout);
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    EXPECT_EQ(future.get(), "ready");

    // Awaiting an operation that has ended goes on without suspending.
    std::promise<int> direct;
    [](std::promise<int>& aResult) -> Detached {
        aResult.set_value(co_await Operation<int>::ready(3));
    }(direct);
    EXPECT_EQ(direct.get_future().get(), 3);
}

// A coroutine destroyed while it waits leaves nothing in the state it awaited: nothing else holds that
// state then, and ended later (or handed to another publish by its channel) it resumes nobody.
TEST(Operation, ACoroutineDestroyedWhileItWaitsLeavesNothingBehind) {
    struct Held {
        struct promise_type {
            Held get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
            std::suspend_never initial_suspend() noexcept { return {}; }
            std::suspend_always final_suspend() noexcept { return {}; }
            void return_void() {}
            void unhandled_exception() { std::terminate(); }
        };
        std::coroutine_handle<promise_type> Handle;
    };
    auto [operation, state] = detail::MakeOperation<void>({});
    bool resumed = false;
    Held held = [](Operation<void> aOperation, bool& aResumed) -> Held {
        co_await aOperation;
        aResumed = true;
    }(std::move(operation), resumed);
    held.Handle.destroy();
    EXPECT_EQ(state.use_count(), 1);
    state->SetValue();
    EXPECT_FALSE(resumed);
}

TEST(Operation, AnAwaitedErrorIsThrownInTheCoroutine) {
    std::promise<uint16_t> code;
    [](std::promise<uint16_t>& aCode) -> Detached {
        try {
            co_await Operation<void>::failed(
                std::make_exception_ptr(ChannelError("closed", 404, "NOT_FOUND", 50, 10)));
            aCode.set_value(0);
        } catch (const ChannelError& e) {
            aCode.set_value(e.code());
        }
    }(code);
    EXPECT_EQ(code.get_future().get(), 404);
}

struct TypeCase {
    const char* Name;
    FieldValue Value;
    char Tag;
};

TEST(FieldValue, TheCppTypeChoosesTheAMQPType) {
    const TypeCase cases[] = {
        {"bool", true, 't'},
        {"int8", int8_t{-1}, 'b'},
        {"uint8", uint8_t{1}, 'B'},
        {"int16", int16_t{-2}, 's'},
        {"uint16", uint16_t{2}, 'u'},
        {"int", 5, 'I'},
        {"uint32", uint32_t{5}, 'i'},
        {"int64", int64_t{1} << 40, 'l'},
        {"long long", 3LL, 'l'},
        {"float", 1.5f, 'f'},
        {"double", 2.5, 'd'},
        {"text", "text", 'S'},
        {"string", std::string("s"), 'S'},
        {"bytes", Bytes{"\x01\x02"}, 'x'},
        {"decimal", Decimal{2, 314}, 'D'},
        {"timestamp", Timestamp(std::chrono::seconds(1700000000)), 'T'},
        {"table", Table{{"a", 1}}, 'F'},
        {"array", Array{1, "two"}, 'A'},
        {"void", FieldValue(), 'V'},
    };
    for (const TypeCase& c : cases)
        EXPECT_EQ(c.Value.tag(), c.Tag) << c.Name;
    EXPECT_THROW(FieldValue(uint64_t{1} << 63), Error);
    EXPECT_EQ(FieldValue(Timestamp(std::chrono::seconds(12))).as_timestamp().time_since_epoch().count(), 12);
    EXPECT_THROW(FieldValue("text").as_integer(), Error);
}

TEST(Table, KeepsOrderAndTypesThroughTheWire) {
    Table table{{"x-max-length", 10}, {"x-queue-type", "quorum"}};
    table.set("x-max-length", int64_t{20}); // keeps its place, takes the new type
    table.set("nested", Table{{"when", Timestamp(std::chrono::seconds(5))}});
    TBytes wire;
    WriteFieldTableTyped(table.native(), wire);
    int32_t position = 0;
    const Table back = Table::from_native(ReadFieldTableTyped(wire, position));
    EXPECT_EQ(back, table);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back.begin()->first, "x-max-length");
    EXPECT_EQ(back.find("x-max-length")->tag(), 'l');
    EXPECT_EQ(back.find("nested")->as_table().find("when")->tag(), 'T');
    EXPECT_TRUE(table.erase("nested"));
    EXPECT_FALSE(table.contains("nested"));
}

TEST(Arguments, StreamOffsetsTakeTheTypeRabbitMQReads) {
    EXPECT_EQ(arguments::stream_offset::first().second.as_string(), "first");
    EXPECT_EQ(arguments::stream_offset::offset(42).second.tag(), 'l');
    EXPECT_EQ(arguments::stream_offset::timestamp(Timestamp(std::chrono::seconds(99))).second.tag(), 'T');
    EXPECT_EQ(arguments::stream_offset::interval("1h").second.as_string(), "1h");
    EXPECT_EQ(arguments::message_ttl(60s).second.as_integer(), 60000);
}

TEST(Message, OnlyThePropertiesSetGoOnTheWire) {
    Message message("body");
    TkezAMQPBasicProperties properties;
    message.to_native(properties);
    TBytes none = properties.Write();
    EXPECT_EQ(none, (TBytes{0, 0})); // no flag set: the codec's own defaults stay off the wire

    message.content_type = "application/json";
    message.delivery_mode = DeliveryMode::persistent;
    message.timestamp = Timestamp(std::chrono::seconds(1700000000));
    message.headers.set("traceparent", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01");
    message.to_native(properties);
    TBytes wire = properties.Write();
    TkezAMQPBasicProperties read;
    read.Read(wire, 0);
    const Message back = Message::from_native(read);
    EXPECT_EQ(back.content_type, message.content_type);
    EXPECT_EQ(back.delivery_mode, message.delivery_mode);
    EXPECT_EQ(back.timestamp, message.timestamp);
    EXPECT_EQ(back.headers, message.headers);
    EXPECT_FALSE(back.priority.has_value());
    EXPECT_FALSE(back.content_encoding.has_value());
}

TEST(TraceParent, ParsesOnlyValidVersionZeroContext) {
    const std::string valid = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
    const auto parsed = TraceParent::parse(valid);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->trace_id, "0af7651916cd43dd8448eb211c80319c");
    EXPECT_EQ(parsed->to_string(), valid);
    for (const char* invalid : {"", "01-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01",
                                "00-00000000000000000000000000000000-b7ad6b7169203331-01",
                                "00-0af7651916cd43dd8448eb211c80319c-0000000000000000-01",
                                "00-0AF7651916CD43DD8448EB211C80319C-b7ad6b7169203331-01",
                                "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331"})
        EXPECT_FALSE(TraceParent::parse(invalid)) << invalid;

    const TraceParent root = TraceParent::make_root();
    const TraceParent child = root.make_child();
    EXPECT_EQ(child.trace_id, root.trace_id);
    EXPECT_NE(child.parent_id, root.parent_id);
    Table headers;
    child.inject(headers);
    EXPECT_EQ(TraceParent::extract(headers)->to_string(), child.to_string());
}

TEST(ProxyUrl, GivesKindAddressAndLoginOrSaysWhatIsWrong) {
    using ProxyKind = ProxyOptions::Kind;
    struct TCase {
        const char* Url;
        ProxyKind Kind;
        const char* Host;
        int Port;
        const char* User;
        const char* Password;
    };
    for (const TCase& c :
         {TCase{"http://proxy.example:3128", ProxyKind::http, "proxy.example", 3128, "", ""},
          TCase{"http://proxy.example/", ProxyKind::http, "proxy.example", 8080, "", ""},
          TCase{"socks5://kez:p@ss:w@127.0.0.1:1080", ProxyKind::socks5, "127.0.0.1", 1080, "kez", "p@ss:w"},
          TCase{"socks4://id@[::1]:1081", ProxyKind::socks4, "::1", 1081, "id", ""},
          TCase{"socks4a://host", ProxyKind::socks4a, "host", 1080, "", ""}}) {
        const ProxyOptions proxy = parse_proxy_url(c.Url);
        EXPECT_EQ(proxy.kind, c.Kind) << c.Url;
        EXPECT_EQ(proxy.host, c.Host) << c.Url;
        EXPECT_EQ(proxy.port, c.Port) << c.Url;
        EXPECT_EQ(proxy.user, c.User) << c.Url;
        EXPECT_EQ(proxy.password, c.Password) << c.Url;
    }
    for (const char* invalid : {"", "ftp://host:21", "socks5://", "http://host:0", "http://host:65536",
                                "http://host:80x", "socks5://[::1:1080"})
        EXPECT_THROW(parse_proxy_url(invalid), std::invalid_argument) << invalid;
}

} // namespace
