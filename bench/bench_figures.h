// What the sender's desktop benchmarks print beside each figure: the median
// time of repeated rounds, and the machine's load while they ran. Header
// only: each benchmark is one program.
#pragma once

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// The median of `rounds` runs of `body`, in milliseconds.
inline double msMedian(int rounds, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The load average over one and five minutes, as /proc/loadavg gives it.
inline std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one + " " + five;
}

}  // namespace bench
