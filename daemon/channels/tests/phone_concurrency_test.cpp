// Phone lines and device lines entering the interpreter at the same time:
// every line is interpreted, each source's lines reach the one DSP
// connection in that source's order. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <map>

#include "channels/forwarder.h"
#include "channels/phone_listener.h"
#include "interpreter/handle_line.h"
#include "midi/midi_out.h"
#include "platform/net/stream_listener.h"
#include "tests/support/fake_dsp_engine.h"
#include "tests/support/loopback.h"
#include "tests/support/midi_recording.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using testing_support::eventually;

namespace {

// The lines of one source: an unlisted command that only travels to the
// DSP engine ("G1 P<source> <n>"), then a Control Change and a tempo.
std::string linesOf(const std::string& source, int channel, int n) {
  return "G1 P" + source + " " + std::to_string(n) + "\n" + "G1 CC " + std::to_string(channel) +
         " 7 " + std::to_string(n % 128) + "\n" + "G1 BPM " + std::to_string(40 + n % 200) + "\n";
}

// The numbers of each source's "G1 P" lines, in the order they arrived.
std::map<std::string, std::vector<int>> numbersBySource(const std::string& wire) {
  std::map<std::string, std::vector<int>> sources;
  size_t start = 0;
  for (size_t lf = wire.find('\n'); lf != std::string::npos; lf = wire.find('\n', start)) {
    const std::string line = wire.substr(start, lf - start);
    start = lf + 1;
    if (!line.starts_with("G1 P")) continue;
    const size_t space = line.rfind(' ');
    sources[line.substr(4, space - 4)].push_back(std::stoi(line.substr(space + 1)));
  }
  return sources;
}

}  // namespace

TEST(SideChannelsConcurrency, PhoneAndDeviceLinesEnterTheInterpreterAtOnce) {
  testing_support::resetDaemonState();
  testing_support::LogCapture log;  // the tempo lines
  auto midi = std::make_shared<RecordingMidiSystem>();
  midiOut.midi = midi;
  ASSERT_TRUE(midiInit());
  loopback::FakeDspEngine engine;
  ASSERT_TRUE(engine.listening());
  dspLink.dspQueue->sync([&] {
    dspLink.dspConn.reset();
    dspLink.dspPort = engine.port();
  });
  auto listener = startPhoneListenerOn("127.0.0.1", 0, handleLine).listener;
  ASSERT_NE(listener, nullptr);

  const int perSource = 200;
  const int phones = 3;
  std::vector<std::thread> phoneClients;
  for (int p = 0; p < phones; ++p) {
    phoneClients.emplace_back([&, p] {
      loopback::Client client(listener->localPort());
      std::string burst;
      for (int i = 0; i < perSource; ++i) {
        burst += linesOf(std::to_string(p), p + 1, i);
        if (i % 5 == 4) {  // sends of several lines, cut mid-line
          client.send(burst.substr(0, burst.size() - 4));
          client.send(burst.substr(burst.size() - 4));
          burst.clear();
        }
      }
      client.send(burst);
      client.shutdownWrite();
      client.waitForClose();  // the daemon has handled every line
    });
  }
  for (int i = 0; i < perSource; ++i) {  // the serial loop
    std::string lines = linesOf("S", 9, i);
    for (size_t start = 0, lf = lines.find('\n'); lf != std::string::npos;
         start = lf + 1, lf = lines.find('\n', start)) {
      handleLine(lines.substr(start, lf - start));
    }
  }
  for (auto& client : phoneClients) client.join();

  const size_t sources = phones + 1;
  EXPECT_EQ(midi->count(), sources * perSource);  // one Control Change per round
  std::string wire;
  EXPECT_TRUE(eventually(
      [&] {
        wire = engine.receivedAll();
        return std::count(wire.begin(), wire.end(), '\n') ==
               static_cast<long>(3 * sources * perSource);
      },
      10s));
  EXPECT_EQ(engine.connections(), 1);
  std::vector<int> inOrder(perSource);
  for (int i = 0; i < perSource; ++i) inOrder[i] = i;
  const auto bySource = numbersBySource(wire);
  ASSERT_EQ(bySource.size(), sources);
  for (const auto& [source, numbers] : bySource) EXPECT_EQ(numbers, inOrder) << source;
  EXPECT_GE(midiClock.clockBpm, 40);
  EXPECT_LE(midiClock.clockBpm, 240);

  dspLink.dspQueue->sync([] {
    dspLink.dspConn.reset();
    dspLink.dspPort = 9002;
  });
}
