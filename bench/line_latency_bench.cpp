// Device line to MIDI: lines written on a pseudo-terminal, read by the
// daemon's serial loop (reader, handleLine), until the message is handed to
// the recording MIDI system. Paced lines give the latency, a flooding device
// the throughput. Usage: line_latency_bench [paced lines] [flood lines]
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/serial_loop.h"
#include "app/startup.h"
#include "core/state.h"
#include "midi/midi_out.h"
#include "tests/support/loopback_engine.h"
#include "tests/support/midi_recording.h"
#include "tests/support/test_support.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string noteLine(size_t i) { return "G1 NOTEON 1 " + std::to_string(i % 128) + " 100\n"; }

void waitForCount(RecordingMidiSystem& midi, size_t count, std::chrono::seconds timeout) {
  testing_support::eventually([&] { return midi.count() >= count; }, timeout);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t paced = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const size_t flood = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;

  testing_support::resetBridge();
  auto midi = std::make_shared<RecordingMidiSystem>();
  bridge.midi = midi;
  if (!midiInit()) return 1;
  LoopbackEngine dsp;  // handleLine passes every G1 line on to it
  bridge.dspPort = dsp.port();

  testing_support::PseudoTerminal device;
  ::setenv("ZEMBRAD_PORT", device.path().c_str(), 1);
  std::atomic<bool> stop{false};
  std::thread serialLoop([&] {
    while (!stop) serialLoopPass();
  });

  // Latency: one line at a time, every 2 ms.
  std::vector<double> latencyUs;
  for (size_t i = 0; i < paced; ++i) {
    const size_t before = midi->count();
    const auto written = Clock::now();
    device.send(noteLine(i));
    waitForCount(*midi, before + 1, 5s);
    const auto received = midi->received();
    if (received.size() <= before) break;
    latencyUs.push_back(std::chrono::duration<double, std::micro>(received[before].at - written).count());
    std::this_thread::sleep_for(2ms);
  }
  std::sort(latencyUs.begin(), latencyUs.end());
  if (!latencyUs.empty()) {
    std::printf("device line -> MIDI hand-over, %zu paced lines: p50 %.1f us  p99 %.1f us  max %.1f us\n",
                latencyUs.size(), latencyUs[latencyUs.size() / 2], latencyUs[latencyUs.size() * 99 / 100],
                latencyUs.back());
  }

  // Throughput: the device writes as fast as the pseudo-terminal takes it.
  midi->clear();
  std::string block;
  for (size_t i = 0; i < flood; ++i) block += noteLine(i);
  const auto start = Clock::now();
  device.send(block);
  waitForCount(*midi, flood, 120s);
  const auto end = midi->received().back().at;
  const double seconds = std::chrono::duration<double>(end - start).count();
  std::printf("flooding device: %zu of %zu lines became MIDI in %.3f s: %.0f lines/s\n", midi->count(), flood,
              seconds, static_cast<double>(midi->count()) / seconds);

  stop = true;
  device.close();  // the loop's read ends
  serialLoop.join();
  return 0;
}
