// Awaiting code resumes where the program says: on an asio io_context's thread, or on the thread of a Qt
// event loop, never on the library's own threads.
#include "kezClient_Asio.h"
#include "kez_client.h"

#include "Detached.h"
#include "ThreadSanitizerSuppressions.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <coroutine>
#include <future>
#include <thread>

#ifdef KEZ_TEST_WITH_QT
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

// ThreadSanitizer and Qt: a queued call's slot object is counted by Qt's own atomics, which this build of Qt
// does not report to the sanitizer. When the loop has run the call before the posting thread drops its count,
// that thread's free of the slot object looks unordered after the loop's use of it. Only that free, inside
// Qt's posting, is passed over; everything the continuation touches is still judged.
#define KEZ_TSAN_SUPPRESS_QT_POSTING "race:QMetaObject::invokeMethodImpl\n"
#else
#define KEZ_TSAN_SUPPRESS_QT_POSTING ""
#endif

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return KEZ_TSAN_SUPPRESS_EXCEPTION_PTR_FREE KEZ_TSAN_SUPPRESS_QT_POSTING;
}
#endif

using namespace kez::amqp;
using kez::test::Detached;
using namespace std::chrono_literals;

namespace {

const std::string Uri = "amqp://guest:guest@127.0.0.1:" + std::to_string(KEZ_TEST_AMQP_PORT) + "/%2F";

// Declares a queue, publishes to it and gets the message back, noting the thread after each await.
Detached RoundTrip(Channel& aChannel, std::vector<std::thread::id>& aThreads,
                   std::function<void(std::string)> aDone) {
    try {
        const QueueInfo queue = co_await aChannel.async_declare_queue("", {.exclusive = true});
        aThreads.push_back(std::this_thread::get_id());
        Operation<void> confirmation = co_await aChannel.async_publish("", queue.name, "round trip");
        co_await confirmation;
        aThreads.push_back(std::this_thread::get_id());
        const std::optional<Delivery> got = co_await aChannel.async_get(queue.name, true);
        aThreads.push_back(std::this_thread::get_id());
        aDone(got ? std::string(got->message.text()) : "nothing");
    } catch (const std::exception& e) {
        aDone(std::string("failed: ") + e.what());
    }
}

TEST(Executors, AwaitingCodeResumesOnTheAsioContext) {
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::promise<std::thread::id> ioThread;
    std::thread runner([&] {
        ioThread.set_value(std::this_thread::get_id());
        io.run();
    });
    const std::thread::id expected = ioThread.get_future().get();
    {
        Connection connection(Uri, {.executor = asio_executor(io.get_executor())});
        Channel channel = connection.channel();
        channel.confirm_select();
        std::vector<std::thread::id> threads;
        std::promise<std::string> done;
        // Started on the io_context's thread, as an asio program would.
        asio::post(
            io, [&] { RoundTrip(channel, threads, [&](std::string aResult) { done.set_value(aResult); }); });
        auto result = done.get_future();
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(result.get(), "round trip");
        ASSERT_EQ(threads.size(), 3u);
        for (const auto& id : threads)
            EXPECT_EQ(id, expected);
    }
    work.reset();
    runner.join();
}

#ifdef KEZ_TEST_WITH_QT
TEST(Executors, AwaitingCodeResumesOnTheQtEventLoopsThread) {
    int argc = 1;
    char name[] = "kez_test_client_executors";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QObject context;
    // The Qt executor: each continuation queued to an object of the loop's thread.
    const Executor qt = [&context](std::function<void()> aWork) {
        QMetaObject::invokeMethod(&context, std::move(aWork), Qt::QueuedConnection);
    };
    Connection connection(Uri, {.executor = qt});
    Channel channel = connection.channel();
    channel.confirm_select();
    std::vector<std::thread::id> threads;
    std::string result;
    QTimer::singleShot(0, [&] {
        RoundTrip(channel, threads, [&](std::string aResult) {
            result = std::move(aResult);
            application.quit();
        });
    });
    QTimer::singleShot(10000, &application, &QCoreApplication::quit); // a deadline, not a wait
    application.exec();
    EXPECT_EQ(result, "round trip");
    ASSERT_EQ(threads.size(), 3u);
    for (const auto& id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}
#endif

} // namespace
