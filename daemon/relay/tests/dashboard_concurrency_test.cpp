// Polls that overlap each other and agent actions that read lastAgents while
// the polls replace it: every block reaches the device whole, and every
// action sees one list or the other, never a mixture.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "interpreter/handle_line.h"
#include "relay/hub_client.h"
#include "relay/hub_polls.h"
#include "tests/support/hub_device_fixture.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using DashboardConcurrency = testing_support::HubAndDevice;

json agentList(const std::string& prefix, int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    const std::string id = prefix + std::to_string(i);
    list.push_back({{"id", id},
                    {"agent", id},
                    {"steps", json::array({"read " + id, "edit " + id})},
                    {"messages", json::array({{{"role", "user"}, {"text", "hi " + id}}})}});
  }
  return {{"pending", count}, {"list", list}};
}

std::string blockOf(const std::string& prefix, int count) {
  std::string block = "AG " + std::to_string(count) + " " + std::to_string(count) + "\n";
  for (int i = 0; i < std::min(count, 3); ++i) {
    const std::string id = prefix + std::to_string(i);
    const std::string index = std::to_string(i);
    block += "SESS " + id + "||unknown||0|0||-1|0|0\n";
    block += "STEP " + index + "|read " + id + "\nSTEP " + index + "|edit " + id + "\n";
    block += "MSG " + index + "|user|hi " + id + "\n";
  }
  return block + "END\nNP ||0\n";
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST_F(DashboardConcurrency, BlocksStayWholeAndActionsSeeOneListOrTheOther) {
  const std::string longList = agentList("a", 5).dump();
  const std::string shortList = agentList("b", 2).dump();
  const std::string longBlock = blockOf("a", 5);
  const std::string shortBlock = blockOf("b", 2);
  // Bursts of connections can wait for the hub's small accept backlog:
  // generous timeouts keep this about interleaving, not about slowness.
  hubRelay.hub.pollTimeout = 10s;
  hubRelay.hub.actionTimeout = 10s;
  hub.serve("/api/agents/list", longList);
  {
    std::lock_guard<std::mutex> guard(hubRelay.agentsLock);
    hubRelay.lastAgents = agentList("a", 5)["list"].get<std::vector<json>>();
  }
  hub.serve("/api/agents/pending", R"({"pending":[{"id":"r1","tool":"Bash"}]})");
  hub.serve("/api/agents/action", R"({"ok":true})");

  constexpr int kPollsPerThread = 25;
  constexpr int kActions = 40;
  std::atomic<bool> polling{true};
  std::thread switcher([&] {
    for (bool useLong = false; polling; useLong = !useLong) {
      hub.serve("/api/agents/list", useLong ? longList : shortList);
      std::this_thread::sleep_for(1ms);
    }
  });
  // The agent timer and device notices poll side by side.
  auto poller = [&] {
    for (int i = 0; i < kPollsPerThread; ++i) {
      pollAgents();
      pollPending();
      std::this_thread::sleep_for(10ms);
    }
  };
  std::thread timerPolls(poller);
  std::thread noticePolls(poller);
  // Index 1 exists in both lists; alternating actions are never duplicates.
  for (int i = 0; i < kActions; ++i) {
    handleLine(i % 2 == 0 ? "G1 ACTION 1 continue" : "G1 ACTION 1 handoff");
    std::this_thread::sleep_for(5ms);
  }
  timerPolls.join();
  noticePolls.join();
  polling = false;
  switcher.join();

  // Drain the device until every poll and every action has been answered.
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((countOf(got, "NP ||0\n") < 2 * kPollsPerThread ||
          countOf(got, "PERM ") < 2 * kPollsPerThread ||
          countOf(got, " READY\n") + countOf(got, " FAIL\n") < kActions) &&
         std::chrono::steady_clock::now() < deadline) {
    got += device.receive(100ms);
  }
  got += deviceTail();

  // Walk the stream: blocks must be one of the two whole texts; everything
  // between them is a PERM or ACT line.
  std::istringstream stream(got);
  std::string line;
  int blocks = 0;
  std::string block;
  while (std::getline(stream, line)) {
    if (!block.empty() || line.starts_with("AG ")) {
      block += line + "\n";
      if (line.starts_with("NP ")) {
        EXPECT_TRUE(block == longBlock || block == shortBlock) << block;
        block.clear();
        ++blocks;
      }
      continue;
    }
    EXPECT_TRUE(line == "PERM r1|Bash|" || line.starts_with("ACT 1 ")) << line;
  }
  EXPECT_EQ(blocks, 2 * kPollsPerThread);
  EXPECT_EQ(countOf(got, "ACT 1 CONTINUE SENT\n") + countOf(got, "ACT 1 HANDOFF SENT\n"),
            static_cast<size_t>(kActions));
  EXPECT_EQ(countOf(got, " READY\n"), static_cast<size_t>(kActions));

  for (const auto& request : hub.requestsFor("/api/agents/action")) {
    const json body = json::parse(request.body, nullptr, false);
    const std::string id = body.value("id", "");
    EXPECT_TRUE(id == "a1" || id == "b1") << request.body;
  }
  std::lock_guard<std::mutex> guard(hubRelay.agentsLock);
  ASSERT_FALSE(hubRelay.lastAgents.empty());
  const char prefix = hubRelay.lastAgents[0].value("id", std::string("?"))[0];
  for (const auto& agent : hubRelay.lastAgents) {
    EXPECT_EQ(agent.value("id", std::string("?"))[0], prefix);
  }
}

}  // namespace
