// Everything a program needs to speak AMQP 0-9-1 with this library: the socket client that carries the
// connection (TLS, proxies, heartbeat, reconnect), the AMQP component that speaks over it, and the broker
// URIs that configure both.
//
//     #include <kez_amqp.h>
//     kez::TkezWebSocketClient client;   // the connection
//     client.Specifications().SetRFC6455(false);  // AMQP's own framing straight on TCP, no WebSocket
//     client.SetNotifyEvents(kez::neNoSync);      // events on the library's threads (no GUI loop here)
//     kez::TkezWSPClient_AMQP amqp;      // AMQP over it
//     kez::ApplyAMQPUris({"amqp://guest:guest@127.0.0.1:5672/"}, client, amqp);
//     amqp.SetClient(&client);
//     client.SetActive(true);            // connects; amqp.OnAMQPConnect fires once the broker accepts us
#pragma once

#include "kezWebSocket_Client.h"
#include "kezWebSocket_Protocol_AMQP_Client.h"
#include "kezWebSocket_Protocol_AMQP_Uris.h"
