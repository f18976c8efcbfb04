// The dashboard block and the PERM line as the device receives them from a
// fake hub, through the real HTTP client and serial writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/log.h"
#include "interpreter/handle_line.h"
#include "relay/hub_client.h"
#include "relay/hub_polls.h"
#include "serial/connection.h"
#include "tests/support/child_process.h"
#include "tests/support/hub_device_fixture.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Most tests script the fake hub's replies with hub.serve, start a poll with pollAgents,
// pollPending or a handleLine notice, then compare the exact bytes the device got. Replies are
// handled on another thread, so a test first waits for the device's text and only then looks at
// shared state such as hubRelay.lastAgents. A final deviceTail shows that nothing more was sent.
class Dashboard : public testing_support::HubAndDevice {
 protected:
  // The block and the PERM line of one tick come from two replies and may
  // arrive in either order, but never one inside the other.
  bool bothArrive(const std::string& block, const std::string& perm) {
    // Waiting for the PERM line also returns what came before it. If the block was first, it is
    // already in here and must not be waited for again.
    std::string got = deviceReceives(perm);
    if (got.find(block) == std::string::npos) got += deviceReceives(block);
    // A short extra wait catches a second copy or a stray line, which would otherwise turn up in
    // the next check.
    got += deviceTail(std::chrono::milliseconds(100));
    // Comparing the whole text with the two allowed orders also rejects a PERM line that landed
    // between two lines of the block.
    const bool whole = got == block + perm || got == perm + block;
    if (!whole) ADD_FAILURE() << "device got: " << got;
    return whole;
  }
};

const char* const kNoMedia = "";  // an empty body is no JSON object

// One tick of pollAgents: the two replies that go in and the bytes that must come out.
struct BlockCase {
  const char* name;
  std::string list;   // reply of /api/agents/list
  std::string media;  // reply of /api/media ("" for none)
  std::string block;  // exactly what the device gets
};

// Takes a copy of the ids under agentsLock, in list order, because a poll may replace the list
// from another thread. An entry without an id shows as "?".
std::vector<std::string> lastAgentIds() {
  std::lock_guard<std::mutex> guard(hubRelay.agentsLock);
  std::vector<std::string> ids;
  for (const auto& agent : hubRelay.lastAgents) ids.push_back(agent.value("id", std::string("?")));
  return ids;
}

// The JSON text of s0 to s9, ready to be spliced into a raw reply. The expected block ends at s5,
// so four steps are cut.
std::string tenSteps() {
  json steps = json::array();
  // Appended, not "s" + a temporary string, which GCC 12 warns about falsely.
  for (int i = 0; i < 10; ++i) steps.push_back(std::string("s").append(std::to_string(i)));
  return steps.dump();
}

// The JSON text of m0 to m19, all from "user". The expected block ends at m7, so twelve messages
// are cut.
std::string twentyMessages() {
  json messages = json::array();
  for (int i = 0; i < 20; ++i)
    messages.push_back({{"role", "user"}, {"text", std::string("m").append(std::to_string(i))}});
  return messages.dump();
}

TEST_F(Dashboard, HubRepliesBecomeExactDeviceBlocks) {
  // A SESS line holds agent, app, state, activity, tokens, limit, the last part of cwd, ageSec,
  // turnSec and sessionSec. Missing or mistyped values become empty text, "unknown", 0, or -1 for
  // ageSec. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it survives only if read
  // as an integer. The cwd is cut at its last slash before a bar is turned into one: "/w/项目|1"
  // gives "项目/1", not "1".
  const BlockCase cases[] = {
      {"pending and an empty list", R"({"pending":2,"list":[]})", kNoMedia,
       "AG 2 0\nEND\nNP ||0\n"},
      {"an entry with only an id", R"({"list":[{"id":"a"}]})", kNoMedia,
       "AG 0 1\nSESS ||unknown||0|0||-1|0|0\nEND\nNP ||0\n"},
      {"every field, integral float counts as integer",
       R"({"pending":1.0,"list":[{"id":"a","agent":"claude","app":"cli","state":"running",
           "activity":"editing","tokens":1200,"limit":200000.0,"cwd":"/home/u/proj/",
           "ageSec":5,"turnSec":12,"sessionSec":300}]})",
       kNoMedia,
       "AG 1 1\nSESS claude|cli|running|editing|1200|200000|proj|5|12|300\nEND\nNP ||0\n"},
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
      {"empty cwd and a trailing double slash", R"({"list":[{"cwd":""},{"cwd":"src//"}]})",
       kNoMedia,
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
  // Both replies are set anew for each case, so that no media or list carries over from the one
  // before.
  for (const auto& c : cases) {
    hub.serve("/api/agents/list", c.list);
    hub.serve("/api/media", c.media);
    pollAgents();
    // The returned text starts where the previous case stopped reading, so an extra line from
    // either case breaks the equality. This is also how the "NP line alone" cases notice an AG
    // line they do not expect.
    EXPECT_EQ(deviceReceives(c.block), c.block) << c.name;
  }
  // Covers the last case, which has no successor to notice surplus output.
  EXPECT_EQ(deviceTail(), "");
}

