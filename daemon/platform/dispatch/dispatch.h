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
using TimePoint = std::chrono::steady_clock::time_point;
// A timer's handler that is told the deadline of the tick it runs for.
using TickJob = std::function<void(TimePoint deadline)>;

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

// A serial queue onto which nothing is ever queued asynchronously needs no
// thread: sync() runs the job on the caller's own thread while it holds the
// queue's exclusion, so jobs still run one at a time, in the order callers
// reach it, and the caller returns once its job has run, without a hand-over
// to another thread and back. The caller keeps its own scheduling priority;
// the exclusion passes a waiting real-time caller's priority on to the
// holder, so a tick never waits behind a preempted ordinary thread.
class SerialSection {
 public:
  explicit SerialSection(std::string label);
  ~SerialSection();
  SerialSection(const SerialSection&) = delete;
  SerialSection& operator=(const SerialSection&) = delete;

  // Called from inside one of its own jobs, it runs the job at once.
  template <typename Function>
  void sync(Function&& job) {
    Holder holder(*this);
    job();
  }
  bool isCurrent() const;
  const std::string& label() const { return label_; }

 private:
  struct Exclusion;
  // Takes the exclusion unless this thread holds it already.
  class Holder {
   public:
    explicit Holder(SerialSection& section);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

   private:
    SerialSection* section_;
    bool entered_;
  };

  std::string label_;
  std::unique_ptr<Exclusion> exclusion_;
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
  // The same with the first deadline given as a moment; one already past
  // fires at once, carrying that moment as its deadline.
  void scheduleAt(TimePoint firstDeadline, Duration period, Duration leeway);
  void setHandler(Job handler);
  void setHandler(TickJob handler);
  void start();
  void cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dispatch
