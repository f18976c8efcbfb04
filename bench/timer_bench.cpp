// Timer precision of the dispatch layer's periodic timer at 10.417 ms (the
// clock's period at 240 BPM) beside a plain sleep_until loop, same run.
// Prints p50/p99/max lateness and drift; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/os/process.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Figures {
  double p50, p99, max, driftMs;
};

Figures summarise(std::vector<double> lateUs, double driftMs) {
  std::sort(lateUs.begin(), lateUs.end());
  auto at = [&](double q) { return lateUs[static_cast<size_t>(q * (lateUs.size() - 1))]; };
  return {at(0.50), at(0.99), lateUs.back(), driftMs};
}

void print(const char* name, const Figures& f) {
  std::printf("%-28s p50 %8.1f us  p99 %8.1f us  max %8.1f us  drift %7.3f ms\n", name, f.p50,
              f.p99, f.max, f.driftMs);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const auto period = std::chrono::nanoseconds(static_cast<long long>(60e9 / (24 * 240)));
  const int ticks = static_cast<int>(seconds * 1e9 / period.count());

  // Dispatch timer on a serial queue whose thread gets the clock's priority.
  dispatch::SerialQueue queue("bench.clock");
  queue.sync(raiseCurrentThreadTimingPriority);
  std::vector<Clock::time_point> fired;
  fired.reserve(ticks + 1);
  dispatch::TimerSource timer(queue);
  const auto start = Clock::now();
  timer.schedule(0ns, period, 1ms);
  timer.setHandler([&] {
    if (static_cast<int>(fired.size()) < ticks) fired.push_back(Clock::now());
  });
  timer.start();
  while (true) {
    bool full = false;
    queue.sync([&] { full = static_cast<int>(fired.size()) >= ticks; });
    if (full) break;
    std::this_thread::sleep_for(100ms);
  }
  timer.cancel();
  std::vector<double> timerLate;
  for (int i = 0; i < ticks; ++i) {
    timerLate.push_back(
        std::chrono::duration<double, std::micro>(fired[i] - (start + i * period)).count());
  }
  const auto timerFigures = summarise(timerLate, timerLate.back() / 1000.0);

  // Plain sleep_until loop on a thread with the same priority.
  std::vector<double> sleepLate;
  std::thread plain([&] {
    raiseCurrentThreadTimingPriority();
    const auto begin = Clock::now();
    for (int i = 0; i < ticks; ++i) {
      const auto due = begin + i * period;
      std::this_thread::sleep_until(due);
      sleepLate.push_back(std::chrono::duration<double, std::micro>(Clock::now() - due).count());
    }
  });
  plain.join();
  const auto sleepFigures = summarise(sleepLate, sleepLate.back() / 1000.0);

  std::printf("period %.3f ms, %d ticks each\n", period.count() / 1e6, ticks);
  print("dispatch timer", timerFigures);
  print("sleep_until loop", sleepFigures);
  std::printf("p99 ratio timer / sleep_until: %.2f\n", timerFigures.p99 / sleepFigures.p99);
  return 0;
}
