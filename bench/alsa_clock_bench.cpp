// The internal clock as an ALSA sequencer subscriber hears it: the daemon's
// clock at 240 BPM (ideal gap 10.417 ms) through the ALSA backend, received
// by a subscriber that stamps each Timing Clock on its own real-time queue
// (the kernel's arrival time). Two ways of sending, alternated in one run:
// "scheduled" (each tick placed on the daemon's queue at its ideal time, as
// the daemon does) and "sent at once" (the baseline: the time stamps are
// dropped, so each tick leaves when its thread wakes). Then both again with
// the machine busy: a process spinning beside the daemon on every CPU.
// Needs an ALSA sequencer: run it inside tests/vm/run-vm.sh.
// Usage: alsa_clock_bench [seconds per run, default 10]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "interpreter/handle_line.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "platform/midi/midi_alsa.h"
#include "platform/midi/midi_system.h"
#include "sequencer_listener.h"

namespace {

using namespace std::chrono_literals;

constexpr double idealGapMs = 60000.0 / (240 * 24);
constexpr double windowMs = 1.5;

// The baseline: the same backend with every message due now.
class SentAtOnce : public MidiSystem {
 public:
  explicit SentAtOnce(std::shared_ptr<MidiSystem> inner) : inner_(std::move(inner)) {}
  int32_t createClient(const std::string& name, uint32_t& client) override {
    return inner_->createClient(name, client);
  }
  int32_t createSource(uint32_t client, const std::string& name, MidiProtocol protocol,
                       uint32_t& source) override {
    return inner_->createSource(client, name, protocol, source);
  }
  int32_t receivedEventList(uint32_t source, const MidiEventList& list) override {
    MidiEventList now = list;
    for (auto& packet : now.packets) packet.timeStamp = 0;
    return inner_->receivedEventList(source, now);
  }
  std::string description() const override { return inner_->description(); }

 private:
  std::shared_ptr<MidiSystem> inner_;
};

struct Figures {
  size_t ticks = 0;
  double withinShare = 0;   // gaps within ±1.5 ms of the ideal, in %
  double gapSd = 0;         // ms
  double maxGridError = 0;  // ms, largest distance from the best-placed ideal grid
  double driftPpm = 0;      // mean gap against the ideal
};

Figures figuresOf(const std::vector<uint64_t>& arrivals) {
  Figures f;
  f.ticks = arrivals.size();
  if (arrivals.size() < 3) return f;
  std::vector<double> gaps;
  // Signed: the queue time of a stalled emulated machine can step back a little.
  const auto msBetween = [](uint64_t from, uint64_t to) {
    return static_cast<double>(static_cast<int64_t>(to - from)) / 1e6;
  };
  for (size_t i = 1; i < arrivals.size(); ++i)
    gaps.push_back(msBetween(arrivals[i - 1], arrivals[i]));
  double sum = 0;
  size_t within = 0;
  for (const double gap : gaps) {
    sum += gap;
    if (std::abs(gap - idealGapMs) <= windowMs) ++within;
  }
  const double mean = sum / static_cast<double>(gaps.size());
  double squares = 0;
  for (const double gap : gaps) squares += (gap - mean) * (gap - mean);
  f.withinShare = 100.0 * static_cast<double>(within) / static_cast<double>(gaps.size());
  f.gapSd = std::sqrt(squares / static_cast<double>(gaps.size()));
  f.driftPpm = (mean / idealGapMs - 1) * 1e6;
  // The ideal grid placed where the median tick puts it; the largest
  // distance of any tick from it (drift shows up here too).
  std::vector<double> offsets;
  for (size_t i = 0; i < arrivals.size(); ++i) {
    offsets.push_back(msBetween(arrivals[0], arrivals[i]) - static_cast<double>(i) * idealGapMs);
  }
  std::vector<double> sorted = offsets;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                   sorted.end());
  const double median = sorted[sorted.size() / 2];
  for (const double offset : offsets)
    f.maxGridError = std::max(f.maxGridError, std::abs(offset - median));
  return f;
}

bool runClock(bool scheduled, double seconds, Figures& figures) {
  auto backend = makeAlsaMidiSystem();
  midiOut.midi = scheduled ? backend : std::make_shared<SentAtOnce>(backend);
  if (!midiInit()) return false;
  SequencerListener listener;
  if (!listener.subscribeTo("ZembraD-Serial", "ZembraD", 5000)) return false;
  {
    std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
    midiClock.clockBpm = 240;
    startClock();
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  {
    std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
    stopClock();
  }
  std::this_thread::sleep_for(100ms);  // the last ticks reach the subscriber
  std::vector<uint64_t> arrivals;
  for (const auto& entry : listener.heard()) {
    if (entry.bytes == std::vector<uint8_t>{0xF8}) arrivals.push_back(entry.arrivalNs);
  }
  figures = figuresOf(arrivals);
  midiOut.midi.reset();
  return true;
}

void print(const char* name, const Figures& f) {
  std::printf(
      "  %-26s ticks %5zu  within ±1.5 ms: %5.1f %%  gap sd %5.2f ms  max off grid %6.2f ms  drift "
      "%+6.0f ppm\n",
      name, f.ticks, f.withinShare, f.gapSd, f.maxGridError, f.driftPpm);
}

// A process that spins on every CPU until it is ended.
std::vector<pid_t> startBusy() {
  std::vector<pid_t> spinners;
  const long cpus = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  for (long i = 0; i < cpus; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) spinners.push_back(pid);
  }
  return spinners;
}

void stopBusy(const std::vector<pid_t>& spinners) {
  for (const pid_t pid : spinners) ::kill(pid, SIGKILL);
  for (const pid_t pid : spinners) ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  if (::access("/dev/snd/seq", R_OK | W_OK) != 0) {
    std::fprintf(stderr, "no ALSA sequencer: run inside tests/vm/run-vm.sh\n");
    return 1;
  }
  createMidiQueues();
  createLinkQueues();
  std::printf(
      "clock at 240 BPM on the ALSA sequencer, %.0f s per run; ideal gap %.3f ms (kernel arrival "
      "stamps)\n",
      seconds, idealGapMs);
  for (const bool busy : {false, true}) {
    std::printf("%s:\n", busy ? "busy (a spinning process per CPU)" : "quiet");
    const auto spinners = busy ? startBusy() : std::vector<pid_t>{};
    for (const bool scheduled : {true, false}) {
      Figures figures;
      if (!runClock(scheduled, seconds, figures)) {
        stopBusy(spinners);
        std::fprintf(stderr, "the daemon's MIDI source could not be made or subscribed to\n");
        return 1;
      }
      print(scheduled ? "scheduled at ideal time" : "sent at once (baseline)", figures);
    }
    stopBusy(spinners);
  }
  return 0;
}
