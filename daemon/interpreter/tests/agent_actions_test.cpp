// "ACTION" and "PERM" lines through handleLine, against a fake hub on
// loopback, a pseudo-terminal as the device and a loopback DSP engine.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.h"
#include "interpreter/handle_line.h"
#include "relay/hub_client.h"
#include "tests/support/hub_device_fixture.h"

using namespace std::chrono_literals;
using nlohmann::json;
using WallTime = std::chrono::system_clock::time_point;

namespace {

class AgentActions : public testing_support::HubAndDevice {
 protected:
  void SetUp() override {
    HubAndDevice::SetUp();
    interpreter.wallClock = [this] { return now; };
    {
      std::lock_guard<std::mutex> guard(hubRelay.agentsLock);
      hubRelay.lastAgents = {json{{"id", "a0"}}, json{{"id", "a1"}, {"state", "idle"}},
                             json{{"id", 7}}};
    }
    hub.serve("/api/agents/action", R"({"ok":true,"mode":"resumed"})");
  }

  void TearDown() override {
    HubAndDevice::TearDown();
    interpreter.wallClock = [] { return std::chrono::system_clock::now(); };
  }

  void at(int seconds) { now = start + std::chrono::seconds(seconds); }

  static void forgetLastAction() {
    std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
    interpreter.lastActionKey.clear();
    interpreter.lastActionAt = WallTime::min();
  }

  std::vector<std::string> logWith(const std::string& prefix) {
    std::vector<std::string> matching;
    for (const auto& line : log.lines()) {
      if (line.starts_with(prefix)) matching.push_back(line);
    }
    return matching;
  }

  std::vector<json> requestBodies(const std::string& path) {
    std::vector<json> bodies;
    for (const auto& request : hub.requestsFor(path)) {
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.contentType, "application/json");
      bodies.push_back(json::parse(request.body, nullptr, false));
    }
    return bodies;
  }

