// Which received messages a filter over the received page shows: those whose routing key, any property, a
// header or the body holds a text, in any case.
#pragma once

#include "kezApp_ReceivedMessages.h"

#include <QString>

namespace kez {

// The parts a filter reads, in the order the page offers them.
enum TkezReceivedFilterField { rfRoutingKey, rfProperty, rfHeader, rfBody };

// True when aText is empty or the message's part holds it. A header filter "name=value" asks for a header of
// that name (any case) whose value, as the publish form writes it, holds the value; "name" alone for a
// header whose name holds it.
bool ReceivedMessageMatches(const TkezReceivedMessage& aMessage, TkezReceivedFilterField aField,
                            const QString& aText);

} // namespace kez
