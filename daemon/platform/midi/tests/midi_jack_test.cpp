// The JACK backend on a JACK dummy server started by the test, heard by a
// JACK client of the test that notes the frame of every message. The server
// name is fixed: JACK reclaims a registry entry left by an unclean end only
// for the same name. The server runs in synchronous mode: each cycle waits
// until every client has finished the one before, so a client that runs late
// on a loaded machine delays the graph instead of losing a cycle's messages
// between the two clients, and the listener can hold the graph back.
#include "platform/midi/midi_jack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/midi/midi_system.h"
#include "platform/midi/tests/backend_cases.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kServerName = "zembrad-jack-backend";
constexpr size_t kMaxHeard = 16384;

void quiet(const char*) {}

struct Heard {
  jack_nframes_t frame;
  uint8_t bytes[3];
  uint8_t size;
};

// The test's JACK client: one MIDI input, every message noted with its frame.
// It can hold its process callback, and with it the whole graph, until the
// test lets it go.
class Listener {
 public:
  bool open() {
    for (int attempt = 0; attempt < 100 && client_ == nullptr; ++attempt) {
      jack_status_t status{};
      client_ = jack_client_open("midi-listener", JackNoStartServer, &status);
      if (client_ == nullptr) std::this_thread::sleep_for(100ms);
    }
    if (client_ == nullptr) return false;
    input_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &Listener::process, this);
    return input_ != nullptr && jack_activate(client_) == 0;
  }
  ~Listener() {
    if (client_ != nullptr) jack_client_close(client_);
  }

  bool connectFrom(const char* port) {
    return jack_connect(client_, port, "midi-listener:in") == 0;
  }
  jack_nframes_t sampleRate() const { return jack_get_sample_rate(client_); }
  size_t count() const { return count_.load(std::memory_order_acquire); }
  std::vector<Heard> heard() const {
    return {heard_.begin(), heard_.begin() + static_cast<std::ptrdiff_t>(count())};
  }

  // Holds the next cycle; true once the callback is waiting in it.
  bool holdNextCycle() {
    hold_.store(Hold::requested);
    const auto deadline = Clock::now() + 5s;
    while (hold_.load() != Hold::holding && Clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return hold_.load() == Hold::holding;
  }
  void release() { hold_.store(Hold::none); }

 private:
  enum class Hold { none, requested, holding };

  static int process(jack_nframes_t frames, void* self) {
    auto& listener = *static_cast<Listener*>(self);
    Hold requested = Hold::requested;
    if (listener.hold_.compare_exchange_strong(requested, Hold::holding)) {
      // Bounded, so a test that fails half-way never leaves the server stuck.
      const auto deadline = Clock::now() + 5s;
      while (listener.hold_.load() == Hold::holding && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    }
    void* buffer = jack_port_get_buffer(listener.input_, frames);
    const jack_nframes_t cycleStart = jack_last_frame_time(listener.client_);
    const uint32_t events = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < events; ++i) {
      jack_midi_event_t event;
      const size_t at = listener.count_.load(std::memory_order_relaxed);
      if (jack_midi_event_get(&event, buffer, i) != 0 || at == kMaxHeard || event.size > 3)
        continue;
      Heard& entry = listener.heard_[at];
      entry.frame = cycleStart + event.time;
      entry.size = static_cast<uint8_t>(event.size);
      std::copy(event.buffer, event.buffer + event.size, entry.bytes);
      listener.count_.store(at + 1, std::memory_order_release);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* input_ = nullptr;
  std::vector<Heard> heard_ = std::vector<Heard>(kMaxHeard);
  std::atomic<size_t> count_{0};
  std::atomic<Hold> hold_{Hold::none};
};

MidiEventList oneMessage(uint32_t word, Clock::time_point due) {
  MidiEventList list;
  list.packets.resize(1);
  list.packets[0].timeStamp = midiTimeStamp(due);
  list.packets[0].wordCount = 1;
  list.packets[0].words[0] = word;
  return list;
}

class JackBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("JACK_DEFAULT_SERVER", kServerName, 1);
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    const char* argv[] = {
        "jackd", "--no-realtime", "--sync", "-n",    kServerName, "--port-max", "32",
        "-d",    "dummy",         "-r",     "48000", "-p",        "256",        nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawnp(&server_, "jackd", &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);

    listener_ = std::make_unique<Listener>();
    ASSERT_TRUE(listener_->open()) << "no JACK server";
    backend_ = makeJackMidiSystem();
    uint32_t client = 0;
    ASSERT_EQ(backend_->createClient("backend-test", client), midiOk);
    ASSERT_EQ(backend_->createSource(client, "out", MidiProtocol::midi1, source_), midiOk);
    ASSERT_TRUE(listener_->connectFrom("backend-test:out"));
  }

  void TearDown() override {
    // Clients leave before the server stops, so it stops cleanly.
    backend_.reset();
    listener_.reset();
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }

  bool waitForHeard(size_t count) {
    const auto deadline = Clock::now() + 10s;
    while (listener_->count() < count && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return listener_->count() >= count;
  }

  pid_t server_ = -1;
  std::unique_ptr<Listener> listener_;
  std::shared_ptr<MidiSystem> backend_;
  uint32_t source_ = 0;
};

TEST_F(JackBackend, MessagesArriveInTheOrderOfHandOverWhateverTheirStamps) {
  // Ticks due up to 15 ms ago between Control Changes due now: a late tick
  // goes at the start of the next cycle and no message overtakes another.
  std::vector<std::vector<uint8_t>> sent;
  for (uint8_t i = 0; i < 100; ++i) {
    const auto now = Clock::now();
    if (i % 2 == 0) {
      ASSERT_EQ(backend_->receivedEventList(
                    source_, oneMessage(0x10F80000, now - std::chrono::microseconds(i * 150))),
                midiOk);
      sent.push_back({0xF8});
    } else {
      ASSERT_EQ(backend_->receivedEventList(source_, oneMessage(0x20B00700 | i, now)), midiOk);
      sent.push_back({0xB0, 0x07, i});
    }
    if (i % 10 == 0) std::this_thread::sleep_for(3ms);
  }
  ASSERT_TRUE(waitForHeard(sent.size()));
  const auto heard = listener_->heard();
  std::vector<std::vector<uint8_t>> received;
  for (const auto& entry : heard) received.emplace_back(entry.bytes, entry.bytes + entry.size);
  EXPECT_EQ(received, sent);
  for (size_t i = 1; i < heard.size(); ++i) {
    EXPECT_GE(static_cast<int32_t>(heard[i].frame - heard[i - 1].frame), 0) << "message " << i;
  }
}

// Ticks as the daemon's clock makes them through tempo changes at uneven
// moments: each due one new period after the tick before (at the change
// itself when that has passed), handed over when due, as the clock's thread
// does. On JACK's frame clock no gap may be shorter than 0.9 of the shorter
// period of the two tempos around it.
TEST_F(JackBackend, TempoChangesAtUnevenMomentsBringNoShortGap) {
  const std::vector<std::pair<int, std::chrono::milliseconds>> steps = {
      {240, 37ms}, {100, 53ms}, {121, 45ms}, {120, 71ms}, {40, 130ms}, {240, 44ms},
      {100, 29ms}, {240, 18ms}, {45, 90ms},  {200, 33ms}, {60, 75ms},  {61, 50ms},
  };
  const auto periodOf = [](int bpm) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(60.0 / (24.0 * bpm)));
  };
  std::vector<double> shorterPeriod;  // seconds, for the gap that ends at each tick
  std::optional<Clock::time_point> last;
  Clock::duration lastPeriod{};
  for (const auto& [bpm, runFor] : steps) {
    const auto change = Clock::now();
    const auto period = periodOf(bpm);
    auto due = last ? std::max(*last + period, change) : change;
    bool first = true;
    while (due < change + runFor) {
      std::this_thread::sleep_until(due);
      ASSERT_EQ(backend_->receivedEventList(source_, oneMessage(0x10F80000, due)), midiOk);
      shorterPeriod.push_back(
          std::chrono::duration<double>(first && last ? std::min(period, lastPeriod) : period)
              .count());
      first = false;
      last = due;
      due += period;
    }
    lastPeriod = period;
  }
  ASSERT_TRUE(waitForHeard(shorterPeriod.size()));
  const auto heard = listener_->heard();
  ASSERT_EQ(heard.size(), shorterPeriod.size());
  for (size_t i = 1; i < heard.size(); ++i) {
    EXPECT_GE(static_cast<int32_t>(heard[i].frame - heard[i - 1].frame),
              0.9 * shorterPeriod[i] * listener_->sampleRate())
        << "tick " << i;
  }
}

