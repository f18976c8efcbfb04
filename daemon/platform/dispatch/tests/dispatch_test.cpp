/*
 * Runs the dispatch queues and timers on real threads and the real clock, and checks order, mutual
 * exclusion, deadlines and cancellation. Jobs and handlers report through counters or vectors
 * owned by the test, which waits with sync() or polls with a time limit, so a lost job fails an
 * expectation instead of hanging the poll. Most of these captures are by reference, so the work
 * must be over before the locals go; timers are therefore declared after what their handlers use,
 * and their destructor cancels first.
 */
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using dispatch::GlobalQueue;
using dispatch::SerialQueue;
using dispatch::SerialSection;
using dispatch::TimerSource;

namespace {

// Counts handler runs and remembers the most that ran at once.
struct TickProbe {
  // Counted after the work, so this is the number of finished runs, not of started ones.
  std::atomic<int> ticks{0};
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::chrono::milliseconds work{0};

  void tick() {
    const int now = ++running;
    int seen = mostAtOnce.load();
    // A failed exchange reloads seen, so the maximum never goes down: with now 2 and seen 1, if
    // another thread has just stored 3, seen becomes 3 and the loop ends.
    while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
    }
    if (work.count() > 0) std::this_thread::sleep_for(work);
    ++ticks;
    --running;
  }
};

}  // namespace

TEST(SerialQueue, RunsJobsOneAtATimeInSubmissionOrder) {
  SerialQueue queue("test.order");
  TickProbe probe;
  std::vector<int> order;
  for (int i = 0; i < 500; ++i) {
    // order needs no lock: the queue's single thread does the appending, and the test reads it
    // only after the sync below.
    queue.async([&, i] {
      probe.tick();
      order.push_back(i);
    });
  }
  // Posted behind the 500 jobs on the same strand, so its return means that they have all run.
  queue.sync([] {});
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(probe.mostAtOnce.load(), 1);
}

TEST(SerialQueue, SyncReturnsAfterTheJobAndRunsInlineOnItsOwnQueue) {
  SerialQueue queue("test.sync");
  bool ran = false;
  queue.sync([&] { ran = true; });
  EXPECT_TRUE(ran);

  bool inner = false;
  // isCurrent() compares the executor recorded for the running thread with the queue's own, so it
  // holds inside the job and not on the test's thread.
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    queue.sync([&] { inner = true; });  // would deadlock if it were queued
  });
  EXPECT_TRUE(inner);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, AJobThatThrowsEndsNeitherTheQueueNorTheProcess) {
  SerialQueue queue("test.throws");
  // Nobody waits for an async job, so the queue's thread catches the exception, writes a line to
  // stderr and goes back to running jobs.
  queue.async([] { throw std::runtime_error("no descriptor left"); });
  // sync() carries the exception across to the waiting caller and rethrows it there, so it never
  // reaches the queue's own catch.
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("in the caller"); }), std::runtime_error);
  bool ran = false;
  queue.sync([&] { ran = true; });
  EXPECT_TRUE(ran);

  // Shared with the jobs: the pool outlives the test.
  auto poolRan = std::make_shared<std::atomic<int>>(0);
  dispatch::globalQueue().async([] { throw std::runtime_error("on the pool"); });
  for (int i = 0; i < 8; ++i) dispatch::globalQueue().async([poolRan] { ++*poolRan; });
  // The global queue has no sync(), so completion is polled.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (*poolRan < 8 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(poolRan->load(), 8);
}