TEST_F(Dashboard, FiveAgentsAreAllKeptAndAnUnusableReplyKeepsThem) {
  hub.serve(
      "/api/agents/list",
      R"({"pending":0,"list":[{"id":"a0"},{"id":"a1"},{"id":"a2"},{"id":"a3"},{"id":"a4"}]})");
  const std::string session = "SESS ||unknown||0|0||-1|0|0\n";
  // The AG line counts all five agents, but only three SESS lines follow it.
  const std::string block = "AG 0 5\n" + session + session + session + "END\nNP ||0\n";
  pollAgents();
  EXPECT_EQ(deviceReceives(block), block);
  // The daemon keeps the two agents that the device is not shown, in the hub's order.
  EXPECT_EQ(lastAgentIds(), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4"}));

  // Text that does not parse sends no AG block, since an empty one would wipe the device's list.
  // The media part of the tick still goes out.
  hub.serve("/api/agents/list", "not json");
  pollAgents();
  EXPECT_EQ(deviceReceives("NP ||0\n"), "NP ||0\n");
  EXPECT_EQ(lastAgentIds().size(), 5u);

  // An object without a usable list empties it.
  hub.serve("/api/agents/list", R"({"pending":1})");
  // Here the reply is an object, so it counts: pending is taken from it and the missing list means
  // no agents. That is the difference from the unparsable reply above, which leaves the five in
  // place.
  pollAgents();
  EXPECT_EQ(deviceReceives("AG 1 0\nEND\nNP ||0\n"), "AG 1 0\nEND\nNP ||0\n");
  EXPECT_TRUE(lastAgentIds().empty());
}

// A reply nested deeper than 64 levels is no reply: the agent list keeps
// its last value, the PERM line and the media fall back as for a reply that
// is not JSON. Deep enough, such a reply used to end the daemon.
TEST_F(Dashboard, RepliesNestedDeeperThanSixtyFourLevelsAreRefused) {
  // The brackets nest one inside the other, so arrays(3) is "[[[]]]" and has exactly three levels.
  const auto arrays = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The same depth made of objects, with a 0 in the innermost: objects(2) is {"k":{"k":0}}.
  const auto objects = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += R"({"k":)";
    return text + "0" + std::string(depth, '}');
  };
  // Levels: the reply, "list", the entry, then the extra key's own.
  const auto listWithExtra = [](const std::string& extra) {
    // The extra value starts on the fourth level, below the reply, the list and the entry. So 61
    // levels of its own make 64 in all, the deepest accepted, and 62 make 65.
    return R"({"pending":0,"list":[{"id":"deep","x":)" + extra + "}]}";
  };
  const std::string session = "SESS ||unknown||0|0||-1|0|0\n";
  struct Case {
    const char* name;
    std::string list;
    std::string block;
  };
  // The first two cases sit exactly on the limit and the fourth is one level past it. The quoted
  // brackets show that depth is counted in JSON structure and not by counting bracket characters.
  const Case cases[] = {
      {"64 levels with arrays", listWithExtra(arrays(61)), "AG 0 1\n" + session + "END\nNP ||0\n"},
      {"64 levels with objects", listWithExtra(objects(61)),
       "AG 0 1\n" + session + "END\nNP ||0\n"},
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
      // Seeded afresh for each case. An accepted reply replaces "kept" with "deep", so the id left
      // at the end tells which way the reply went.
      hubRelay.lastAgents = {json{{"id", "kept"}}};
    }
    hub.serve("/api/agents/list", c.list);
    // The media reply is too deep in every case. Had it been accepted, its title would show as "NP
    // t||0".
    hub.serve("/api/media", R"({"now":{"title":"t","x":)" + arrays(100000) + "}}");
    pollAgents();
    EXPECT_EQ(deviceReceives(c.block), c.block);
    // An accepted list gives an AG block before the NP line, so a bare NP line as the expected
    // text marks the refused cases.
    const bool refused = c.block == "NP ||0\n";
    EXPECT_EQ(lastAgentIds(), std::vector<std::string>{refused ? "kept" : "deep"});
  }
  // The request has a usable id, so "PERM -" can only come from refusing the reply as a whole.
  // Otherwise the line would be "PERM r1||".
  hub.serve("/api/agents/pending", R"({"pending":[{"id":"r1","x":)" + arrays(100000) + "}]}");
  pollPending();
  EXPECT_EQ(deviceReceives("PERM -\n"), "PERM -\n");
  EXPECT_EQ(deviceTail(), "");
}

