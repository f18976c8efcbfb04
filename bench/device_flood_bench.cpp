// A flooding device through the daemon's real path: lines written on a
// pseudo-terminal, the serial loop's reader, handleLine, the MIDI hand-over
// (recording MIDI system), forwardToDSP to a loopback DSP engine and the
// ingest buffer. Figures:
//  - as fast as the device can write: lines per second and CPU per line;
//  - paced at 20,000 lines a second: CPU per line, with the clock running at
//    240 BPM, and the clock's lateness against a plain sleep_until loop run
//    under the same flood.
// CPU per line is the process's CPU time (all threads) less the time of the
// benchmark's own threads (device writer, DSP engine, the waiting main
// thread), divided by the lines. No hub listens, so each ingest batch is a
// refused connection. Run it inside the isolation tool.
// Usage: device_flood_bench [flood lines, default 200000] [paced seconds, default 10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "channels/forwarder.h"
#include "interpreter/handle_line.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "tests/support/fake_dsp_engine.h"
#include "tests/support/midi_recording.h"
#include "tests/support/test_support.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double cpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double threadCpu() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
double processCpu() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// A mix like a busy controller's: notes, controllers, stems, and a meter line
// that only the DSP engine takes. Every line is a G1 line.
std::string mixedLine(size_t i) {
  const std::string n = std::to_string(i % 128);
  switch (i % 10) {
    case 0:
      return "G1 NOTEON 1 " + n + " 100\n";
    case 1:
      return "G1 NOTEOFF 1 " + n + " 0\n";
    case 2:
      return "G1 CC 2 7 " + n + "\n";
    case 3:
      return "G1 STEM " + std::to_string(i % 4) + " " + n + "\n";
    case 4:
      return "G1 MUTE " + std::to_string(i % 4) + " " + std::to_string(i % 2) + "\n";
    case 5:
      return "G1 MASTER " + n + "\n";
    case 6:
      return "G1 FX " + n + "\n";
    case 7:
      return "G1 METER 1 -12.5 -13.0\n";
    case 8:
      return "G1 NOTEON 10 " + n + " 90\n";
    default:
      return "G1 CC 1 74 " + n + "\n";
  }
}

// CPU of every thread against that of the benchmark's own threads.
struct CpuMeter {
  double processStart = processCpu();
  double mainStart = threadCpu();
  double engineStart = 0;

  explicit CpuMeter(const loopback::FakeDspEngine& engine) : engineStart(engine.cpuSeconds()) {}

  double daemonSeconds(const loopback::FakeDspEngine& engine, double writerSeconds) const {
    const double process = processCpu() - processStart;
    const double main = threadCpu() - mainStart;
    return process - main - (engine.cpuSeconds() - engineStart) - writerSeconds;
  }
};

struct Lateness {
  size_t ticks = 0;
  double p50Us = 0, p99Us = 0, maxUs = 0;
};

