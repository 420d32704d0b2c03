// Sets a socket client and its AMQP component from AMQP URIs, one per broker address.
#pragma once

#include "kezAMQP_Uri.h"
#include "kezWebSocket_Client.h"
#include "kezWebSocket_Protocol_AMQP_Client.h"

#include <string>
#include <vector>

namespace kez {

/// Every URI's host and port becomes one of the client's Addresses, in the order given, and the first one
/// also its Host and Port; the first URI's credentials (Authentication, enabled), virtual host, heartbeat,
/// frame and channel maximum, connection name, connect time-out and TLS settings apply to every address, and
/// a part it leaves out keeps the setting in place. Raises EkezAMQPUriError, changing nothing, for an invalid
/// URI, for none at all, and for a list that mixes amqp with amqps or IPv4 with IPv6 literals.
void ApplyAMQPUris(const std::vector<std::string>& aUris, TkezWSClient& aClient,
                   TkezWSProtocol_AMQP_Client_Base& aComponent);

} // namespace kez
