// The internal clock as a JACK client hears it: the daemon's clock at 240
// BPM on a JACK dummy server (48 kHz, 256 frames) that the benchmark starts,
// received by a JACK client of the benchmark, which notes the frame of every
// Timing Clock. The ideal gap is 500 frames. A clock generated inside the
// JACK cycle (counting frames) is received the same way in the same run as a
// reference. The server's xruns are counted: each one costs JACK's frame
// clock time against the system clock, which a clock timed by the system
// clock cannot hide. Run it inside the isolation tool (private /dev/shm).
// Usage: jack_clock_bench [seconds, default 20] [realtime: run the server with
// real-time scheduling]
#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "interpreter/handle_line.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "platform/midi/midi_jack.h"
#include "platform/midi/midi_system.h"
#include "private_jack_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const char* const serverName = "zembrad-bench";
constexpr jack_nframes_t idealGap = 500;  // 240 BPM, 24 per beat, 48 kHz
constexpr size_t maxTicks = 1 << 16;

// Frames of the Timing Clocks one input port received, written by the JACK
// process thread only.
struct TickLog {
  std::vector<jack_nframes_t> frames = std::vector<jack_nframes_t>(maxTicks);
  std::atomic<size_t> count{0};

  void take(void* buffer, jack_nframes_t cycleStart) {
    const uint32_t events = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < events; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      if (event.size != 1 || event.buffer[0] != 0xF8) continue;
      const size_t at = count.load(std::memory_order_relaxed);
      if (at == maxTicks) return;
      frames[at] = cycleStart + event.time;
      count.store(at + 1, std::memory_order_release);
    }
  }

  std::vector<jack_nframes_t> snapshot() const {
    const size_t n = count.load(std::memory_order_acquire);
    return {frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n)};
  }
};

// The benchmark's JACK client: a reference clock counted in frames on its
// output, and two inputs, one for the daemon's clock and one for the reference.
struct Receiver {
  jack_client_t* client = nullptr;
  jack_port_t* daemonIn = nullptr;
  jack_port_t* referenceIn = nullptr;
  jack_port_t* referenceOut = nullptr;
  std::atomic<bool> referenceRunning{false};
  jack_nframes_t nextReferenceTick = 0;  // process thread
  bool referencePhaseSet = false;        // process thread
  TickLog daemonTicks;
  TickLog referenceTicks;
  std::atomic<int> xruns{0};

  static int xrun(void* self) {
    ++static_cast<Receiver*>(self)->xruns;
    return 0;
  }

  static int process(jack_nframes_t frames, void* self) {
    auto& r = *static_cast<Receiver*>(self);
    const jack_nframes_t cycleStart = jack_last_frame_time(r.client);
    void* out = jack_port_get_buffer(r.referenceOut, frames);
    jack_midi_clear_buffer(out);
    if (r.referenceRunning.load(std::memory_order_relaxed)) {
      if (!r.referencePhaseSet) {
        r.nextReferenceTick = cycleStart;
        r.referencePhaseSet = true;
      }
      const uint8_t tick = 0xF8;
      while (static_cast<int32_t>(r.nextReferenceTick - (cycleStart + frames)) < 0) {
        jack_midi_event_write(out, r.nextReferenceTick - cycleStart, &tick, 1);
        r.nextReferenceTick += idealGap;
      }
    }
    r.daemonTicks.take(jack_port_get_buffer(r.daemonIn, frames), cycleStart);
    r.referenceTicks.take(jack_port_get_buffer(r.referenceIn, frames), cycleStart);
    return 0;
  }
};

struct GapFigures {
  size_t gaps = 0;
  double exactShare = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
  double meanGap = 0;
};

