// The Asio side of a dispatch queue, for the platform files that run sockets
// or timers on a queue. Portable code never includes this.
#pragma once

#include <asio.hpp>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace dispatch {

struct Executor {
  asio::io_context io;
  // Serial queues run everything through one strand, the global queue runs
  // plain on its pool.
  asio::strand<asio::io_context::executor_type> strand{io.get_executor()};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // The first timer or socket of an io_context opens its descriptors
  // (epoll, eventfd, timerfd), and Asio throws when none is free. Made here,
  // with the queue, that never happens later inside a job.
  asio::steady_timer descriptorsOpened{io};
  std::vector<std::thread> threads;
  bool serial = true;

  template <typename Handler>
  void post(Handler&& handler) {
    if (serial) {
      asio::post(strand, std::forward<Handler>(handler));
    } else {
      asio::post(io, std::forward<Handler>(handler));
    }
  }
};

}  // namespace dispatch
