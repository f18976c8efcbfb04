// The internal clock at 240 BPM on the recording MIDI system: how late each
// Timing Clock reaches the MIDI system against its ideal time, beside a
// plain sleep_until loop at the same period, once idle and once with the
// other core busy. Usage: clock_bench [seconds per run, default 20]
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "interpreter/handle_line.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "tests/support/midi_recording.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t bpm = 240;
// 24 ticks to the beat: at 240 BPM that is 60 / 5760 s, about 10,416,667 ns.
const double periodNs = 60.0 / (24.0 * bpm) * 1e9;

struct Figures {
  size_t ticks = 0;
  size_t missed = 0;
  double p50Us = 0, p99Us = 0, maxUs = 0;
  double driftUs = 0;  // median lateness of the last 100 ticks minus that of the first 100
};

// Folds each tick onto a grid of periods that begins at `start`: its lateness is the time since
// the last grid point at or before it, so it stays between zero and one period. A tick 25 ms after
// `start` has index 2 and counts as about 4,167 us late; one that comes a whole period late counts
// against the next grid point.
Figures figuresOf(Clock::time_point start, const std::vector<Clock::time_point>& ticks,
                  double seconds) {
  Figures f;
  f.ticks = ticks.size();
  std::vector<double> lateness;
  for (const auto at : ticks) {
    const double sinceStart = std::chrono::duration<double, std::nano>(at - start).count();
    const double index = std::floor(sinceStart / periodNs);
    lateness.push_back((sinceStart - index * periodNs) / 1000.0);
  }
  // A 20 s run expects about 1920 ticks. The comparison comes first because the counts are
  // unsigned, and a surplus of ticks would wrap round.
  const auto expected = static_cast<size_t>(seconds * 1e9 / periodNs);
  f.missed = expected > ticks.size() ? expected - ticks.size() : 0;
  if (lateness.empty()) return f;
  // Takes its part by value, since nth_element reorders it and `lateness` must keep its arrival
  // order here.
  const auto median = [](std::vector<double> part) {
    std::nth_element(part.begin(), part.begin() + part.size() / 2, part.end());
    return part[part.size() / 2];
  };
  // Below 200 ticks the two ends overlap; at 100 or fewer both are the whole run and the drift is
  // zero.
  const size_t edge = std::min<size_t>(100, lateness.size());
  f.driftUs = median({lateness.end() - edge, lateness.end()}) -
              median({lateness.begin(), lateness.begin() + edge});
  // Sorting loses the arrival order, so it has to follow the drift figure.
  std::sort(lateness.begin(), lateness.end());
  f.p50Us = lateness[lateness.size() / 2];
  f.p99Us = lateness[lateness.size() * 99 / 100];
  f.maxUs = lateness.back();
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf(
      "  %-28s ticks %5zu  missed %3zu  lateness p50 %7.1f us  p99 %7.1f us  max %8.1f us  drift "
      "%+7.1f us\n",
      name, f.ticks, f.missed, f.p50Us, f.p99Us, f.maxUs, f.driftUs);
}

// Every message recorded between the clear and the read counts as a tick, whatever its bytes.
Figures runClock(RecordingMidiSystem& midi, double seconds) {
  midi.clear();
  midiClock.clockBpm = bpm;
  Clock::time_point start;
  {
    std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
    // Taken right before the clock starts, as this instant is the zero of the lateness grid.
    start = Clock::now();
    startClock();
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  {
    std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
    stopClock();
  }
  std::vector<Clock::time_point> ticks;
  for (const auto& entry : midi.received()) ticks.push_back(entry.at);
  return figuresOf(start, ticks, seconds);
}

Figures runSleepUntil(double seconds) {
  std::vector<Clock::time_point> ticks;
  // Room for the whole run plus a margin, so that no reallocation falls between two ticks.
  ticks.reserve(static_cast<size_t>(seconds * 1e9 / periodNs) + 16);
  Clock::time_point start;
  std::thread loop([&] {
    start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (int64_t k = 0;; ++k) {
      // Each deadline is worked out from `start`, not from the last wake-up, so one late wake-up
      // does not push back those after it.
      const auto deadline = start + std::chrono::nanoseconds(static_cast<int64_t>(k * periodNs));
      if (deadline >= end) break;
      std::this_thread::sleep_until(deadline);
      ticks.push_back(Clock::now());
    }
  });
  loop.join();
  // `start` and `ticks` are written by the loop's thread and are read only after the join.
  return figuresOf(start, ticks, seconds);
}

// A thread that keeps one core busy at ordinary priority.
class BusyCore {
 public:
  BusyCore()
      : thread_([this] {
          uint64_t spin = 0;
          while (!stop_.load(std::memory_order_relaxed)) spin = spin * 3 + 1;
          sink_ = spin;
        }) {}
  ~BusyCore() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};  // keeps the loop from being optimised away
  // Declared last: members are initialised in this order, so both atomics exist before the thread
  // uses them.
  std::thread thread_;
};

const char* policyName(int policy) {
  return policy == SCHED_FIFO ? "SCHED_FIFO" : policy == SCHED_RR ? "SCHED_RR" : "SCHED_OTHER";
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  createMidiQueues();
  createLinkQueues();
  auto midi = std::make_shared<RecordingMidiSystem>();
  midiOut.midi = midi;
  if (!midiInit()) return 1;

  std::printf(
      "clock at %lld BPM (period %.3f ms), %.0f s per run, lateness of each tick at the MIDI "
      "system\n",
      static_cast<long long>(bpm), periodNs / 1e6, seconds);
  for (const bool busy : {false, true}) {
    std::unique_ptr<BusyCore> load;
    // Lives until the end of this pass, so the clock and the plain loop run under the same load.
    if (busy) load = std::make_unique<BusyCore>();
    std::printf("%s:\n", busy ? "other core busy" : "idle");
    const Figures clock = runClock(*midi, seconds);
    print("clock (timer, send)", clock);
    const Figures plain = runSleepUntil(seconds);
    print("plain sleep_until loop", plain);
    std::printf("  p99 ratio clock / sleep_until: %.2f\n",
                plain.p99Us > 0 ? clock.p99Us / plain.p99Us : 0.0);
  }
  int policy = 0;
  // pthread_self names the thread that runs the block, so the question is put through the clock's
  // queue and not asked directly from main.
  midiClock.clockQueue->sync([&] {
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
  });
  std::printf("clock thread scheduling: %s\n", policyName(policy));
  return 0;
}
