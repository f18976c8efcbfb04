// The dashboard block and the PERM line as the device receives them from a
// fake hub, through the real HTTP client and serial writer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.h"
#include "interpreter/handle_line.h"
#include "relay/agents_poll.h"
#include "relay/pending_poll.h"
#include "relay/relay_state.h"
#include "tests/support/hub_device_fixture.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class Dashboard : public testing_support::HubAndDevice {
 protected:
  // The block and the PERM line of one tick come from two replies and may
  // arrive in either order, but never one inside the other.
  bool bothArrive(const std::string& block, const std::string& perm) {
    std::string got = deviceReceives(perm);
    if (got.find(block) == std::string::npos) got += deviceReceives(block);
    got += deviceTail(std::chrono::milliseconds(100));
    const bool whole = got == block + perm || got == perm + block;
    if (!whole) ADD_FAILURE() << "device got: " << got;
    return whole;
  }
};

const char* const kNoMedia = "";  // an empty body is no JSON object

struct BlockCase {
  const char* name;
  std::string list;   // reply of /api/agents/list
  std::string media;  // reply of /api/media ("" for none)
  std::string block;  // exactly what the device gets
};

std::vector<std::string> lastAgentIds() {
  std::lock_guard<std::mutex> guard(hubRelay.agentsLock);
  std::vector<std::string> ids;
  for (const auto& agent : hubRelay.lastAgents) ids.push_back(agent.value("id", std::string("?")));
  return ids;
}

std::string tenSteps() {
  json steps = json::array();
  // Appended, not "s" + a temporary string, which GCC 12 warns about falsely.
  for (int i = 0; i < 10; ++i) steps.push_back(std::string("s").append(std::to_string(i)));
  return steps.dump();
}

std::string twentyMessages() {
  json messages = json::array();
  for (int i = 0; i < 20; ++i)
    messages.push_back({{"role", "user"}, {"text", std::string("m").append(std::to_string(i))}});
  return messages.dump();
}

