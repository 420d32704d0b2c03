// Writes of several threads through one writer at a time: gathered while a send is under way, whole, in each
// thread's order, a Hold's writes together, and a failed send of gathered octets reported where it can be.
#include "kezSocket_Errors.h"
#include "kezSocket_IOHandler.h"
#include "kezWebSocket_Classes_WriteCombiner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kez;
using namespace std::chrono_literals;

namespace {

TBytesView Octets(const std::string& aText) {
    return {reinterpret_cast<const uint8_t*>(aText.data()), aText.size()};
}

void Write(TkezWriteCombiner& aWriter, const std::string& aText) {
    const TBytesView view = Octets(aText);
    aWriter.Write(TBytesPieces(&view, 1));
}

// A socket stand-in: records each send whole, checks that sends never overlap, and can hold a send until
// the test lets it go or make it fail.
class TRecordingSocket {
public:
    TkezWriteCombiner::TSend Send() {
        return [this](TBytesPieces aPieces) {
            EXPECT_FALSE(FSending.exchange(true)) << "two sends at once";
            std::unique_lock lock(FLock);
            const bool fail = FFailNext > 0; // decided as the send starts
            if (fail) --FFailNext;
            FHeld += FHoldNext > 0 ? 1 : 0;
            if (FHoldNext > 0) {
                --FHoldNext;
                FChanged.notify_all();
                FChanged.wait(lock, [&] { return FLetGo; });
                FLetGo = false;
            }
            const TBytes joined = JoinPieces(aPieces);
            if (!fail) FSends.emplace_back(joined.begin(), joined.end());
            FSending = false;
            FChanged.notify_all();
            if (fail) throw EkezSocketError(104, "Connection reset by peer.");
        };
    }
    TkezWriteCombiner::TFailed Failed() {
        return [this](std::exception_ptr aFailure) {
            std::lock_guard guard(FLock);
            FFailures.push_back(std::move(aFailure));
            FChanged.notify_all();
        };
    }
    void HoldNextSend() {
        std::lock_guard guard(FLock);
        ++FHoldNext;
    }
    void FailNextSend() {
        std::lock_guard guard(FLock);
        ++FFailNext;
    }
    bool AwaitHeld(size_t aCount) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, 10s, [&] { return FHeld >= aCount && FHoldNext == 0; });
    }
    void LetGo() {
        std::lock_guard guard(FLock);
        FLetGo = true;
        FChanged.notify_all();
    }
    template <typename TDone>
    bool Await(TDone aDone) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, 10s, [&] { return aDone(FSends, FFailures); });
    }
    std::vector<std::string> Sends() {
        std::lock_guard guard(FLock);
        return FSends;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::atomic<bool> FSending{false};
    size_t FHoldNext = 0;
    size_t FHeld = 0;
    size_t FFailNext = 0;
    bool FLetGo = false;
    std::vector<std::string> FSends;
    std::vector<std::exception_ptr> FFailures;
};

size_t SentSize(const std::vector<std::string>& aSends) {
    size_t size = 0;
    for (const std::string& send : aSends)
        size += send.size();
    return size;
}

TEST(WriteCombiner, WritesThatFindASendUnderWayReturnAtOnceAndLeaveTogetherInTheNext) {
    TRecordingSocket socket;
    TkezWriteCombiner writer(socket.Send(), socket.Failed());
    socket.HoldNextSend();
    std::thread first([&] { Write(writer, "first;"); });
    ASSERT_TRUE(socket.AwaitHeld(1));
    // The send of "first;" is under way: these return without waiting for it, from any thread.
    Write(writer, "b;");
    std::thread([&] { Write(writer, "c;"); }).join();
    Write(writer, "d;");
    socket.LetGo();
    first.join();
    ASSERT_TRUE(socket.Await([](auto& aSends, auto&) { return SentSize(aSends) == 12; }));
    EXPECT_EQ(socket.Sends(), (std::vector<std::string>{"first;", "b;c;d;"}));
}

