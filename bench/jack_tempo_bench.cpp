// The internal clock through tempo changes, as a JACK client hears it: the
// daemon's clock on a JACK dummy server (48 kHz, 256 frames) that the
// benchmark starts, received by a JACK client of the benchmark that notes the
// frame of every Timing Clock. For each pair of tempos the clock runs at the
// first, the tempo changes at uneven moments of its period, and the gap that
// spans each change is printed with the tempo a follower would read from it.
// Then tempo sweeps: 40 BPM lines in 0.8 s, the ticks counted against what
// the fastest tempo of the sweep gives. Run it inside the isolation tool
// (private /dev/shm).
// Usage: jack_tempo_bench [changes per pair, default 15] [realtime: run the
// server with real-time scheduling]
#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "core/log.h"
#include "interpreter/handle_line.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "platform/midi/midi_jack.h"
#include "platform/midi/midi_system.h"
#include "private_jack_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const char* const serverName = "zembrad-tempo-bench";
constexpr double sampleRate = 48000;
constexpr size_t maxTicks = 1 << 16;

double periodFrames(int bpm) { return 60.0 * sampleRate / (24.0 * bpm); }

// Frames of the Timing Clocks the input port received (JACK process thread).
struct Receiver {
  jack_client_t* client = nullptr;
  jack_port_t* in = nullptr;
  std::vector<jack_nframes_t> frames = std::vector<jack_nframes_t>(maxTicks);
  std::atomic<size_t> count{0};

  static int process(jack_nframes_t nframes, void* self) {
    auto& r = *static_cast<Receiver*>(self);
    void* buffer = jack_port_get_buffer(r.in, nframes);
    const jack_nframes_t cycleStart = jack_last_frame_time(r.client);
    const uint32_t events = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < events; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 1 || event.buffer[0] != 0xF8)
        continue;
      const size_t at = r.count.load(std::memory_order_relaxed);
      if (at == maxTicks) return 0;
      r.frames[at] = cycleStart + event.time;
      r.count.store(at + 1, std::memory_order_release);
    }
    return 0;
  }

  std::vector<jack_nframes_t> since(size_t from) const {
    const size_t n = count.load(std::memory_order_acquire);
    return {frames.begin() + static_cast<std::ptrdiff_t>(from),
            frames.begin() + static_cast<std::ptrdiff_t>(n)};
  }
};

// The device's commands, as the interpreter runs them.
void tempo(int bpm) {
  std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
  handleTempoCommand({"BPM", std::to_string(bpm)});
}
void start() {
  std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
  playStart();
}
void stop() {
  std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
  playStop();
}

// The gap that spans a change made at frame `at`: the one ending at the
// first tick due at or after it. A tick is played `latency` frames after it
// is due; a few frames of slack cover JACK's conversion of times to frames.
int32_t gapAcross(const std::vector<jack_nframes_t>& ticks, jack_nframes_t at,
                  jack_nframes_t latency) {
  for (size_t i = 1; i < ticks.size(); ++i) {
    if (static_cast<int32_t>(ticks[i] - (at + latency)) >= -8)
      return static_cast<int32_t>(ticks[i] - ticks[i - 1]);
  }
  return -1;
}

int32_t shortestGap(const std::vector<jack_nframes_t>& ticks) {
  int32_t shortest = INT32_MAX;
  for (size_t i = 1; i < ticks.size(); ++i)
    shortest = std::min(shortest, static_cast<int32_t>(ticks[i] - ticks[i - 1]));
  return shortest;
}

void changes(Receiver& r, int from, int to, int rounds, jack_nframes_t latency,
             std::mt19937& random) {
  std::vector<int32_t> spans;
  int32_t shortest = INT32_MAX;
  int shorterThanBoth = 0;
  const double shorter = std::min(periodFrames(from), periodFrames(to));
  std::uniform_real_distribution<double> phase(0.0, 1.0);
  for (int round = 0; round < rounds; ++round) {
    tempo(from);
    const size_t first = r.count.load();
    start();
    // Some whole periods and an uneven part of one, so every phase is met.
    const double wait = (6 + phase(random)) * periodFrames(from) / sampleRate;
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    const jack_nframes_t at = jack_frame_time(r.client);
    tempo(to);
    std::this_thread::sleep_for(std::chrono::duration<double>(8 * periodFrames(to) / sampleRate));
    stop();
    std::this_thread::sleep_for(30ms);  // the last ticks reach the receiver
    const auto ticks = r.since(first);
    const int32_t span = gapAcross(ticks, at, latency);
    spans.push_back(span);
    shortest = std::min(shortest, shortestGap(ticks));
    // A frame of slack: gaps are whole frames, periods need not be.
    if (span + 1 < periodFrames(from) && span + 1 < periodFrames(to)) ++shorterThanBoth;
  }
  std::sort(spans.begin(), spans.end());
  std::printf(
      "  %3d -> %3d BPM (periods %7.2f / %7.2f frames): gap across the change min %5d median %5d "
      "max %5d;"
      " shorter than both periods %2d of %d; follower reads up to %7.2f BPM; shortest gap of the "
      "runs %5d"
      " (%.2f x the shorter period)\n",
      from, to, periodFrames(from), periodFrames(to), spans.front(), spans[spans.size() / 2],
      spans.back(), shorterThanBoth, rounds,
      60.0 * sampleRate / (24.0 * std::max(1, spans.front())), shortest, shortest / shorter);
}