  const WallTime start = WallTime(std::chrono::seconds(1'800'000'000));
  WallTime now = start;  // read by handleLine on the test thread only
  testing_support::LogCapture log;
};

struct ActionStep {
  const char* line;
  int atSecond;
  std::string device;  // exactly what this line makes the device get
};

TEST_F(AgentActions, ChecksDuplicateFilterAndAgentLookup) {
  const std::string ready0 = "ACT 0 CONTINUE SENT\nACT 0 CONTINUE READY resumed\n";
  const std::string sent0 = "ACT 0 CONTINUE SENT\n";
  const std::string ready1 = "ACT 1 CONTINUE SENT\nACT 1 CONTINUE READY resumed\n";
  const ActionStep steps[] = {
      {"G1 ACTION 0 continue", 0, ready0},
      {"G1 ACTION 0 continue", 5, sent0},             // duplicate
      {"G1 ACTION +0 continue", 10, sent0},           // same key
      {"G1 ACTION   00  continue extra", 19, sent0},  // same key, window not extended
      {"G1 ACTION 0 continue", 25, ready0},           // 25 s after the accepted one
      {"G1 ACTION 0 handoff", 26, "ACT 0 HANDOFF SENT\nACT 0 HANDOFF READY resumed\n"},
      {"G1 ACTION 0 continue", 27, ready0},  // alternating keys never filter
      {"G1 ACTION 5 continue", 28, "ACT 5 CONTINUE SENT\nACT 5 NO SESSION\n"},
      {"G1 ACTION 5 continue", 29, "ACT 5 CONTINUE SENT\n"},
      {"G1 ACTION -1 handoff", 30, "ACT -1 HANDOFF SENT\nACT -1 NO SESSION\n"},
      {"G1 ACTION 2 continue", 31, "ACT 2 CONTINUE SENT\nACT 2 NO SESSION\n"},  // id not a text
      {"G1 ACTION 1 continue", 32, ready1},
      {"G1 ACTION 1 continue", 12, "ACT 1 CONTINUE SENT\n"},  // clock set back
      {"G1 ACTION 1 continue", 52, ready1},                   // exactly 20 s later
      {"G1 ACTION x continue", 60, ""},
      {"G1 ACTION 1.0 continue", 60, ""},
      {"G1 ACTION 0 CONTINUE", 60, ""},
      {"G1 ACTION 0", 60, ""},
      {"G1 ACTION 99999999999999999999 continue", 60, ""},
  };
  for (const auto& step : steps) {
    at(step.atSecond);
    handleLine(step.line);
    // A line that writes nothing shows up as a stray in the next read.
    if (!step.device.empty()) {
      EXPECT_EQ(deviceReceives(step.device), step.device) << step.line;
    }
  }
  EXPECT_EQ(deviceTail(), "");

  const std::vector<json> expectedRequests = {
      {{"id", "a0"}, {"action", "continue"}}, {{"id", "a0"}, {"action", "continue"}},
      {{"id", "a0"}, {"action", "handoff"}},  {{"id", "a0"}, {"action", "continue"}},
      {{"id", "a1"}, {"action", "continue"}}, {{"id", "a1"}, {"action", "continue"}}};
  EXPECT_EQ(requestBodies("/api/agents/action"), expectedRequests);

  EXPECT_EQ(logWith("[action] recv ").size(), std::size(steps));
  EXPECT_EQ(logWith("[action] recv ").front(), "[action] recv G1 ACTION 0 continue");
  EXPECT_EQ(logWith("[action] duplicate ignored "),
            (std::vector<std::string>{"[action] duplicate ignored G1 ACTION 0 continue",
                                      "[action] duplicate ignored G1 ACTION +0 continue",
                                      "[action] duplicate ignored G1 ACTION   00  continue extra",
                                      "[action] duplicate ignored G1 ACTION 5 continue",
                                      "[action] duplicate ignored G1 ACTION 1 continue"}));
  EXPECT_EQ(logWith("[action] ACT ").front(), "[action] ACT 0 CONTINUE READY resumed");

  // Only the actions that reached the hub go on to the DSP engine.
  const std::string forwarded =
      "G1 ACTION 0 continue\nG1 ACTION 0 continue\nG1 ACTION 0 handoff\nG1 ACTION 0 continue\n"
      "G1 ACTION 1 continue\nG1 ACTION 1 continue\n";
  EXPECT_TRUE(testing_support::eventually([&] { return dspEngine.received() == forwarded; }))
      << dspEngine.received();
}

struct ReplyCase {
  const char* name;
  std::string reply;
  std::string result;  // the line after "ACT 0 CONTINUE SENT"
};

TEST_F(AgentActions, ActionRepliesBecomeReadyOrFail) {
  const ReplyCase cases[] = {
      {"ok with mode", R"({"ok":true,"mode":"handed to phone"})",
       "ACT 0 CONTINUE READY handed to phone"},
      {"ok without mode", R"({"ok":true})", "ACT 0 CONTINUE READY"},
      {"ok with empty mode", R"({"ok":true,"mode":""})", "ACT 0 CONTINUE READY"},
      {"ok with a numeric mode", R"({"ok":true,"mode":5,"error":"x"})", "ACT 0 CONTINUE READY"},
      {"refused with error", R"({"ok":false,"error":"agent busy"})",
       "ACT 0 CONTINUE FAIL agent busy"},
      {"refused without error", R"({"ok":false,"mode":"m"})", "ACT 0 CONTINUE FAIL"},
      {"ok as text is not true", R"({"ok":"true","mode":"m","error":"e"})",
       "ACT 0 CONTINUE FAIL e"},
      {"ok as 1 is not true", R"({"ok":1})", "ACT 0 CONTINUE FAIL"},
      {"not JSON", "ok", "ACT 0 CONTINUE FAIL"},
      {"a JSON array", R"([{"ok":true}])", "ACT 0 CONTINUE FAIL"},
      {"an empty body", "", "ACT 0 CONTINUE FAIL"},
      {"control characters in mode become spaces, the rest stays",
       R"({"ok":true,"mode":"a\nPERM x|y\r\u0085\u007f\té中👍"})",
       "ACT 0 CONTINUE READY a PERM x|y    é中👍"},
      {"control characters in error", R"({"ok":false,"error":"no\u0000pe\u009f!\n"})",
       "ACT 0 CONTINUE FAIL no pe ! "},
  };
  for (const auto& c : cases) {
    forgetLastAction();
    hub.serve("/api/agents/action", c.reply);
    log.clear();
    handleLine("G1 ACTION 0 continue");
    const std::string expected = "ACT 0 CONTINUE SENT\n" + c.result + "\n";
    EXPECT_EQ(deviceReceives(expected), expected) << c.name;
    EXPECT_EQ(logWith("[action] ACT "), std::vector<std::string>{"[action] " + c.result}) << c.name;
  }
  EXPECT_EQ(deviceTail(), "");
}

TEST_F(AgentActions, AHubThatNeverAnswersOrIsDownGivesFail) {
  hubRelay.hub.actionTimeout = 300ms;
  hub.neverAnswer("/api/agents/action");
  handleLine("G1 ACTION 1 handoff");
  // SENT goes out before the request starts, so it always comes first.
  const std::string timedOut = "ACT 1 HANDOFF SENT\nACT 1 HANDOFF FAIL\n";
  EXPECT_EQ(deviceReceives(timedOut), timedOut);

  hubRelay.hub.port = testing_support::closedLoopbackPort();
  handleLine("G1 ACTION 0 handoff");
  const std::string expected = "ACT 0 HANDOFF SENT\nACT 0 HANDOFF FAIL\n";
  EXPECT_EQ(deviceReceives(expected), expected);
}

struct PermCase {
  const char* line;
  bool accepted;
  const char* behavior;
};

TEST_F(AgentActions, PermDecisionsArePostedAndClearedAtOnce) {
  // The decision is not awaited: the hub holds it for longer than the test
  // waits, and "PERM -" comes all the same.
  hub.neverAnswer("/api/agents/decide");
  hubRelay.hub.decideTimeout = 60s;
  const PermCase cases[] = {
      {"G1 PERM req-1 allow", true, "allow"},
      {"G1 PERM req|2  deny  more", true, "deny"},
      {"G1 PERM req-3 Allow", false, nullptr},
      {"G1 PERM req-4", false, nullptr},
      {"G1 PERM", false, nullptr},
  };
  std::vector<json> expectedBodies;
  std::string forwarded;
  for (const auto& c : cases) {
    handleLine(c.line);
    if (c.accepted) {
      EXPECT_EQ(deviceReceives("PERM -\n"), "PERM -\n") << c.line;
      forwarded += std::string(c.line) + "\n";
    }
  }
  EXPECT_EQ(deviceTail(), "");
  ASSERT_TRUE(hub.waitForRequests("/api/agents/decide", 2));
  // The two posts travel side by side: nothing orders their arrival.
  auto bodies = requestBodies("/api/agents/decide");
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<json>{{{"id", "req-1"}, {"behavior", "allow"}, {"by", "device"}},
                                       {{"id", "req|2"}, {"behavior", "deny"}, {"by", "device"}}}));
  EXPECT_TRUE(testing_support::eventually([&] { return dspEngine.received() == forwarded; }))
      << dspEngine.received();
}

}  // namespace