// The journal: chat messages and the commands agents ask to run stay out of
// it unless ZEMBRAD_DEBUG_SERIAL is exactly "1". Without it each kind of
// text is said by the kinds of its lines, once per change; with it every
// line written is logged behind its prefix.
TEST_F(Dashboard, HubTextReachesTheLogOnlyWithTheDebugSwitch) {
  // Texts that the hub sends below and that must not appear in any log line while the switch is
  // off.
  const std::string secrets[] = {"please fix the build with token s3cr3t",
                                 "make -j8 test",
                                 "Bash",
                                 "claude",
                                 "Song Title",
                                 "Band"};
  hub.serve("/api/agents/list",
            json{{"pending", 1},
                 {"list",
                  json::array({json{
                      {"id", "a1"},
                      {"agent", "claude"},
                      {"steps", json::array({"step one", "step two"})},
                      {"messages", json::array({json{{"role", "user"}, {"text", secrets[0]}}})}}})}}
                .dump());
  hub.serve("/api/media", R"({"now":{"title":"Song Title","artist":"Band","playing":true}})");
  hub.serve("/api/agents/pending",
            R"({"pending":[{"id":"req-1","tool":"Bash","detail":"make -j8 test"}]})");
  const std::string block =
      "AG 1 1\nSESS claude||unknown||0|0||-1|0|0\nSTEP 0|step one\nSTEP 0|step two\n"
      "MSG 0|user|please fix the build with token s3cr3t\nEND\nNP Song Title|Band|1\n";
  const std::string perm = "PERM req-1|Bash|make -j8 test\n";
  // One full round of both polls. ASSERT_TRUE returns from the lambda alone, so a failure here is
  // recorded but the test goes on.
  const auto tick = [&] {
    pollAgents();
    pollPending();
    ASSERT_TRUE(bothArrive(block, perm));
  };

  // A null pointer stands for the variable being unset. The others are near misses, including " 1"
  // with a leading space. The cast gives all the elements one type, which the braced list needs in
  // order to compile.
  for (const char* value : {static_cast<const char*>(nullptr), "true", "yes", " 1"}) {
    SCOPED_TRACE(value ? value : "unset");
    // shapeSaid belongs to the write queue, so it is cleared there. Without this, the second value
    // would log nothing, because the first round has already said the same shapes.
    deviceWrites.serialWriteQueue->sync(
        [] { deviceWrites.shapeSaid.clear(); });  // nothing said yet
    if (value) {
      ::setenv("ZEMBRAD_DEBUG_SERIAL", value, 1);
    } else {
      ::unsetenv("ZEMBRAD_DEBUG_SERIAL");
    }
    // A new capture for each value, so that the exact comparison below sees this round alone.
    testing_support::LogCapture log;
    // Three identical ticks, yet the expected log has one line for the block and one for PERM: an
    // unchanged shape is not said again.
    for (int i = 0; i < 3; ++i) tick();
    // A relay from the device follows the same rule.
    handleLine("G1 NP Other Song|Other Band|0");
    EXPECT_EQ(deviceReceives("NP Other Song|Other Band|0\n"), "NP Other Song|Other Band|0\n");
    handleLine("G1 DETAIL req-1 make -j8 test");
    EXPECT_EQ(deviceReceives("DETAIL req-1 make -j8 test\n"), "DETAIL req-1 make -j8 test\n");
    // An empty job returns only after the jobs queued before it have run, so their log lines are
    // there to be read.
    deviceWrites.serialWriteQueue->sync([] {});
    std::vector<std::string> lines = log.lines();
    std::sort(lines.begin(), lines.end());  // the block and the PERM line race
    // The list must stay in sorted order to match. Byte counts include the line feed: "DETAIL
    // req-1 make -j8 test" is 26 characters plus one, so 27. The block has seven lines, as STEP×2
    // stands for two.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[to-device] AG SESS STEP×2 MSG END NP（7 行，" +
                             std::to_string(block.size()) + " 字节）",
                         "[to-device] DETAIL（1 行，27 字节）",
                         "[to-device] NP（1 行，27 字节）",
                         "[to-device] PERM（1 行，30 字节）",
                     }));
    for (const auto& line : log.lines()) {
      for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }

  ::setenv("ZEMBRAD_DEBUG_SERIAL", "1", 1);
  // Captured anew after the switch is turned on, so that none of the summaries from above are in
  // it.
  testing_support::LogCapture log;
  tick();
  ::unsetenv("ZEMBRAD_DEBUG_SERIAL");
  deviceWrites.serialWriteQueue->sync([] {});
  // With the switch on, two prefixes appear. Lines behind "[to-device] " go into written and lines
  // behind "[write] " into echoed. A line with neither prefix fails the test.
  std::vector<std::string> written, echoed;
  for (const auto& line : log.lines()) {
    if (line.starts_with("[to-device] ")) {
      // 12 is the length of "[to-device] " with its space.
      written.push_back(line.substr(12));
    } else {
      ASSERT_TRUE(line.starts_with("[write] ")) << "a line without its prefix: " << line;
      // 8 is the length of "[write] " with its space.
      echoed.push_back(line.substr(8));
    }
  }
  const auto blockLines = testing_support::linesOf(block);
  // Only the block is echoed behind "[write] "; the PERM line is not. There is no race within the
  // block, so its order is checked too.
  EXPECT_EQ(echoed, blockLines);
  std::vector<std::string> expectedWritten = blockLines;
  // Log lines carry no line feed, so the one at the end of perm is cut off.
  expectedWritten.push_back(perm.substr(0, perm.size() - 1));
  // The PERM line may be written before or after the block, so both sides are sorted and only
  // their contents compared.
  std::sort(written.begin(), written.end());
  std::sort(expectedWritten.begin(), expectedWritten.end());
  EXPECT_EQ(written, expectedWritten);
}

