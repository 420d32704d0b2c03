// What an AMQP connection runs over: a pipe of octets that opens, carries writes in order, and closes, and
// says so to whoever listens. The socket client is one pipe (TCP, TLS, proxies, its watchdog); a pipe in
// memory that a test's scripted broker drives is another, so that the component's connection, recovery and
// confirm buffer can be tested without a broker and on a clock the test steps.
#pragma once

#include "kezBase_Classes.h"
#include "kezBase_Scheduler.h"

#include <memory>

namespace kez {

/// Who listens to a pipe: the AMQP component's connection part.
class TkezAMQPPipeListener {
public:
    virtual ~TkezAMQPPipeListener() = default;
    /// A connection stands; aConnection names it until PipeClosed (any object the pipe keeps for it).
    virtual void PipeConnected(const std::shared_ptr<void>& aConnection) = 0;
    /// Octets came on the connection, on the pipe's reading thread, in order.
    virtual void PipeBytes(const std::shared_ptr<void>& aConnection, TBytesView aBytes) = 0;
    /// The connection is ending (the peer closed, a failure, or Close): said on the thread that saw it,
    /// before PipeClosed, so that nothing waits on a connection that is gone.
    virtual void PipeClosing(const std::shared_ptr<void>& aConnection) = 0;
    /// The connection is gone; aCode is the pipe's close code.
    virtual void PipeClosed(const std::shared_ptr<void>& aConnection, int aCode) = 0;
    /// A keep-alive period of the pipe passed: true when the listener sent a keep-alive of its own. A
    /// failure it raises drops the connection as lost.
    virtual bool PipeKeepAlive() = 0;
};

/// How a connection is ended: lost (the pipe comes back as its own policy says, a watchdog's) or for good.
enum TkezAMQPPipeEnd : uint8_t { pipeLost, pipeFinal };

/// A pipe (see the file's comment).
class TkezAMQPPipe {
public:
    virtual ~TkezAMQPPipe() = default;
    /// Set before the pipe opens; null detaches.
    virtual void SetListener(TkezAMQPPipeListener* aListener) = 0;
    /// Writes a block on the current connection; nothing without one. A failure ends the connection as lost.
    virtual void Write(TBytesView aBytes) = 0;
    /// Writes the pieces in order, as one block.
    virtual void Write(TBytesPieces aPieces) = 0;
    /// Ends aConnection, if it is the current one.
    virtual void End(const std::shared_ptr<void>& aConnection, TkezAMQPPipeEnd aHow) = 0;
    /// The keep-alive agreed on the current connection: its period in seconds (0: none); aOn false stops it.
    virtual void SetKeepAlive(int aSeconds, bool aOn) = 0;
    /// Where the connection's deadlines run, on the pipe's clock.
    virtual std::shared_ptr<TkezScheduler> Scheduler() = 0;
};

} // namespace kez
