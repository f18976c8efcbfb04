// Device line to MIDI: lines written on a pseudo-terminal, read by the
// daemon's serial loop (reader, handleLine), until the message is handed to
// the recording MIDI system. Paced lines give the latency, beside a bare
// pseudo-terminal write-to-read round trip measured in turn with them; a
// flooding device gives the throughput.
// Usage: line_latency_bench [paced lines] [flood lines]
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "channels/forwarder.h"
#include "midi/midi_out.h"
#include "platform/os/serial_port.h"
#include "tests/support/fake_dsp_engine.h"
#include "tests/support/midi_recording.h"
#include "tests/support/test_support.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string noteLine(size_t i) { return "G1 NOTEON 1 " + std::to_string(i % 128) + " 100\n"; }

void waitForCount(RecordingMidiSystem& midi, size_t count, std::chrono::seconds timeout) {
  testing_support::eventually([&] { return midi.count() >= count; }, timeout);
}

// The floor under the daemon's latency: a line written on a second
// pseudo-terminal until a thread blocked in the same read the daemon uses
// has it.
class BarePseudoTerminal {
 public:
  BarePseudoTerminal() : handle_(PortHandle::open(device_.path(), PortHandle::Mode::ReadWrite)) {
    reader_ = std::thread([this] {
      for (;;) {
        const std::string bytes = handle_->read();
        if (bytes.empty()) return;
        if (bytes.find('\n') != std::string::npos) {
          arrivedAt_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        }
      }
    });
  }
  ~BarePseudoTerminal() {
    device_.close();
    reader_.join();
  }

  // Microseconds from the write to the reader's wake-up with the line.
  double roundTrip(const std::string& line) {
    arrivedAt_.store(0, std::memory_order_relaxed);
    const auto written = Clock::now();
    device_.send(line);
    int64_t at = 0;
    // Polled with sleeps, as the daemon's side is: the stamp is taken by the reader.
    while ((at = arrivedAt_.load(std::memory_order_acquire)) == 0)
      std::this_thread::sleep_for(100us);
    return std::chrono::duration<double, std::micro>(Clock::time_point(Clock::duration(at)) -
                                                     written)
        .count();
  }

 private:
  testing_support::PseudoTerminal device_;
  std::shared_ptr<PortHandle> handle_;
  std::atomic<int64_t> arrivedAt_{0};
  std::thread reader_;
};

struct Quantiles {
  double p50 = 0, p99 = 0, max = 0;
};

Quantiles quantilesOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values[values.size() * 99 / 100], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t paced = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const size_t flood = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;

  testing_support::resetDaemonState();
  auto midi = std::make_shared<RecordingMidiSystem>();
  midiOut.midi = midi;
  if (!midiInit()) return 1;
  loopback::FakeDspEngine dsp;  // handleLine passes every G1 line on to it
  dspLink.dspPort = dsp.port();

  testing_support::PseudoTerminal device;
  ::setenv("ZEMBRAD_PORT", device.path().c_str(), 1);
  std::atomic<bool> stop{false};
  std::thread serialLoop([&] {
    while (!stop) serialLoopPass();
  });

  // Latency: one line at a time, every 2 ms, each beside a bare round trip.
  std::vector<double> latencyUs;
  std::vector<double> bareUs;
  {
    BarePseudoTerminal bare;
    for (size_t i = 0; i < paced; ++i) {
      bareUs.push_back(bare.roundTrip(noteLine(i)));
      std::this_thread::sleep_for(1ms);
      const size_t before = midi->count();
      const auto written = Clock::now();
      device.send(noteLine(i));
      waitForCount(*midi, before + 1, 5s);
      const auto received = midi->received();
      if (received.size() <= before) break;
      latencyUs.push_back(
          std::chrono::duration<double, std::micro>(received[before].at - written).count());
      std::this_thread::sleep_for(1ms);
    }
  }
  const Quantiles line = quantilesOf(latencyUs);
  const Quantiles floor = quantilesOf(bareUs);
  std::printf(
      "device line -> MIDI hand-over, %zu paced lines: p50 %.1f us  p99 %.1f us  max %.1f us\n",
      latencyUs.size(), line.p50, line.p99, line.max);
  std::printf(
      "bare pseudo-terminal round trip, same run:      p50 %.1f us  p99 %.1f us  max %.1f us\n",
      floor.p50, floor.p99, floor.max);
  if (floor.p50 > 0 && floor.p99 > 0) {
    std::printf("ratio line / bare: p50 %.2f  p99 %.2f\n", line.p50 / floor.p50,
                line.p99 / floor.p99);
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
  std::printf("flooding device: %zu of %zu lines became MIDI in %.3f s: %.0f lines/s\n",
              midi->count(), flood, seconds, static_cast<double>(midi->count()) / seconds);

  stop = true;
  device.close();  // the loop's read ends
  serialLoop.join();
  return 0;
}
