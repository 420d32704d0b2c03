/*
 * Engines are made through a private subclass so make_shared can reach the protected constructor;
 * each engine takes the next number from one process-wide counter.
 */
#include "kezWebSocket_Protocol_AMQP_Message.h"

#include <atomic>

namespace kez {

namespace {

struct TSharedMessage : TkezWSAMQPMessage {};

} // namespace

std::shared_ptr<TkezWSAMQPMessage> TkezWSAMQPMessage::Create() { return std::make_shared<TSharedMessage>(); }

TkezWSAMQPMessage::TkezWSAMQPMessage()
    : FConnectionNumber([] {
          static std::atomic<uint64_t> last{0};
          // fetch_add hands each caller a distinct value even across threads, so relaxed order is
          // enough; adding 1 makes the first engine number 1.
          return last.fetch_add(1, std::memory_order_relaxed) + 1;
      }()) {}

} // namespace kez