// 40 tempo lines 20 ms apart, from `from` to `to` in even steps; the ticks
// played from the first line to the last are counted, against what the
// fastest tempo gives and what a clock that followed every step exactly
// would give.
void sweep(Receiver& r, int from, int to, jack_nframes_t latency) {
  tempo(from);
  start();
  std::this_thread::sleep_for(200ms);
  const size_t first = r.count.load();
  std::vector<jack_nframes_t> lineFrames;
  std::vector<int> lineTempos;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_until(t0 + i * 20ms);
    lineFrames.push_back(jack_frame_time(r.client));
    lineTempos.push_back(from + (to - from) * i / 39);
    tempo(lineTempos.back());
  }
  const jack_nframes_t begin = lineFrames.front();
  const jack_nframes_t end = lineFrames.back();
  double followed = 0;
  for (size_t i = 0; i + 1 < lineFrames.size(); ++i) {
    followed +=
        static_cast<double>(lineFrames[i + 1] - lineFrames[i]) / periodFrames(lineTempos[i]);
  }
  std::this_thread::sleep_for(100ms);
  stop();
  std::this_thread::sleep_for(30ms);
  std::vector<jack_nframes_t> inside;
  for (const auto frame : r.since(first)) {
    const auto offset = static_cast<int32_t>(frame - (begin + latency));
    if (offset >= 0 && offset <= static_cast<int32_t>(end - begin)) inside.push_back(frame);
  }
  const double span = static_cast<double>(end - begin);
  const double fastest = std::min(periodFrames(from), periodFrames(to));
  std::printf(
      "  sweep %3d -> %3d BPM, 40 lines in %.3f s: %zu ticks, %zu intervals; the fastest tempo "
      "gives %.1f"
      " intervals, following every step %.1f; shortest interval %d frames (%.2f x the fastest "
      "period)\n",
      from, to, span / sampleRate, inside.size(), inside.empty() ? 0 : inside.size() - 1,
      span / fastest, followed, shortestGap(inside), shortestGap(inside) / fastest);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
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
    auto& r = *receiver;
    r.client = bench::openJackClient("tempo-receiver");
    if (r.client == nullptr) {
      std::fprintf(stderr, "no JACK server\n");
    } else {
      r.in = jack_port_register(r.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
      jack_set_process_callback(r.client, &Receiver::process, &r);
      jack_activate(r.client);
      createMidiQueues();
      createLinkQueues();
      midiOut.midi = makeJackMidiSystem();
      if (midiInit() &&
          jack_connect(r.client, "ZembraD-Serial:ZembraD", "tempo-receiver:in") == 0) {
        // The JACK backend plays a message one period plus 2 ms after it is due.
        const jack_nframes_t latency =
            jack_get_buffer_size(r.client) + static_cast<jack_nframes_t>(0.002 * sampleRate);
        setLogSinkForTests(
            [](std::string_view) {});  // a clock line per change would bury the figures
        std::printf(
            "tempo changes on a JACK dummy server (48 kHz, 256 frames, %s), %d changes per pair; "
            "gaps in frames\n",
            realtime ? "real-time" : "no real-time", rounds);
        std::mt19937 random(20270105);
        for (const auto& [from, to] : std::vector<std::pair<int, int>>{
                 {240, 100}, {120, 121}, {100, 240}, {40, 240}, {240, 40}, {121, 120}}) {
          changes(r, from, to, rounds, latency, random);
        }
        sweep(r, 100, 144, latency);
        sweep(r, 240, 45, latency);
        sweep(r, 40, 240, latency);
        status = 0;
      } else {
        std::fprintf(stderr, "the daemon's MIDI source could not be connected\n");
      }
      jack_client_close(r.client);
    }
    midiOut.midi.reset();
  }
  bench::stopPrivateJackServer(server);
  return status;
}
