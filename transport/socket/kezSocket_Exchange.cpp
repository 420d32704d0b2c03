/*
 * Blocking send and receive on a non-blocking socket: each call tries the operation with
 * MSG_DONTWAIT and, when the socket would block, waits in poll through WaitForSocket, bounded by
 * the read time-out and an abort flag. Each system call first asks TkezSocketFaults::Fail, which
 * when true makes the call fail with the given errno. Failures become EkezSocketError, a peer's
 * close EkezConnClosedGracefully, a time-out EkezReadTimeout.
 */
#include "kezSocket_Exchange.h"
#include "kezSocket_Faults.h"

#include "kezSocket_Errors.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace kez {

// Polls in steps of at most 100 ms, so the abort flag is looked at that often; aTimeoutMs 0 or
// less waits without limit. With 250 ms: 100, 100, 50, then the time-out.
void WaitForSocket(int aSocket, short aEvents, int aTimeoutMs, const std::atomic<bool>* aAbort,
                   void (*aOnTimeout)()) {
    using Clock = std::chrono::steady_clock;
    const bool limited = aTimeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? aTimeoutMs : 0);
    pollfd waiter{aSocket, aEvents, 0};
    for (;;) {
        // An abort is reported as a connect time-out.
        if (aAbort && aAbort->load()) throw EkezSocketLayerError(SConnectTimeout);
        int step = 100;
        if (limited) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                aOnTimeout();
                throw EkezSocketLayerError(
                    SConnectTimeout); // aOnTimeout raises; this only keeps the loop finite
            }
            step = static_cast<int>(std::min<int64_t>(left, step));
        }
        // A step that elapses (0) or a signal loops; any readiness returns, also an error or
        // hang-up, which the next send or recv then reports.
        const int ready = TkezSocketFaults::Fail(ENOMEM) ? -1 : ::poll(&waiter, 1, step);
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) RaiseLastSocketError();
    }
}

void TkezSocketExchange::Wait(bool aWrite) const {
    WaitForSocket(FSocket, aWrite ? POLLOUT : POLLIN, FReadTimeoutMs, FAbort,
                  [] { throw EkezReadTimeout(SReadTimeout); });
}

// Partial sends advance the view until every octet has gone; MSG_NOSIGNAL turns a closed peer into
// an error instead of SIGPIPE.
void TkezSocketExchange::Send(TBytesView aBytes) const {
    while (!aBytes.empty()) {
        const ssize_t n = TkezSocketFaults::Fail(ECONNRESET)
                              ? -1
                              : ::send(FSocket, aBytes.data(), aBytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) RaiseLastSocketError();
            Wait(true);
            continue;
        }
        aBytes = aBytes.subspan(static_cast<size_t>(n));
    }
}

void TkezSocketExchange::Send(const std::string& aText) const {
    Send(TBytesView(reinterpret_cast<const uint8_t*>(aText.data()), aText.size()));
}

size_t TkezSocketExchange::ReceiveSome(uint8_t* aBuffer, size_t aSize) const {
    for (;;) {
        const ssize_t n =
            TkezSocketFaults::Fail(ECONNRESET) ? -1 : ::recv(FSocket, aBuffer, aSize, MSG_DONTWAIT);
        if (n > 0) return static_cast<size_t>(n);
        // recv returning 0 means the peer closed its side.
        if (n == 0) throw EkezConnClosedGracefully(SConnectionClosedGracefully);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) RaiseLastSocketError();
        Wait(false);
    }
}

void TkezSocketExchange::ReceiveExact(uint8_t* aBuffer, size_t aSize) const {
    while (aSize > 0) {
        const size_t n = ReceiveSome(aBuffer, aSize);
        aBuffer += n;
        aSize -= n;
    }
}

std::string TkezSocketExchange::ReceiveLine(size_t aLimit) const {
    // Octet by octet: what follows the line (a tunnel's first data) must stay in the socket.
    std::string line;
    for (;;) {
        uint8_t octet = 0;
        ReceiveExact(&octet, 1);
        if (octet == '\n') break;
        // A '\r' counts toward aLimit before it is stripped: with aLimit 2, "ab\r\n" throws at the
        // '\r'.
        if (line.size() >= aLimit)
            throw EkezProxyError("The proxy sent a line longer than " + std::to_string(aLimit) + " octets.");
        line.push_back(static_cast<char>(octet));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace kez