struct PendingCase {
  const char* name;
  std::string reply;
  std::string line;
};

TEST_F(Dashboard, PendingRepliesBecomeOnePermLine) {
  // The first request alone decides: if it has no usable id, a good second one is not used
  // instead. One element that is not an object voids the whole array, even after a good first one.
  // Text that looks like a PERM line is not passed on either, as it is no JSON.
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
    // A known entry, to show at the end that failed polls leave the agent list alone.
    hubRelay.lastAgents = {json{{"id", "kept"}}};
  }
  hubRelay.hub.port = testing_support::closedLoopbackPort();
  // The second round shows that the bare lines are sent on each failed poll, not just when the hub
  // goes away.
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
  // Counts the captured lines that begin with the given text.
  const auto said = [&](const std::string& start) {
    size_t n = 0;
    for (const auto& line : log.lines()) n += line.starts_with(start) ? 1 : 0;
    return n;
  };
  const std::string up = "http://127.0.0.1:" + std::to_string(hub.port());
  hub.serve("/api/agents/list", R"({"list":[]})");
  pollAgents();  // a hub that answers from the start is not mentioned
  // Waits until the first poll is done before the port changes, so that its reply is not mixed up
  // with the failures that follow.
  deviceReceives("NP ||0\n");

  const int downPort = testing_support::closedLoopbackPort();
  hubRelay.hub.port = downPort;
  for (int poll = 0; poll < 3; ++poll) {
    pollAgents();
    // Each poll is finished before the next one starts, so these are three failures in a row and
    // not three at once.
    EXPECT_EQ(deviceReceives("NP ||0\n"), "NP ||0\n");
  }
  // Stops before the reason, which comes from the HTTP client and is looked for separately below.
  const std::string down =
      "[zembrad-serial] ⚠️ hub http://127.0.0.1:" + std::to_string(downPort) + " 无法访问：";
  EXPECT_EQ(said(down), 1u);
  for (const auto& line : log.lines()) {
    if (line.starts_with(down)) {
      EXPECT_NE(line.find("Connection refused"), std::string::npos) << line;
    }
  }

  hubRelay.hub.port = hub.port();
  // Two good polls, so that the count below also shows the second one to be silent.
  for (int poll = 0; poll < 2; ++poll) {
    pollAgents();
    deviceReceives("NP ||0\n");
  }
  EXPECT_TRUE(log.waitForLine("[zembrad-serial] hub 已恢复 " + up));
  // The line for a lost hub has a warning sign before "hub", so this prefix matches only the
  // recovery.
  EXPECT_EQ(said("[zembrad-serial] hub "), 1u);  // back once
  EXPECT_EQ(said(down), 1u);
}

TEST_F(Dashboard, NoAddressNoRequest) {
  hubRelay.hub.host = "";
  pollAgents();
  pollPending();
  // The second way to have no address: a good host but port 0.
  hubRelay.hub.port = 0;
  hubRelay.hub.host = "127.0.0.1";
  pollAgents();
  // A request that was tried and failed would still send "NP ||0", as the hub-down test shows.
  // Silence therefore means that none was made.
  EXPECT_EQ(deviceTail(300ms), "");
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(Dashboard, DeviceNoticesPollTheHub) {
  hub.serve("/api/agents/list", R"({"list":[]})");
  hub.serve("/api/agents/pending", R"({"pending":[{"id":"r1"}]})");
  // The word after REFRESH makes no difference to the result.
  handleLine("C1 REFRESH now");
  // A request is pending, but REFRESH fetches no pending requests, so no PERM line may come before
  // the NP line or after it.
  EXPECT_EQ(deviceReceives("NP ||0\n"), "AG 0 0\nEND\nNP ||0\n");
  EXPECT_EQ(deviceTail(), "");
  // OPENED polls both, just as C1 OPEN does in the next test.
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
