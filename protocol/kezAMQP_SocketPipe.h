// The pipe over the socket client an AMQP component rides on: its connection objects are the pipe's
// connections, its writes, heartbeat and scheduler the pipe's, and a lost connection is left to its watchdog.
// The component hands the client's connect, data and disconnect hooks to the pipe's listener.
#pragma once

#include "kezAMQP_Pipe.h"
#include "kezWebSocket_Protocol_Base.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace kez {

/// The socket client as a pipe (see the file's comment).
class TkezAMQPSocketPipe final : public TkezAMQPPipe {
public:
    /// aComponent: the protocol component registered with the client; it outlives the pipe.
    explicit TkezAMQPSocketPipe(TkezWSProtocol_Client& aComponent) : FComponent(aComponent) {}

    void SetListener(TkezAMQPPipeListener* aListener) override {
        FListener.store(aListener, std::memory_order_release);
    }
    TkezAMQPPipeListener* Listener() const noexcept { return FListener.load(std::memory_order_acquire); }
    void Write(TBytesView aBytes) override;
    void Write(TBytesPieces aPieces) override;
    /// Lost: the socket goes as after a failure, and the client's watchdog (when on) reconnects. Final: the
    /// client is deactivated, unless another thread has taken the connection down already.
    void End(const std::shared_ptr<void>& aConnection, TkezAMQPPipeEnd aHow) override;
    /// The client's heartbeat follows the agreed interval, without a time-out of its own.
    void SetKeepAlive(int aSeconds, bool aOn) override;
    /// The client's; one of the pipe's own while the component has no client.
    std::shared_ptr<TkezScheduler> Scheduler() override;

private:
    TkezWSProtocol_Client& FComponent;
    std::atomic<TkezAMQPPipeListener*> FListener{nullptr};
    std::mutex FLock;
    std::shared_ptr<TkezScheduler> FOwnScheduler;
};

} // namespace kez
