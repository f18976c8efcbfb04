// Queues and timers: labelled serial queues (first in, first out, one job at a
// time), the global default-priority queue (a small pool) and timer sources
// bound to a queue. Built on standalone Asio; callers see only this header.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dispatch {

using Job = std::function<void()>;
using Duration = std::chrono::nanoseconds;

struct Executor;  // the Asio side of a queue (dispatch_asio.h)

// A serial queue runs on a thread of its own, so a caller blocked in sync()
// on any other thread (a pool thread included) can never starve it.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Job job);
  // Runs the job on the queue and returns when it has run. Called from the
  // queue's own thread, it runs the job at once instead of deadlocking.
  void sync(Job job);
  bool isCurrent() const;
  const std::string& label() const { return label_; }
  const std::shared_ptr<Executor>& executor() const { return executor_; }

 private:
  std::string label_;
  std::shared_ptr<Executor> executor_;
};

// The global default-priority queue: concurrent, a few threads.
class GlobalQueue {
 public:
  explicit GlobalQueue(int threads);
  ~GlobalQueue();
  GlobalQueue(const GlobalQueue&) = delete;
  GlobalQueue& operator=(const GlobalQueue&) = delete;

  void async(Job job);
  const std::shared_ptr<Executor>& executor() const { return executor_; }

 private:
  std::shared_ptr<Executor> executor_;
};

GlobalQueue& globalQueue();

// A timer source: first deadline, fixed period (zero: fires once), leeway.
// A periodic timer re-arms at previous deadline + period, so it never
// drifts; when it falls more than a period behind it skips the missed ticks
// instead of firing a burst. The handler never runs twice at once. After
// cancel() returns, the handler never starts again (a tick already running
// may finish; cancel() called from inside the handler is allowed).
class TimerSource {
 public:
  explicit TimerSource(SerialQueue& queue);
  explicit TimerSource(GlobalQueue& queue);
  ~TimerSource();  // cancels
  TimerSource(const TimerSource&) = delete;
  TimerSource& operator=(const TimerSource&) = delete;

  void schedule(Duration firstDelay, Duration period, Duration leeway);
  void setHandler(Job handler);
  void start();
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dispatch