TEST_F(Dashboard, HubRepliesBecomeExactDeviceBlocks) {
  const BlockCase cases[] = {
      {"pending and an empty list", R"({"pending":2,"list":[]})", kNoMedia, "AG 2 0\nEND\nNP ||0\n"},
      {"an entry with only an id", R"({"list":[{"id":"a"}]})", kNoMedia,
       "AG 0 1\nSESS ||unknown||0|0||-1|0|0\nEND\nNP ||0\n"},
      {"every field, integral float counts as integer",
       R"({"pending":1.0,"list":[{"id":"a","agent":"claude","app":"cli","state":"running",
           "activity":"editing","tokens":1200,"limit":200000.0,"cwd":"/home/u/proj/",
           "ageSec":5,"turnSec":12,"sessionSec":300}]})",
       kNoMedia, "AG 1 1\nSESS claude|cli|running|editing|1200|200000|proj|5|12|300\nEND\nNP ||0\n"},
      {"wrong types take defaults; ageSec missing, string or fraction is -1",
       R"({"pending":"3","list":[
           {"agent":5,"state":null,"tokens":"7","limit":true,"turnSec":1.5},
           {"ageSec":"4","tokens":-3,"sessionSec":9007199254740993},
           {"ageSec":2.5,"tokens":1e30,"state":"idle"}]})",
       kNoMedia,
       "AG 0 3\nSESS ||unknown||0|0||-1|0|0\nSESS ||unknown||-3|0||-1|0|9007199254740993\n"
       "SESS ||idle||0|0||-1|0|0\nEND\nNP ||0\n"},
      {"cwd variants", R"({"list":[{"cwd":"/"},{"cwd":"proj"},{"cwd":"/a/b"}]})", kNoMedia,
       "AG 0 3\nSESS ||unknown||0|0||-1|0|0\nSESS ||unknown||0|0|proj|-1|0|0\n"
       "SESS ||unknown||0|0|b|-1|0|0\nEND\nNP ||0\n"},
      {"empty cwd and a trailing double slash", R"({"list":[{"cwd":""},{"cwd":"src//"}]})", kNoMedia,
       "AG 0 2\nSESS ||unknown||0|0||-1|0|0\nSESS ||unknown||0|0|src|-1|0|0\nEND\nNP ||0\n"},
      {"six steps and eight messages at most, indexed by agent",
       R"({"list":[{"id":"a"},{"id":"b","steps":)" + tenSteps() + R"(,"messages":)" +
           twentyMessages() + "}]}",
       kNoMedia,
       "AG 0 2\nSESS ||unknown||0|0||-1|0|0\nSESS ||unknown||0|0||-1|0|0\n"
       "STEP 1|s0\nSTEP 1|s1\nSTEP 1|s2\nSTEP 1|s3\nSTEP 1|s4\nSTEP 1|s5\n"
       "MSG 1|user|m0\nMSG 1|user|m1\nMSG 1|user|m2\nMSG 1|user|m3\n"
       "MSG 1|user|m4\nMSG 1|user|m5\nMSG 1|user|m6\nMSG 1|user|m7\nEND\nNP ||0\n"},
      {"one wrong element drops the whole array",
       R"({"list":[{"steps":["a",1],"messages":[{"role":"r","text":"t"},"x"]},
                   {"steps":["ok"],"messages":[{"role":1},{}]}]})",
       kNoMedia,
       "AG 0 2\nSESS ||unknown||0|0||-1|0|0\nSESS ||unknown||0|0||-1|0|0\n"
       "STEP 1|ok\nMSG 1||\nMSG 1||\nEND\nNP ||0\n"},
      {"a list with one element that is not an object is no list",
       R"({"pending":4,"list":[{"id":"a"},7]})", kNoMedia, "AG 4 0\nEND\nNP ||0\n"},
      {"bar, line feed, emoji and Chinese in fields",
       R"({"list":[{"agent":"a|b","activity":"line1\nline2|x","cwd":"/w/项目|1",
                    "steps":["改\r\n好👍"],"messages":[{"role":"as|st","text":"é"}]}]})",
       kNoMedia,
       "AG 0 1\nSESS a/b||unknown|line1 line2/x|0|0|项目/1|-1|0|0\nSTEP 0|改  好 \n"
       "MSG 0|as/st| \nEND\nNP ||0\n"},
      {"media playing", R"({"list":[]})",
       R"({"now":{"title":"So|ng","artist":"歌手\n","playing":true}})",
       "AG 0 0\nEND\nNP So/ng|歌手 |1\n"},
      {"media without playing, or playing not a boolean", R"({"list":[]})",
       R"({"now":{"title":"t","playing":"true"}})", "AG 0 0\nEND\nNP t||0\n"},
      {"media without now, now not an object", R"({"list":[]})", R"({"now":"t","title":"x"})",
       "AG 0 0\nEND\nNP ||0\n"},
      {"media reply not an object", R"({"list":[]})", R"([{"now":{"title":"t"}}])",
       "AG 0 0\nEND\nNP ||0\n"},
      {"list reply not JSON: the NP line alone", "<html>", R"({"now":{"playing":true}})",
       "NP ||1\n"},
      {"list reply a JSON array: the NP line alone", R"([{"list":[]}])", kNoMedia, "NP ||0\n"},
  };
  for (const auto& c : cases) {
    hub.serve("/api/agents/list", c.list);
    hub.serve("/api/media", c.media);
    pollAgents();
    EXPECT_EQ(deviceReceives(c.block), c.block) << c.name;
  }
  EXPECT_EQ(deviceTail(), "");
}

TEST_F(Dashboard, FiveAgentsAreAllKeptAndAnUnusableReplyKeepsThem) {
  hub.serve(
      "/api/agents/list",
      R"({"pending":0,"list":[{"id":"a0"},{"id":"a1"},{"id":"a2"},{"id":"a3"},{"id":"a4"}]})");
  const std::string session = "SESS ||unknown||0|0||-1|0|0\n";
  const std::string block = "AG 0 5\n" + session + session + session + "END\nNP ||0\n";
  pollAgents();
  EXPECT_EQ(deviceReceives(block), block);
  EXPECT_EQ(lastAgentIds(), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));

  hub.serve("/api/agents/list", "not json");
  pollAgents();
  EXPECT_EQ(deviceReceives("NP ||0\n"), "NP ||0\n");
  EXPECT_EQ(lastAgentIds().size(), 5u);

  // An object without a usable list empties it.
  hub.serve("/api/agents/list", R"({"pending":1})");
  pollAgents();
  EXPECT_EQ(deviceReceives("AG 1 0\nEND\nNP ||0\n"), "AG 1 0\nEND\nNP ||0\n");
  EXPECT_TRUE(lastAgentIds().empty());
}