Lateness latenessOf(Clock::time_point start, double periodNs,
                    const std::vector<Clock::time_point>& ticks) {
  Lateness f;
  std::vector<double> late;
  for (const auto at : ticks) {
    const double since = std::chrono::duration<double, std::nano>(at - start).count();
    late.push_back((since - std::floor(since / periodNs) * periodNs) / 1000.0);
  }
  f.ticks = late.size();
  if (late.empty()) return f;
  std::sort(late.begin(), late.end());
  f.p50Us = late[late.size() / 2];
  f.p99Us = late[late.size() * 99 / 100];
  f.maxUs = late.back();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t flood = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  const double pacedSeconds = argc > 2 ? std::atof(argv[2]) : 10.0;

  testing_support::resetDaemonState();
  auto midi = std::make_shared<RecordingMidiSystem>();
  midiOut.midi = midi;
  if (!midiInit()) return 1;
  loopback::FakeDspEngine engine;
  dspLink.dspQueue->sync([&] { dspLink.dspPort = engine.port(); });
  startForwarder();

  testing_support::PseudoTerminal device;
  ::setenv("ZEMBRAD_PORT", device.path().c_str(), 1);
  std::atomic<bool> stop{false};
  std::thread serialLoop([&] {
    while (!stop) serialLoopPass();
  });
  size_t sent = 0;
  const auto waitForEngine = [&](size_t lines, std::chrono::seconds timeout) {
    return testing_support::eventually([&] { return engine.lines() >= lines; }, timeout);
  };
  // The connection to the engine is up before anything is measured.
  device.send(mixedLine(sent++));
  waitForEngine(sent, 10s);

  // As fast as the device can write.
  {
    std::string block;
    for (size_t i = 0; i < flood; ++i) block += mixedLine(sent + i);
    const CpuMeter meter(engine);
    double writerCpu = 0;
    const auto start = Clock::now();
    std::thread writer([&] {
      const double before = threadCpu();
      device.send(block);
      writerCpu = threadCpu() - before;
    });
    const bool all = waitForEngine(sent + flood, 120s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    const double cpu = meter.daemonSeconds(engine, writerCpu);
    sent += flood;
    std::printf(
        "flooding device, %zu mixed G1 lines%s: %.0f lines/s, daemon CPU %.2f us per line (%.0f %% "
        "of a core)\n",
        flood, all ? "" : " (NOT ALL ARRIVED)", static_cast<double>(flood) / seconds,
        cpu * 1e6 / static_cast<double>(flood), 100.0 * cpu / seconds);
  }

  // Paced: 20 lines every millisecond, with the clock or a sleep_until loop
  // beside it.
  constexpr int64_t bpm = 240;
  const double periodNs = 60.0 / (24.0 * bpm) * 1e9;
  Lateness withClock;
  Lateness withLoop;
  for (const bool clock : {true, false}) {
    const size_t lines = static_cast<size_t>(pacedSeconds * 20000);
    std::vector<std::string> chunks;
    for (size_t ms = 0; ms < lines / 20; ++ms) {
      std::string chunk;
      for (size_t i = 0; i < 20; ++i) chunk += mixedLine(sent + ms * 20 + i);
      chunks.push_back(std::move(chunk));
    }
    midi->clear();
    std::vector<Clock::time_point> loopTicks;
    std::atomic<bool> pacing{true};
    std::thread loop;
    const CpuMeter meter(engine);
    double writerCpu = 0;
    auto start = Clock::now();
    if (clock) {
      std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
      midiClock.clockBpm = bpm;
      start = Clock::now();  // the clock's first deadline
      startClock();
    } else {
      loop = std::thread([&] {
        for (int64_t k = 0; pacing; ++k) {
          std::this_thread::sleep_until(
              start + std::chrono::nanoseconds(static_cast<int64_t>(k * periodNs)));
          loopTicks.push_back(Clock::now());
        }
      });
    }
    std::thread writer([&] {
      const double before = threadCpu();
      for (size_t ms = 0; ms < chunks.size(); ++ms) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        device.send(chunks[ms]);
      }
      writerCpu = threadCpu() - before;
    });
    writer.join();
    const bool all = waitForEngine(sent + lines, 60s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = meter.daemonSeconds(engine, writerCpu);
    pacing = false;
    if (clock) {
      std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
      stopClock();
    } else {
      loop.join();
    }
    sent += lines;
    if (clock) {
      std::vector<Clock::time_point> ticks;
      for (const auto& entry : midi->received()) {
        if (entry.words == std::vector<uint32_t>{0x10F80000}) ticks.push_back(entry.at);
      }
      withClock = latenessOf(start, periodNs, ticks);
      std::printf(
          "paced device, 20000 lines/s for %.0f s%s, clock at 240 BPM: daemon CPU %.2f us per line "
          "(%.0f %% of a core)\n",
          pacedSeconds, all ? "" : " (NOT ALL ARRIVED)", cpu * 1e6 / static_cast<double>(lines),
          100.0 * cpu / seconds);
    } else {
      withLoop = latenessOf(start, periodNs, loopTicks);
    }
  }
  std::printf(
      "tick lateness during the paced flood: clock p50 %.1f us  p99 %.1f us  max %.1f us (%zu "
      "ticks); "
      "sleep_until p50 %.1f us  p99 %.1f us  max %.1f us; p99 ratio %.2f\n",
      withClock.p50Us, withClock.p99Us, withClock.maxUs, withClock.ticks, withLoop.p50Us,
      withLoop.p99Us, withLoop.maxUs, withLoop.p99Us > 0 ? withClock.p99Us / withLoop.p99Us : 0.0);

  stop = true;
  device.close();
  serialLoop.join();
  dspLink.dspQueue->sync([] { dspLink.dspConn.reset(); });
  return 0;
}
