// What the broker's reply codes mean, for the line the log adds after a close or a refusal.
#pragma once

#include <cstdint>
#include <string>

namespace kez {

// "404 NOT_FOUND: <what it means>. Usual causes: <...>"; an unknown code says it is not an AMQP reply code.
std::string ExplainReplyCode(uint16_t aCode);

} // namespace kez