// A reply nested deeper than 64 levels is no reply: the agent list keeps
// its last value, the PERM line and the media fall back as for a reply that
// is not JSON. Deep enough, such a reply used to end the daemon.
TEST_F(Dashboard, RepliesNestedDeeperThanSixtyFourLevelsAreRefused) {
  const auto arrays = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const auto objects = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += R"({"k":)";
    return text + "0" + std::string(depth, '}');
  };
  // Levels: the reply, "list", the entry, then the extra key's own.
  const auto listWithExtra = [](const std::string& extra) {
    return R"({"pending":0,"list":[{"id":"deep","x":)" + extra + "}]}";
  };
  const std::string session = "SESS ||unknown||0|0||-1|0|0\n";
  struct Case {
    const char* name;
    std::string list;
    std::string block;
  };
  const Case cases[] = {
      {"64 levels with arrays", listWithExtra(arrays(61)), "AG 0 1\n" + session + "END\nNP ||0\n"},
      {"64 levels with objects", listWithExtra(objects(61)), "AG 0 1\n" + session + "END\nNP ||0\n"},
      {"brackets inside a string are text", listWithExtra('"' + arrays(5000) + '"'),
       "AG 0 1\n" + session + "END\nNP ||0\n"},
      {"65 levels", listWithExtra(arrays(62)), "NP ||0\n"},
      {"100,000 levels of arrays", listWithExtra(arrays(100000)), "NP ||0\n"},
      {"100,000 levels of objects", listWithExtra(objects(100000)), "NP ||0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> guard(hubRelay.agentsLock);
      hubRelay.lastAgents = {json{{"id", "kept"}}};
    }
    hub.serve("/api/agents/list", c.list);
    hub.serve("/api/media", R"({"now":{"title":"t","x":)" + arrays(100000) + "}}");
    pollAgents();
    EXPECT_EQ(deviceReceives(c.block), c.block);
    const bool refused = c.block == "NP ||0\n";
    EXPECT_EQ(lastAgentIds(), std::vector<std::string>{refused ? "kept" : "deep"});
  }
  hub.serve("/api/agents/pending", R"({"pending":[{"id":"r1","x":)" + arrays(100000) + "}]}");
  pollPending();
  EXPECT_EQ(deviceReceives("PERM -\n"), "PERM -\n");
  EXPECT_EQ(deviceTail(), "");
}

TEST_F(Dashboard, DebugEchoOnlyWhenTheVariableIsExactlyOne) {
  testing_support::LogCapture log;
  hub.serve("/api/agents/list", R"({"list":[]})");
  const std::string block = "AG 0 0\nEND\nNP ||0\n";
  for (const char* value : {"true", "yes", " 1", "1"}) {
    ::setenv("ZEMBRAD_DEBUG_SERIAL", value, 1);
    pollAgents();
    EXPECT_EQ(deviceReceives(block), block) << value;
  }
  ::unsetenv("ZEMBRAD_DEBUG_SERIAL");
  // Only the last poll echoes, as one message (the writer logs the block too).
  std::vector<std::string> echoed;
  for (const auto& line : log.lines()) {
    if (line.starts_with("[write] ")) echoed.push_back(line);
  }
  EXPECT_EQ(echoed, std::vector<std::string>{"[write] AG 0 0"});
}

struct PendingCase {
  const char* name;
  std::string reply;
  std::string line;
};

TEST_F(Dashboard, PendingRepliesBecomeOnePermLine) {
  const PendingCase cases[] = {
      {"two requests: the first",
       R"({"pending":[{"id":"r1","tool":"Bash","detail":"ls"},{"id":"r2"}]})", "PERM r1|Bash|ls\n"},
      {"only the id", R"({"pending":[{"id":"r9"}]})", "PERM r9||\n"},
      {"bar and line feed in fields", R"({"pending":[{"id":"r|1","tool":"T\n","detail":"a|b\r"}]})",
       "PERM r/1|T |a/b \n"},
      {"empty array", R"({"pending":[]})", "PERM -\n"},
      {"no pending key", R"({"list":[]})", "PERM -\n"},
      {"first without id, second with", R"({"pending":[{"tool":"x"},{"id":"r2"}]})", "PERM -\n"},
      {"empty or non-text id", R"({"pending":[{"id":""}]})", "PERM -\n"},
      {"numeric id", R"({"pending":[{"id":12}]})", "PERM -\n"},
      {"one element not an object", R"({"pending":[{"id":"r1"},"r2"]})", "PERM -\n"},
      {"not JSON", "PERM r1||", "PERM -\n"},
      {"top level an array", R"([{"id":"r1"}])", "PERM -\n"},
  };
  for (const auto& c : cases) {
    hub.serve("/api/agents/pending", c.reply);
    pollPending();
    EXPECT_EQ(deviceReceives(c.line), c.line) << c.name;
  }
  EXPECT_EQ(deviceTail(), "");
}