TEST(SerialQueue, PoolThreadsBlockedInSyncNeverStarveIt) {
  // Two pool threads, both soon blocked in sync(): the jobs can finish only because sendQueue has
  // a thread outside the pool.
  GlobalQueue pool(2);
  SerialQueue sendQueue("test.send");
  std::atomic<int> done{0};
  for (int i = 0; i < 16; ++i) {
    pool.async([&] {
      sendQueue.sync([] { std::this_thread::sleep_for(1ms); });
      // The last step of each job, so a count of 16 also means no pool job still needs sendQueue.
      ++done;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (done < 16 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done.load(), 16);
}

TEST(SerialSection, RunsEachJobOnItsCallersThreadOneAtATime) {
  SerialSection section("test.section");
  TickProbe probe;
  std::atomic<int> elsewhere{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const auto caller = std::this_thread::get_id();
        section.sync([&] {
          // Violations are counted rather than expected on the spot; the count must still be 0
          // after the 4 x 200 = 800 jobs.
          if (std::this_thread::get_id() != caller || !section.isCurrent()) ++elsewhere;
          probe.tick();
        });
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(probe.ticks.load(), 800);
  EXPECT_EQ(probe.mostAtOnce.load(), 1);
  EXPECT_EQ(elsewhere.load(), 0);
  EXPECT_FALSE(section.isCurrent());

  bool inner = false;
  // The inner Holder finds this thread already recorded as the holder, so it neither locks nor, on
  // leaving, unlocks; the exclusion stays with the outer one.
  section.sync([&] { section.sync([&] { inner = true; }); });  // would deadlock if it waited
  EXPECT_TRUE(inner);
}

TEST(TimerSource, HandlerIsToldEachTicksDeadline) {
  SerialQueue queue("test.deadline");
  std::mutex seenLock;
  std::vector<dispatch::TimePoint> deadlines;  // seenLock
  TimerSource timer(queue);
  // Taken before schedule() adds its zero delay to the clock, so the first deadline cannot be
  // earlier.
  const auto scheduledAt = std::chrono::steady_clock::now();
  timer.schedule(0ns, 7ms, 0ns);
  // The TimePoint parameter selects the TickJob overload of setHandler; a lambda without
  // parameters goes to the Job one.
  timer.setHandler([&](dispatch::TimePoint deadline) {
    std::lock_guard<std::mutex> guard(seenLock);
    deadlines.push_back(deadline);
  });
  timer.start();
  std::this_thread::sleep_for(200ms);
  timer.cancel();
  std::lock_guard<std::mutex> guard(seenLock);
  // About 28 periods fit into 200 ms; asking for 10 leaves room for a slow machine.
  ASSERT_GE(deadlines.size(), 10u);
  EXPECT_GE(deadlines[0], scheduledAt);
  // Ideal times, whenever the handler ran: whole periods apart (a stalled
  // machine may skip some).
  for (size_t i = 1; i < deadlines.size(); ++i) {
    const auto step = deadlines[i] - deadlines[i - 1];
    EXPECT_GT(step.count(), 0);
    EXPECT_EQ(step % 7ms, 0ns) << "tick " << i;
  }
}

TEST(TimerSource, PeriodicTimerKeepsItsRateWithoutDrift) {
  SerialQueue queue("test.rate");
  TickProbe probe;
  probe.work = 3ms;  // a timer that re-armed after its handler would lose 3 ms a tick
  std::mutex startsLock;
  std::vector<std::chrono::steady_clock::time_point> starts;  // startsLock
  TimerSource timer(queue);
  timer.schedule(0ns, 10ms, 1ms);
  timer.setHandler([&] {
    {
      std::lock_guard<std::mutex> guard(startsLock);
      // Recorded before the 3 ms of work, so the spacing is measured from start to start.
      starts.push_back(std::chrono::steady_clock::now());
    }
    probe.tick();
  });
  timer.start();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (probe.ticks.load() < 80 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  timer.cancel();
  // The median spacing: a busy machine may hold up a few ticks, which the
  // median ignores; a timer that re-armed from "now" would be at 13 ms.
  std::vector<double> spacing;
  {
    std::lock_guard<std::mutex> guard(startsLock);
    for (size_t i = 1; i < starts.size(); ++i) {
      spacing.push_back(
          std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
    }
  }
  // 80 finished ticks mean at least 80 starts, hence 79 gaps.
  ASSERT_GE(spacing.size(), 79u);
  std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
  // The tolerance accepts 8.5 to 11.5 ms, which keeps the 13 ms of a drifting timer out.
  EXPECT_NEAR(spacing[spacing.size() / 2], 10.0, 1.5);
}

// A first deadline given as a moment is the deadline the handler is told,
// and the later ones whole periods after it; one already past fires at once,
// still told the moment it was given (so a tick placed by its deadline keeps
// its place), and the missed periods after it are skipped.
TEST(TimerSource, FirstDeadlineAtAMomentPastOrAhead) {
  // With -30 ms the first tick runs at once. The next deadline, first + 7, is then about 23 ms
  // behind, so three more whole periods are added and the second tick is told first + 28, if the
  // handler is prompt. With +40 ms nothing is skipped and it is normally first + 7.
  for (const auto offset : {-30ms, 40ms}) {
    SCOPED_TRACE(offset.count());
    SerialQueue queue("test.at");
    std::mutex deadlinesLock;
    std::vector<dispatch::TimePoint> deadlines;  // deadlinesLock
    TimerSource timer(queue);
    const dispatch::TimePoint first = std::chrono::steady_clock::now() + offset;
    timer.scheduleAt(first, 7ms, 1ms);
    timer.setHandler([&](dispatch::TimePoint deadline) {
      std::lock_guard<std::mutex> guard(deadlinesLock);
      deadlines.push_back(deadline);
    });
    timer.start();
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(deadlinesLock);
        // The lock is held only for this check and released before the sleep, so the handler can
        // append in between.
        if (deadlines.size() >= 2 || std::chrono::steady_clock::now() > until) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    timer.cancel();
    std::lock_guard<std::mutex> guard(deadlinesLock);
    ASSERT_GE(deadlines.size(), 2u);
    EXPECT_EQ(deadlines[0], first);
    EXPECT_GT(deadlines[1], first);
    EXPECT_EQ((deadlines[1] - first) % 7ms, 0ns);
  }
}

TEST(TimerSource, FirstDeadlineAndOneShot) {
  SerialQueue queue("test.oneshot");
  TickProbe probe;
  TimerSource timer(queue);
  // A period of zero makes the timer return after its handler without arming again.
  timer.schedule(150ms, 0ns, 0ns);
  timer.setHandler([&] { probe.tick(); });
  timer.start();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(probe.ticks.load(), 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (probe.ticks.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);  // room for a stray second tick
  EXPECT_EQ(probe.ticks.load(), 1);
}

TEST(TimerSource, NoHandlerStartsAfterCancelReturns) {
  // The 0 ms case mostly cancels between ticks. With 15 ms of work and a 2 ms period a tick is
  // nearly always under way, so cancel() has to wait for the handler's lock.
  for (auto work : {0ms, 15ms}) {
    SerialQueue queue("test.cancel");
    TickProbe probe;
    probe.work = work;
    TimerSource timer(queue);
    timer.schedule(0ns, 2ms, 0ns);
    timer.setHandler([&] { probe.tick(); });
    timer.start();
    std::this_thread::sleep_for(50ms);
    timer.cancel();
    // Read only after cancel() has returned; from here on the count must stand still.
    const int atCancel = probe.ticks.load();
    EXPECT_EQ(probe.running.load(), 0) << "cancel returned while a tick was still running";
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(probe.ticks.load(), atCancel);
  }
}

TEST(TimerSource, CancelFromInsideItsHandler) {
  SerialQueue queue("test.selfcancel");
  std::atomic<int> ticks{0};
  TimerSource timer(queue);
  timer.schedule(0ns, 2ms, 0ns);
  timer.setHandler([&] {
    // The handler runs with the timer's lock held, and cancel() takes it again on the same thread,
    // which works because the lock is recursive. Once the handler returns, the timer sees the
    // cancellation and does not arm a fourth tick.
    if (++ticks == 3) timer.cancel();
  });
  timer.start();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ticks.load() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);  // room for a tick after the cancel
  EXPECT_EQ(ticks.load(), 3);
}

TEST(TimerSource, OnTheGlobalQueueAHandlerNeverOverlapsItself) {
  TickProbe probe;
  probe.work = 12ms;  // longer than the period
  // The pool has several threads and no strand here. Runs stay apart because the timer arms the
  // next tick only after the handler has returned: after 12 ms the deadline at 5 is 7 ms behind,
  // moves on to 10 and fires at once.
  TimerSource timer(dispatch::globalQueue());
  timer.schedule(0ns, 5ms, 0ns);
  timer.setHandler([&] { probe.tick(); });
  timer.start();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (probe.ticks.load() <= 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  // The pool outlives this test, so cancel() must wait out a running tick before probe goes away.
  timer.cancel();
  EXPECT_GT(probe.ticks.load(), 10);
  EXPECT_EQ(probe.mostAtOnce.load(), 1);
}