TEST_F(JackBackend, ABurstLargerThanOnePortBufferArrivesWholeAndInOrderAfterAStall) {
  // The listener holds the graph while the burst is handed over, so all of it
  // is overdue in the next cycle: more than a port buffer takes (jackd2:
  // 2,727 three-byte events). The rest must wait for the next cycles, not be
  // dropped.
  constexpr uint32_t kBurst = 6000;
  ASSERT_TRUE(listener_->holdNextCycle());
  const auto due = Clock::now();
  int32_t refused = 0;
  for (uint32_t i = 0; i < kBurst; ++i) {
    // Controller and value count up, so the listener's order shows any loss.
    const uint32_t word = 0x20B00000 | ((i / 128) << 8) | (i % 128);
    if (backend_->receivedEventList(source_, oneMessage(word, due)) != midiOk) ++refused;
  }
  std::this_thread::sleep_for(20ms);  // a few cycles' time passes with the graph held
  listener_->release();
  EXPECT_EQ(refused, 0);

  EXPECT_TRUE(waitForHeard(kBurst)) << "heard " << listener_->count() << " of " << kBurst;
  const auto heard = listener_->heard();
  ASSERT_EQ(heard.size(), kBurst);
  size_t outOfPlace = 0;
  for (uint32_t i = 0; i < kBurst; ++i) {
    const Heard& entry = heard[i];
    if (entry.size != 3 || entry.bytes[0] != 0xB0 || entry.bytes[1] != i / 128 ||
        entry.bytes[2] != i % 128) {
      ++outOfPlace;
    }
    if (i > 0) {
      EXPECT_GE(static_cast<int32_t>(entry.frame - heard[i - 1].frame), 0) << "message " << i;
    }
  }
  EXPECT_EQ(outOfPlace, 0u);
  // It really needed more than one cycle, as a burst beyond one buffer must.
  EXPECT_GT(static_cast<int32_t>(heard.back().frame - heard.front().frame), 0);
}

}  // namespace

namespace {

TEST_F(JackBackend, EveryBackendCaseGivesItsBytesOrItsRefusal) {
  std::vector<std::vector<uint8_t>> expected;
  for (const auto& c : backendCases()) {
    EXPECT_EQ(backend_->receivedEventList(source_, backendCaseList(c)), c.status) << c.name;
    expected.insert(expected.end(), c.heard.begin(), c.heard.end());
  }
  ASSERT_TRUE(waitForHeard(expected.size()));
  std::this_thread::sleep_for(50ms);  // nothing more arrives
  std::vector<std::vector<uint8_t>> received;
  for (const auto& entry : listener_->heard())
    received.emplace_back(entry.bytes, entry.bytes + entry.size);
  EXPECT_EQ(received, expected);
}

}  // namespace