TEST_F(Dashboard, HubDownGivesBareNpAndPermLines) {
  {
    std::lock_guard<std::mutex> guard(hubRelay.agentsLock);
    hubRelay.lastAgents = {json{{"id", "kept"}}};
  }
  hubRelay.hub.port = testing_support::closedLoopbackPort();
  for (int poll = 0; poll < 2; ++poll) {
    pollAgents();
    pollPending();
    EXPECT_TRUE(bothArrive("NP ||0\n", "PERM -\n"));
  }
  EXPECT_EQ(lastAgentIds(), std::vector<std::string>{"kept"});
}

// A hub that goes down and comes back costs the log one line each way,
// however many polls fail in between.
TEST_F(Dashboard, TheHubsStateIsSaidOncePerChange) {
  testing_support::LogCapture log;
  const auto said = [&](const std::string& start) {
    size_t n = 0;
    for (const auto& line : log.lines()) n += line.starts_with(start) ? 1 : 0;
    return n;
  };
  const std::string up = "http://127.0.0.1:" + std::to_string(hub.port());
  hub.serve("/api/agents/list", R"({"list":[]})");
  pollAgents();  // a hub that answers from the start is not mentioned
  deviceReceives("NP ||0\n");

  const int downPort = testing_support::closedLoopbackPort();
  hubRelay.hub.port = downPort;
  for (int poll = 0; poll < 3; ++poll) {
    pollAgents();
    EXPECT_EQ(deviceReceives("NP ||0\n"), "NP ||0\n");
  }
  const std::string down = "[zembrad-serial] ⚠️ hub http://127.0.0.1:" + std::to_string(downPort) + " 无法访问：";
  EXPECT_EQ(said(down), 1u);
  for (const auto& line : log.lines()) {
    if (line.starts_with(down)) {
      EXPECT_NE(line.find("Connection refused"), std::string::npos) << line;
    }
  }

  hubRelay.hub.port = hub.port();
  for (int poll = 0; poll < 2; ++poll) {
    pollAgents();
    deviceReceives("NP ||0\n");
  }
  EXPECT_TRUE(log.waitForLine("[zembrad-serial] hub 已恢复 " + up));
  EXPECT_EQ(said("[zembrad-serial] hub "), 1u);  // back once
  EXPECT_EQ(said(down), 1u);
}

TEST_F(Dashboard, NoAddressNoRequest) {
  hubRelay.hub.host = "";
  pollAgents();
  pollPending();
  hubRelay.hub.port = 0;
  hubRelay.hub.host = "127.0.0.1";
  pollAgents();
  EXPECT_EQ(deviceTail(300ms), "");
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Dashboard, DeviceNoticesPollTheHub) {
  hub.serve("/api/agents/list", R"({"list":[]})");
  hub.serve("/api/agents/pending", R"({"pending":[{"id":"r1"}]})");
  handleLine("C1 REFRESH now");
  EXPECT_EQ(deviceReceives("NP ||0\n"), "AG 0 0\nEND\nNP ||0\n");
  EXPECT_EQ(deviceTail(), "");
  handleLine("C1 OPENED");
  EXPECT_TRUE(bothArrive("AG 0 0\nEND\nNP ||0\n", "PERM r1||\n"));
}

// No hub: C1 REFRESH asks only for the agent list and the media, so the
// device gets NP ||0 alone; C1 OPEN adds the pending requests' PERM -.
TEST_F(Dashboard, DeviceNoticesWithoutAHub) {
  hubRelay.hub.port = 1;  // nothing listens there
  handleLine("C1 REFRESH");
  EXPECT_EQ(deviceReceives("NP ||0\n"), "NP ||0\n");
  EXPECT_EQ(deviceTail(), "");
  handleLine("C1 OPEN");
  EXPECT_TRUE(bothArrive("NP ||0\n", "PERM -\n"));
}

}  // namespace