TEST(WriteCombiner, ManyThreadsWritesArriveWholeAndInEachThreadsOrder) {
    // Records of every size up to beyond what is copied for the writer: those wait for the role instead.
    constexpr int Threads = 4;
    constexpr int Records = 5000;
    TRecordingSocket socket;
    TkezWriteCombiner writer(socket.Send(), socket.Failed());
    std::atomic<size_t> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < Records; ++i) {
                const size_t size = i % 997 == 0 ? 40000 : static_cast<size_t>(i * 31 % 200);
                char head[64];
                std::snprintf(head, sizeof head, "<%d:%d:%zu:", t, i, size);
                std::string record(head);
                record.append(size, char('a' + t));
                record += '>';
                Write(writer, record);
                written += record.size();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(socket.Await([&](auto& aSends, auto&) { return SentSize(aSends) == written.load(); }));
    std::string wire;
    for (const std::string& send : socket.Sends())
        wire += send;
    std::vector<int> next(Threads, 0);
    for (size_t at = 0; at < wire.size();) {
        ASSERT_EQ(wire[at], '<') << "a record cut at " << at;
        int t = 0, i = 0;
        size_t size = 0;
        int taken = 0;
        ASSERT_EQ(std::sscanf(wire.c_str() + at, "<%d:%d:%zu:%n", &t, &i, &size, &taken), 3);
        ASSERT_TRUE(t >= 0 && t < Threads);
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << "thread " << t << " out of order";
        const size_t body = at + static_cast<size_t>(taken);
        ASSERT_EQ(wire.substr(body, size), std::string(size, char('a' + t)));
        ASSERT_EQ(wire[body + size], '>');
        at = body + size + 1;
    }
    EXPECT_EQ(next, std::vector<int>(Threads, Records));
}

TEST(WriteCombiner, AHoldsWritesGoOutTogetherAndOthersAfterThem) {
    TRecordingSocket socket;
    TkezWriteCombiner writer(socket.Send(), socket.Failed());
    writer.Hold();
    writer.Hold(); // nests
    Write(writer, "1;");
    std::thread([&] { Write(writer, "other;"); }).join(); // returns: its octets wait for the Hold to end
    Write(writer, "2;");
    writer.Release();
    Write(writer, "3;");
    writer.Release();
    ASSERT_TRUE(socket.Await([](auto& aSends, auto&) { return SentSize(aSends) == 12; }));
    EXPECT_EQ(socket.Sends(), (std::vector<std::string>{"1;", "2;", "3;", "other;"}));
}

TEST(WriteCombiner, AFailedSendIsTheWritersOwnOrReportedOnceAndRaisedByLaterWrites) {
    {
        // A direct send that fails raises to its writer.
        TRecordingSocket socket;
        TkezWriteCombiner writer(socket.Send(), socket.Failed());
        socket.FailNextSend();
        EXPECT_THROW(Write(writer, "mine"), EkezSocketError);
        EXPECT_THROW(Write(writer, "later"), EkezSocketError);
    }
    {
        // Gathered octets whose writers have returned: the failure goes to the reporting hook, once.
        TRecordingSocket socket;
        TkezWriteCombiner writer(socket.Send(), socket.Failed());
        socket.HoldNextSend();
        std::thread first([&] { EXPECT_NO_THROW(Write(writer, "first")); });
        ASSERT_TRUE(socket.AwaitHeld(1));
        Write(writer, "gathered");
        socket.FailNextSend();
        socket.LetGo();
        first.join();
        ASSERT_TRUE(socket.Await([](auto&, auto& aFailures) { return aFailures.size() == 1; }));
        EXPECT_THROW(Write(writer, "later"), EkezSocketError);
        EXPECT_EQ(socket.Sends(), std::vector<std::string>{"first"});
    }
    {
        // Closed: what waits is dropped, and writes raise.
        TRecordingSocket socket;
        TkezWriteCombiner writer(socket.Send(), socket.Failed());
        socket.HoldNextSend();
        std::thread first([&] { Write(writer, "first"); });
        ASSERT_TRUE(socket.AwaitHeld(1));
        Write(writer, "dropped");
        writer.Close();
        socket.LetGo();
        first.join();
        EXPECT_THROW(Write(writer, "later"), EkezClosedSocket);
        EXPECT_EQ(socket.Sends(), std::vector<std::string>{"first"});
    }
}

TEST(WriteCombiner, ASendFailureKeptByTheHandlerIsRaisedByItsReader) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    TkezIOHandlerSocket handler;
    handler.Open(ends[0], "pair", 0);
    handler.FailSends(std::make_exception_ptr(EkezSocketError(32, "Broken pipe.")));
    // The socket is shut down, so the peer sees the end, and the reader raises the send's failure.
    char octet = 0;
    EXPECT_EQ(::read(ends[1], &octet, 1), 0);
    try {
        handler.CheckForDataOnSource(1000);
        ADD_FAILURE() << "no failure raised";
    } catch (const EkezSocketError& e) {
        EXPECT_STREQ(e.what(), "Broken pipe.");
    }
    EXPECT_THROW(handler.CheckForDisconnect(true, false), EkezSocketError);
    handler.Close();
    ::close(ends[1]);
}

} // namespace
