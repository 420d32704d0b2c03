// The arguments RabbitMQ reads from declares, binds and consumes that people reach for most, each with the
// type the broker expects and a value to start from.
#pragma once

#include "kezApp_FieldTableEditor.h"

#include <vector>

namespace kez {

const std::vector<TkezKnownField>& KnownExchangeArguments();
const std::vector<TkezKnownField>& KnownQueueArguments();
const std::vector<TkezKnownField>& KnownBindArguments();
const std::vector<TkezKnownField>& KnownConsumeArguments();

} // namespace kez
