// Phone lines and device lines entering the interpreter at the same time,
// all passed on to one DSP engine. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <map>

#include "channels/dsp_client.h"
#include "channels/phone_listener.h"
#include "core/state.h"
#include "loopback.h"
#include "platform/tcp_listener.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using testing_support::eventually;

namespace {

// Stands in for the interpreter: one lock around it, and every G1 line
// passed on to the DSP engine, as the interpreter does.
std::mutex interpreterLock;
std::vector<std::string> handled;  // interpreterLock

void interpret(const std::string& line) {
  std::lock_guard<std::mutex> guard(interpreterLock);
  handled.push_back(line);
  forwardToDSP(line);
}

// The lines of each source ("G1 P<client> <n>", "G1 S <n>") in their order.
std::map<std::string, std::vector<int>> bySource(const std::string& wire) {
  std::map<std::string, std::vector<int>> sources;
  size_t start = 0;
  for (size_t lf = wire.find('\n'); lf != std::string::npos; lf = wire.find('\n', start)) {
    const std::string line = wire.substr(start, lf - start);
    start = lf + 1;
    const size_t space = line.rfind(' ');
    sources[line.substr(3, space - 3)].push_back(std::stoi(line.substr(space + 1)));
  }
  return sources;
}

}  // namespace

TEST(SideChannelsConcurrency, PhoneAndDeviceLinesReachTheEngineEachInItsOwnOrder) {
  testing_support::resetBridge();
  loopback::FakeDspEngine engine;
  ASSERT_TRUE(engine.listening());
  bridge.dspQueue->sync([&] {
    bridge.dspConn.reset();
    bridge.dspPort = engine.port();
  });
  auto listener = startPhoneListenerOn("127.0.0.1", 0, interpret);
  ASSERT_NE(listener, nullptr);

  const int perSource = 400;
  const int phones = 3;
  std::vector<std::thread> senders;
  for (int p = 0; p < phones; ++p) {
    senders.emplace_back([&, p] {
      loopback::Client client(listener->localPort());
      std::string burst;
      for (int i = 0; i < perSource; ++i) {
        burst += "G1 P" + std::to_string(p) + " " + std::to_string(i) + "\n";
        if (i % 7 == 6) {  // sends of several lines, some cut mid-line
          client.send(burst.substr(0, burst.size() - 3));
          client.send(burst.substr(burst.size() - 3));
          burst.clear();
        }
      }
      client.send(burst);
      client.waitForClose(100ms);  // keep the connection until the lines are in
    });
  }
  for (int i = 0; i < perSource; ++i) interpret("G1 S " + std::to_string(i));  // the serial loop
  for (auto& sender : senders) sender.join();

  const size_t total = static_cast<size_t>(perSource) * (phones + 1);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> guard(interpreterLock);
    return handled.size() == total;
  }, 10s));
  std::string wire;
  ASSERT_TRUE(eventually([&] {
    wire = engine.receivedAll();
    return std::count(wire.begin(), wire.end(), '\n') == static_cast<long>(total);
  }, 10s));
  EXPECT_EQ(engine.connections(), 1);

  std::vector<int> inOrder(perSource);
  for (int i = 0; i < perSource; ++i) inOrder[i] = i;
  const auto sources = bySource(wire);
  ASSERT_EQ(sources.size(), static_cast<size_t>(phones + 1));
  for (const auto& [source, numbers] : sources) EXPECT_EQ(numbers, inOrder) << source;
}
