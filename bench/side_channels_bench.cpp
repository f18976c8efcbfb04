// Side channels on loopback sockets: phone line to interpreter (paced
// latency, flood throughput) and forwardToDSP to the engine's socket (paced
// latency, flood throughput). Usage: side_channels_bench [paced] [flood]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channels/forwarder.h"
#include "channels/phone_listener.h"
#include "platform/net/stream_listener.h"
#include "tests/support/fake_dsp_engine.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Counts the lines that reach the interpreter's place.
struct LineCounter {
  std::mutex countLock;
  std::condition_variable arrived;
  size_t count = 0;
  void add() {
    std::lock_guard<std::mutex> guard(countLock);
    ++count;
    arrived.notify_all();
  }
  void waitFor(size_t n) {
    std::unique_lock<std::mutex> guard(countLock);
    arrived.wait_for(guard, 30s, [&] { return count >= n; });
  }
};

void printLatencies(const char* what, std::vector<double> micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
  std::printf("%s: %zu lines, median %.1f us, p99 %.1f us, max %.1f us\n", what, micros.size(),
              at(0.5), at(0.99), micros.back());
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t paced = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const size_t flood = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200000;
  testing_support::resetDaemonState();

  // Phone: client send to the line consumer.
  LineCounter counter;
  auto listener =
      startPhoneListenerOn("127.0.0.1", 0, [&](const std::string&) { counter.add(); }).listener;
  if (!listener) return 1;
  {
    loopback::Client phone(listener->localPort());
    std::vector<double> latencies;
    for (size_t i = 0; i < paced; ++i) {
      const auto start = Clock::now();
      phone.send("G1 CC 1 7 " + std::to_string(i % 128) + "\n");
      counter.waitFor(i + 1);
      latencies.push_back(since(start));
    }
    printLatencies("phone line to interpreter", latencies);

    std::string burst;
    for (size_t i = 0; i < flood; ++i) burst += "G1 NOTEON 1 " + std::to_string(i % 128) + " 100\n";
    const auto start = Clock::now();
    phone.send(burst);
    counter.waitFor(paced + flood);
    const double seconds = since(start) / 1e6;
    std::printf("phone flood: %zu lines (%zu bytes) in %.3f s, %.0f lines/s\n", flood, burst.size(),
                seconds, flood / seconds);
  }

  // DSP: forwardToDSP to the bytes on the engine's socket.
  loopback::FakeDspEngine engine;
  dspLink.dspQueue->sync([&] { dspLink.dspPort = engine.port(); });
  forwardToDSP("G1 HELLO bench");
  testing_support::eventually([&] { return !engine.receivedAll().empty(); });
  size_t expected = engine.receivedAll().size();
  std::vector<double> latencies;
  for (size_t i = 0; i < paced; ++i) {
    const std::string line = "G1 CC 1 7 " + std::to_string(i % 128);
    expected += line.size() + 1;
    const auto start = Clock::now();
    forwardToDSP(line);
    while (engine.receivedAll().size() < expected) std::this_thread::yield();
    latencies.push_back(since(start));
  }
  printLatencies("forwardToDSP to engine socket", latencies);

  const auto start = Clock::now();
  for (size_t i = 0; i < flood; ++i) {
    const std::string line = "G1 NOTEON 1 " + std::to_string(i % 128) + " 100";
    expected += line.size() + 1;
    forwardToDSP(line);
  }
  const double queued = since(start);
  testing_support::eventually([&] { return engine.receivedAll().size() >= expected; }, 30s);
  const double seconds = since(start) / 1e6;
  std::printf(
      "DSP flood: %zu lines queued in %.1f ms (caller side), all on the engine's socket after %.3f "
      "s, "
      "%.0f lines/s\n",
      flood, queued / 1000, seconds, flood / seconds);
  dspLink.dspQueue->sync([] { dspLink.dspConn.reset(); });
  return 0;
}
