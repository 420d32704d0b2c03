// A peer for a client's own ceiling, with no broker in the way: it completes the AMQP handshake, opens the
// channels it is asked for and answers their closes, and otherwise reads and throws away what it is sent,
// counting the publishes. Loopback only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kez::bench {

// Loopback AMQP peer: one acceptor thread starts a server thread per connection. Each server
// answers only the handshake and channel methods, and counts Basic.Publish frames into FPublished.
// Waiters on FRead are woken after each read that counted any publishes. FCpuNanoseconds adds up
// the CPU time of the server threads only.
class TSinkBroker {
public:
    // Binding port 0, from the zeroed address, lets the kernel choose a free port, which
    // getsockname reads back. FPort is set before the acceptor thread starts.
    TSinkBroker() {
        FListener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(FListener, 8) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("sink: cannot listen on 127.0.0.1");
        FPort = ntohs(address.sin_port);
        FAcceptor = std::thread([this] { Accept(); });
    }
    // The listener is shut down first, so a blocked accept fails and Accept returns. The acceptor
    // is joined before FSockets is read, so no socket can be added afterwards. Shutting down each
    // connection makes its blocked recv return 0, ending Serve. Descriptors are closed only after
    // every server has joined, so none is closed while a thread still reads it.
    ~TSinkBroker() {
        FStopping.store(true);
        ::shutdown(FListener, SHUT_RDWR);
        ::close(FListener);
        FAcceptor.join();
        {
            std::lock_guard guard(FLock);
            for (const int socket : FSockets)
                ::shutdown(socket, SHUT_RDWR);
        }
        for (std::thread& server : FServers)
            server.join();
        for (const int socket : FSockets)
            ::close(socket);
    }
    TSinkBroker(const TSinkBroker&) = delete;
    TSinkBroker& operator=(const TSinkBroker&) = delete;

    int Port() const { return FPort; }
    /// CPU seconds the sink's own threads have used, to take out of the process's.
    double CpuSeconds() const { return static_cast<double>(FCpuNanoseconds.load()) / 1e9; }
    /// Publishes read on every connection so far.
    uint64_t Published() const { return FPublished.load(std::memory_order_acquire); }
    /// Waits until at least aCount publishes have been read; false after aTimeout.
    bool WaitPublished(uint64_t aCount, std::chrono::seconds aTimeout) {
        std::unique_lock lock(FLock);
        // Serve adds to the counter before taking and releasing FLock and then notifying, so a
        // waiter that has just found the count too low cannot miss the wake-up.
        return FRead.wait_for(lock, aTimeout, [&] { return Published() >= aCount; });
    }

private:
    // A failed accept, which is what the closed listener gives, ends the thread. FLock keeps the
    // vectors consistent with the destructor's reads.
    void Accept() {
        while (!FStopping.load()) {
            const int socket = ::accept(FListener, nullptr, nullptr);
            if (socket < 0) return;
            std::lock_guard guard(FLock);
            FSockets.push_back(socket);
            FServers.emplace_back([this, socket] { Serve(socket); });
        }
    }

