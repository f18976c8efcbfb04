#include "platform/dispatch/dispatch.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "platform/dispatch/dispatch_asio.h"
#include "platform/os/process.h"

namespace dispatch {
namespace {

thread_local const Executor* currentExecutor = nullptr;

// A job that throws (a descriptor or memory that could not be had) loses
// its own work only: the queue writes one line and runs on.
void runJobs(Executor& executor, const std::string& name) {
  for (;;) {
    try {
      executor.io.run();
      return;
    } catch (const std::exception& error) {
      writeStderr("[zembrad-serial] ⚠️ " + name + " 的任务失败：" + error.what() + "\n");
    } catch (...) {
      writeStderr("[zembrad-serial] ⚠️ " + name + " 的任务失败\n");
    }
  }
}

void runThreads(const std::shared_ptr<Executor>& executor, int count, const std::string& name) {
  for (int i = 0; i < count; ++i) {
    executor->threads.emplace_back([raw = executor.get(), name] {
      currentExecutor = raw;
      runJobs(*raw, name);
    });
    // Thread names show the queue label in debuggers (at most 15 characters).
    pthread_setname_np(executor->threads.back().native_handle(), name.substr(0, 15).c_str());
  }
}

// Lets the threads finish what is queued (cancelled timers complete and let
// their state go) and end. Only queues that own no live socket or armed
// timer are ever destroyed; the daemon's own queues live for the process.
void stopThreads(Executor& executor) {
  executor.work.reset();
  for (auto& thread : executor.threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // a queue destroyed from its own job: the thread ends after it
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), executor_(std::make_shared<Executor>()) {
  runThreads(executor_, 1, label_);
}

SerialQueue::~SerialQueue() { stopThreads(*executor_); }

void SerialQueue::async(Job job) { executor_->post(std::move(job)); }

bool SerialQueue::isCurrent() const { return currentExecutor == executor_.get(); }

void SerialQueue::sync(Job job) {
  if (isCurrent()) {
    job();
    return;
  }
  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool done = false;
  std::exception_ptr failure;  // a job that throws throws in the caller, as a call would
  executor_->post([&] {
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(doneLock);
    done = true;
    doneSignal.notify_one();
  });
  std::unique_lock<std::mutex> guard(doneLock);
  doneSignal.wait(guard, [&] { return done; });
  guard.unlock();
  if (failure) std::rethrow_exception(failure);
}

// A mutex with priority inheritance: POSIX has it, std::mutex does not.
struct SerialSection::Exclusion {
  pthread_mutex_t mutex;
  std::atomic<const void*> holderThread{nullptr};

  Exclusion() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~Exclusion() { pthread_mutex_destroy(&mutex); }
};

namespace {
// Any address that differs between threads names the thread.
const void* thisThread() {
  thread_local const char marker = 0;
  return &marker;
}
}  // namespace

SerialSection::SerialSection(std::string label)
    : label_(std::move(label)), exclusion_(std::make_unique<Exclusion>()) {}

SerialSection::~SerialSection() = default;

bool SerialSection::isCurrent() const {
  return exclusion_->holderThread.load(std::memory_order_relaxed) == thisThread();
}

SerialSection::Holder::Holder(SerialSection& section)
    : section_(&section), entered_(!section.isCurrent()) {
  if (!entered_) return;
  pthread_mutex_lock(&section_->exclusion_->mutex);
  section_->exclusion_->holderThread.store(thisThread(), std::memory_order_relaxed);
}

SerialSection::Holder::~Holder() {
  if (!entered_) return;
  section_->exclusion_->holderThread.store(nullptr, std::memory_order_relaxed);
  pthread_mutex_unlock(&section_->exclusion_->mutex);
}

GlobalQueue::GlobalQueue(int threads) : executor_(std::make_shared<Executor>()) {
  executor_->serial = false;
  runThreads(executor_, threads, "global-queue");
}

GlobalQueue::~GlobalQueue() { stopThreads(*executor_); }

void GlobalQueue::async(Job job) { executor_->post(std::move(job)); }

GlobalQueue& globalQueue() {
  // Lives for the whole process, like the platform's own global queue.
  static GlobalQueue* queue = new GlobalQueue(4);
  return *queue;
}

// ---------------------------------------------------------------------------

struct TimerSource::State : std::enable_shared_from_this<TimerSource::State> {
  using Clock = std::chrono::steady_clock;

  State(std::shared_ptr<Executor> owner, bool serial)
      : executor(std::move(owner)),
        timer(serial ? asio::steady_timer(executor->strand) : asio::steady_timer(executor->io)) {}

  std::shared_ptr<Executor> executor;  // keeps the io_context alive for the timer
  asio::steady_timer timer;
  // Held while the handler runs, so cancel() waits for a tick under way and
  // no tick can start after cancel() has returned.
  std::recursive_mutex handlerLock;
  TickJob handler;
  Clock::time_point deadline;
  Duration period{0};
  bool started = false;
  bool cancelled = false;
  // Set before cancel() takes handlerLock, so ticks that keep firing cannot
  // starve it of the lock.
  std::atomic<bool> cancelRequested{false};

  // Both run with handlerLock held: every operation on the timer is serialised.
  void arm() {
    timer.expires_at(deadline);
    timer.async_wait([self = shared_from_this()](const asio::error_code& error) {
      if (!error) self->fire();
    });
  }

  void fire() {
    if (cancelRequested.load()) return;
    std::lock_guard<std::recursive_mutex> guard(handlerLock);
    if (cancelled) return;
    if (handler) handler(deadline);
    if (cancelled || period <= Duration::zero()) return;
    deadline += period;
    const auto now = Clock::now();
    if (now - deadline > period) {
      // Far behind (the machine stalled): keep the phase, skip the missed ticks.
      deadline += ((now - deadline) / period) * period;
    }
    arm();
  }
};

TimerSource::TimerSource(SerialQueue& queue)
    : state_(std::make_shared<State>(queue.executor(), true)) {}

TimerSource::TimerSource(GlobalQueue& queue)
    : state_(std::make_shared<State>(queue.executor(), false)) {}

TimerSource::~TimerSource() { cancel(); }

void TimerSource::schedule(Duration firstDelay, Duration period, Duration leeway) {
  scheduleAt(State::Clock::now() + firstDelay, period, leeway);
}

void TimerSource::scheduleAt(TimePoint firstDeadline, Duration period, Duration /*leeway*/) {
  // Asio has no leeway: the timer aims at the deadline itself.
  std::lock_guard<std::recursive_mutex> guard(state_->handlerLock);
  state_->deadline = firstDeadline;
  state_->period = period;
}

void TimerSource::setHandler(Job handler) {
  setHandler([job = std::move(handler)](TimePoint) { job(); });
}

void TimerSource::setHandler(TickJob handler) {
  std::lock_guard<std::recursive_mutex> guard(state_->handlerLock);
  state_->handler = std::move(handler);
}

void TimerSource::start() {
  std::lock_guard<std::recursive_mutex> guard(state_->handlerLock);
  if (state_->started || state_->cancelled) return;
  state_->started = true;
  state_->arm();
}

void TimerSource::cancel() {
  state_->cancelRequested = true;
  std::lock_guard<std::recursive_mutex> guard(state_->handlerLock);
  if (state_->cancelled) return;
  state_->cancelled = true;
  state_->timer.cancel();
}

}  // namespace dispatch
