// Resuming on an asio executor (standalone asio, Debian's libasio-dev): awaiting code and callbacks run on
// the program's io_context, strand or thread pool instead of the connection's dispatch thread.
//   asio::io_context io;
//   kez::amqp::Connection connection(uri, {.executor = kez::amqp::asio_executor(io.get_executor())});
#pragma once

#include "kezClient_Operation.h"

#include <asio/post.hpp>

#include <functional>
#include <utility>

namespace kez::amqp {

/// An Executor that posts each continuation to aExecutor (any asio executor: an io_context's, a strand).
template <typename AsioExecutor>
Executor asio_executor(AsioExecutor aExecutor) {
    return [aExecutor](std::function<void()> aWork) { asio::post(aExecutor, std::move(aWork)); };
}

} // namespace kez::amqp