    static void PutShort(std::vector<uint8_t>& aTo, uint16_t aValue) {
        aTo.push_back(static_cast<uint8_t>(aValue >> 8));
        aTo.push_back(static_cast<uint8_t>(aValue));
    }
    static void PutLong(std::vector<uint8_t>& aTo, uint32_t aValue) {
        PutShort(aTo, static_cast<uint16_t>(aValue >> 16));
        PutShort(aTo, static_cast<uint16_t>(aValue));
    }
    static void PutShortString(std::vector<uint8_t>& aTo, const std::string& aText) {
        aTo.push_back(static_cast<uint8_t>(aText.size()));
        aTo.insert(aTo.end(), aText.begin(), aText.end());
    }
    static void PutLongString(std::vector<uint8_t>& aTo, const std::string& aText) {
        PutLong(aTo, static_cast<uint32_t>(aText.size()));
        aTo.insert(aTo.end(), aText.begin(), aText.end());
    }
    // A method frame: class, method, then aArguments.
    static void SendMethod(int aSocket, uint16_t aChannel, uint16_t aClass, uint16_t aMethod,
                           const std::vector<uint8_t>& aArguments = {}) {
        // Frame layout: type 1 (method), channel, payload size, class, method, arguments, end
        // octet 0xCE. The size counts class and method plus arguments, so a Close-Ok with no
        // arguments has size 4 and is 12 octets long.
        std::vector<uint8_t> frame{1};
        PutShort(frame, aChannel);
        PutLong(frame, static_cast<uint32_t>(4 + aArguments.size()));
        PutShort(frame, aClass);
        PutShort(frame, aMethod);
        frame.insert(frame.end(), aArguments.begin(), aArguments.end());
        frame.push_back(0xCE);
        // send may write only part of the frame, so the loop resumes from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, and any error
        // drops the rest of the frame silently.
        for (size_t sent = 0; sent < frame.size();) {
            const ssize_t n = ::send(aSocket, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    // Connection.Start: the capabilities a RabbitMQ node announces, so that clients use what they would.
    static std::vector<uint8_t> StartArguments() {
        // Each table entry is a short-string name, the type tag 't' (boolean) and the value 1.
        std::vector<uint8_t> capabilities;
        for (const char* name :
             {"publisher_confirms", "basic.nack", "consumer_cancel_notify", "connection.blocked",
              "exchange_exchange_bindings", "authentication_failure_close", "per_consumer_qos"}) {
            PutShortString(capabilities, name);
            capabilities.push_back('t');
            capabilities.push_back(1);
        }
        std::vector<uint8_t> properties;
        PutShortString(properties, "capabilities");
        properties.push_back('F');
        PutLong(properties, static_cast<uint32_t>(capabilities.size()));
        properties.insert(properties.end(), capabilities.begin(), capabilities.end());
        // The arguments are version octets 0 and 9, the server-properties table behind its 32-bit
        // length, then the mechanisms and locales as long strings.
        std::vector<uint8_t> arguments{0, 9};
        PutLong(arguments, static_cast<uint32_t>(properties.size()));
        arguments.insert(arguments.end(), properties.begin(), properties.end());
        PutLongString(arguments, "PLAIN AMQPLAIN");
        PutLongString(arguments, "en_US");
        return arguments;
    }

    static uint64_t ThreadCpuNanoseconds() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    }

    void Serve(int aSocket) {
        uint8_t protocol[8];
        // The 8-octet protocol header must arrive whole, but its content is not checked. A short
        // read or a closed peer ends the connection without a reply.
        if (::recv(aSocket, protocol, sizeof protocol, MSG_WAITALL) != sizeof protocol) return;
        SendMethod(aSocket, 0, 10, 10, StartArguments());
        // Woken once 32 KiB have come, or after a millisecond with what has: a wake-up per small publish
        // would make the sink, not the client, the limit.
        const int lowWater = 32 * 1024;
        const timeval wait{0, 1000};
        ::setsockopt(aSocket, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
        ::setsockopt(aSocket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // The buffer starts at 1 MiB and grows only when a single frame does not fit.
        std::vector<uint8_t> buffer(1 << 20);
        size_t filled = 0;
        uint64_t published = 0;
        uint64_t cpu = ThreadCpuNanoseconds();
        for (;;) {
            const ssize_t n = ::recv(aSocket, buffer.data() + filled, buffer.size() - filled, 0);
            // CPU time is charged on every return from recv, including the 1 ms timeouts, so idle
            // wake-ups are counted too.
            const uint64_t now = ThreadCpuNanoseconds();
            FCpuNanoseconds.fetch_add(now - cpu, std::memory_order_relaxed);
            cpu = now;
            // With SO_RCVTIMEO, a timeout with nothing read returns EAGAIN or EWOULDBLOCK. It is
            // retried; only 0 (peer closed) or another error ends the loop.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            if (n <= 0) break;
            filled += static_cast<size_t>(n);
            size_t at = 0;
            // Seven octets are enough to read the size. A whole frame is 7 header octets plus size
            // plus 1 end octet, so a frame with a 13-octet payload takes 21 octets. The end octet
            // is not checked.
            while (filled - at >= 7) {
                const uint8_t* frame = buffer.data() + at;
                const uint32_t size = (uint32_t{frame[3]} << 24) | (uint32_t{frame[4]} << 16) |
                                      (uint32_t{frame[5]} << 8) | frame[6];
                // When a frame is incomplete, its bytes stay where they are for the next recv. The
                // buffer is enlarged so the whole frame will fit.
                if (filled - at < size + 8) {
                    if (size + 8 > buffer.size()) buffer.resize(size + 8);
                    break;
                }
                const auto channel = static_cast<uint16_t>((frame[1] << 8) | frame[2]);
                // Only method frames that hold a class and method are answered. Header and body
                // frames are skipped by their size alone, so each publish is counted once, by its
                // method frame.
                if (frame[0] == 1 && size >= 4) {
                    const auto classId = static_cast<uint16_t>((frame[7] << 8) | frame[8]);
                    const auto method = static_cast<uint16_t>((frame[9] << 8) | frame[10]);
                    Answer(aSocket, channel, classId, method, frame + 11, size - 4, published);
                }
                at += size + 8;
            }
            // A trailing partial frame is moved to the front, so `filled` again counts bytes from
            // the start of the buffer.
            filled -= at;
            if (filled > 0 && at > 0)
                std::copy(buffer.begin() + static_cast<ptrdiff_t>(at),
                          buffer.begin() + static_cast<ptrdiff_t>(at + filled), buffer.begin());
            // Publishes are added to the shared counter once per read, not once per frame, which
            // keeps the atomic and the notify off the per-message path.
            if (published > 0) {
                FPublished.fetch_add(published, std::memory_order_release);
                published = 0;
                { std::lock_guard guard(FLock); }
                FRead.notify_all();
            }
        }
    }

    // The switch key packs the class into the high 16 bits and the method into the low 16 bits, so
    // Basic.Publish (60, 40) becomes 0x003C0028. Methods not listed get no reply.
    static void Answer(int aSocket, uint16_t aChannel, uint16_t aClass, uint16_t aMethod,
                       const uint8_t* aArguments, uint32_t aSize, uint64_t& aPublished) {
        const uint32_t key = (uint32_t{aClass} << 16) | aMethod;
        switch (key) {
        case (60u << 16) | 40: ++aPublished; break; // Basic.Publish
        case (10u << 16) | 11: {                    // Start-Ok: Tune
            std::vector<uint8_t> tune;
            // Tune arguments: channel-max 2047, frame-max 131072, heartbeat 0.
            PutShort(tune, 2047);
            PutLong(tune, 131072);
            PutShort(tune, 0);
            SendMethod(aSocket, 0, 10, 30, tune);
            break;
        }
        case (10u << 16) | 40: SendMethod(aSocket, 0, 10, 41, {0}); break;                 // Open: Open-Ok
        case (10u << 16) | 50: SendMethod(aSocket, 0, 10, 51); break;                      // Close: Close-Ok
        case (20u << 16) | 10: SendMethod(aSocket, aChannel, 20, 11, {0, 0, 0, 0}); break; // Channel.Open-Ok
        case (20u << 16) | 40: SendMethod(aSocket, aChannel, 20, 41); break;               // Channel.Close-Ok
        case (60u << 16) | 10: SendMethod(aSocket, aChannel, 60, 11); break;               // Qos-Ok
        case (85u << 16) | 10: // Confirm.Select-Ok
            // Bit 0 of Confirm.Select's only argument octet is no-wait; a reply is sent only when
            // that bit is clear or the octet is missing.
            if (aSize < 1 || (aArguments[0] & 1) == 0) SendMethod(aSocket, aChannel, 85, 11);
            break;
        default: break;
        }
    }

    // -1 until the constructor's socket call succeeds.
    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    std::atomic<uint64_t> FPublished{0};
    std::atomic<uint64_t> FCpuNanoseconds{0};
    // FLock guards FSockets and FServers, and pairs with FRead for WaitPublished.
    std::mutex FLock;
    std::condition_variable FRead;
    std::vector<int> FSockets;
    std::vector<std::thread> FServers;
    std::thread FAcceptor;
};

} // namespace kez::bench
