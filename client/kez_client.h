// The library's C++ interface: connections and channels as objects, typed tables, blocking and awaitable
// operations, publishes that report their outcome, consumers three ways, metrics and trace context.
//
//     #include <kez_client.h>
//     kez::amqp::Connection connection("amqp://guest:guest@127.0.0.1:5672/%2F");
//     kez::amqp::Channel channel = connection.channel();
//     const auto queue = channel.declare_queue("", {.exclusive = true});
//     channel.publish("", queue.name, "hello");
//     auto delivery = channel.get(queue.name);
#pragma once

#include "kezClient_Arguments.h"
#include "kezClient_Channel.h"
#include "kezClient_Connection.h"
#include "kezClient_Delivery.h"
#include "kezClient_Error.h"
#include "kezClient_Message.h"
#include "kezClient_Metrics.h"
#include "kezClient_Operation.h"
#include "kezClient_Table.h"
