// The engine of one AMQP connection, as the component makes it.
#pragma once

#include "kezAMQP_Client.h"

#include <cstdint>
#include <memory>

namespace kez {

/// The engine of one connection.
class TkezWSAMQPMessage : public TkezAMQP_Client {
public:
    /// A new engine, shared-owned as every engine must be, with the next connection number.
    static std::shared_ptr<TkezWSAMQPMessage> Create();
    /// Which of the process's engines (one a connection) this is: numbers count up from 1 and never repeat.
    uint64_t ConnectionNumber() const noexcept { return FConnectionNumber; }

protected:
    TkezWSAMQPMessage();

private:
    const uint64_t FConnectionNumber;
};

} // namespace kez