GapFigures gapsOf(const std::vector<jack_nframes_t>& frames) {
  GapFigures f;
  std::vector<double> errors;
  size_t exact = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    const auto gap = static_cast<int32_t>(frames[i] - frames[i - 1]);
    if (gap == idealGap) ++exact;
    errors.push_back(std::fabs(static_cast<double>(gap) - idealGap));
  }
  f.gaps = errors.size();
  if (errors.empty()) return f;
  f.exactShare = 100.0 * static_cast<double>(exact) / static_cast<double>(errors.size());
  f.meanGap =
      static_cast<double>(frames.back() - frames.front()) / static_cast<double>(errors.size());
  std::sort(errors.begin(), errors.end());
  const auto at = [&](double q) {
    return errors[static_cast<size_t>(q * static_cast<double>(errors.size() - 1))];
  };
  f.p50 = at(0.5);
  f.p90 = at(0.9);
  f.p99 = at(0.99);
  f.max = errors.back();
  return f;
}

void print(const char* name, const GapFigures& f) {
  std::printf(
      "  %-34s gaps %5zu  exactly 500: %5.1f %%  error p50 %5.1f  p90 %5.1f  p99 %6.1f  max %6.1f "
      "frames"
      "  (mean gap %.3f)\n",
      name, f.gaps, f.exactShare, f.p50, f.p90, f.p99, f.max, f.meanGap);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const bool realtime = argc > 2 && std::string(argv[2]) == "realtime";
  ::setenv("JACK_DEFAULT_SERVER", serverName, 1);
  jack_set_error_function(bench::quietJack);
  jack_set_info_function(bench::quietJack);
  const pid_t server = bench::startPrivateJackServer(serverName, realtime);
  if (server <= 0) {
    std::fprintf(stderr, "jackd did not start\n");
    return 1;
  }
  int status = 1;
  {
    auto receiver = std::make_unique<Receiver>();
    receiver->client = bench::openJackClient("clock-receiver");
    if (receiver->client == nullptr) {
      std::fprintf(stderr, "no JACK server\n");
    } else {
      auto& r = *receiver;
      r.daemonIn =
          jack_port_register(r.client, "daemon-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
      r.referenceIn =
          jack_port_register(r.client, "reference-in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
      r.referenceOut = jack_port_register(r.client, "reference-out", JACK_DEFAULT_MIDI_TYPE,
                                          JackPortIsOutput, 0);
      jack_set_process_callback(r.client, &Receiver::process, &r);
      jack_set_xrun_callback(r.client, &Receiver::xrun, &r);
      jack_activate(r.client);

      createMidiQueues();
      createLinkQueues();
      midiOut.midi = makeJackMidiSystem();
      if (midiInit() &&
          jack_connect(r.client, "ZembraD-Serial:ZembraD", "clock-receiver:daemon-in") == 0 &&
          jack_connect(r.client, "clock-receiver:reference-out", "clock-receiver:reference-in") ==
              0) {
        std::printf(
            "clock at 240 BPM on a JACK dummy server (48 kHz, 256 frames, %s), %.0f s; ideal gap "
            "500 frames\n",
            realtime ? "real-time" : "no real-time", seconds);
        r.referenceRunning = true;
        r.xruns = 0;
        const auto start = std::chrono::steady_clock::now();
        const jack_nframes_t startFrame = jack_frame_time(r.client);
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
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double frameRate = (jack_frame_time(r.client) - startFrame) / elapsed;
        std::this_thread::sleep_for(50ms);  // the last ticks reach the receiver
        r.referenceRunning = false;
        print("daemon clock", gapsOf(r.daemonTicks.snapshot()));
        print("reference (counted in frames)", gapsOf(r.referenceTicks.snapshot()));
        std::printf(
            "  JACK frames per system-clock second: %.1f (%+.0f ppm against 48000); server xruns: "
            "%d\n",
            frameRate, (frameRate / 48000.0 - 1) * 1e6, r.xruns.load());
        status = 0;
      } else {
        std::fprintf(stderr, "the daemon's MIDI source could not be connected\n");
      }
      // Clients leave before the server stops, so it stops cleanly.
      jack_client_close(r.client);
    }
    midiOut.midi.reset();
  }
  bench::stopPrivateJackServer(server);
  return status;
}
