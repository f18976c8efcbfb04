// The ingest forwarder against the fake hub.
#include "channels/forwarder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "relay/hub_client.h"
#include "tests/support/fake_hub.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using testing_support::eventually;

namespace {

using Batch = std::vector<std::string>;

// The shared fake hub, read as the ingest batches it got: the "lines" of
// each request.
class IngestHub {
 public:
  // The path is registered while the fixture is being built, so it can already answer when SetUp
  // hands the port to the relay.
  IngestHub() { hub_.serve(kIngestPath, "{}"); }
  int port() const { return hub_.port(); }
  std::vector<Batch> batches() {
    std::vector<Batch> batches;
    for (const auto& request : hub_.requestsFor(kIngestPath)) {
      // Parsing runs with exceptions off: a malformed body gives a discarded value that is no
      // object, so it turns into the marker batch and fails the comparison instead of throwing.
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      batches.push_back(body.is_object() && body.contains("lines") ? body["lines"].get<Batch>()
                                                                   : Batch{"<not a lines object>"});
    }
    return batches;
  }
  std::vector<std::string> contentTypes() {
    std::vector<std::string> types;
    for (const auto& request : hub_.requestsFor(kIngestPath)) types.push_back(request.contentType);
    return types;
  }

 private:
  static constexpr const char* kIngestPath = "/api/zembra/ingest";
  testing_support::FakeHub hub_;
};

// Each test gets a new fixture and so a new hub with no requests, while hubForwarder and hubRelay
// are globals that SetUp has to put back.
class Forwarder : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::resetDaemonState();
    stopForwarder();
    pointHubAt(hub.port());
  }
  void TearDown() override { stopForwarder(); }

  // The timer goes before the buffer is emptied, so lines left by one case do not turn up in the
  // next one's batch.
  static void stopForwarder() {
    hubForwarder.fwdTimer.reset();
    std::lock_guard<std::mutex> guard(hubForwarder.fwdLock);
    hubForwarder.fwdBuf.clear();
  }
  // Host and port change together in one block on fwdQueue, and not directly from the test thread.
  static void pointHubAt(int port) {
    hubForwarder.fwdQueue->sync([port] {
      hubRelay.hub.host = "127.0.0.1";
      hubRelay.hub.port = port;
    });
  }

  IngestHub hub;
};

struct BatchCase {
  const char* name;
  std::vector<std::string> lines;  // handed to forward() within one period
  std::vector<Batch> batches;      // what the hub receives
};

Batch numbered(int from, int to) {
  Batch lines;
  for (int i = from; i < to; ++i) lines.push_back("G1 NOTEON 1 " + std::to_string(i) + " 100");
  return lines;
}

}  // namespace

TEST_F(Forwarder, PostsTheG1LinesOfAPeriodAsOneBatch) {
  const std::vector<BatchCase> cases = {
      {"one line", {"G1 NOTEON 1 36 110"}, {{"G1 NOTEON 1 36 110"}}},
      {"only G1 lines",
       {"C1 REFRESH", "G1 START", "S_NP x", "g1 stop", "G1", "", " G1 X"},
       {{"G1 START"}}},
      {"70 lines: the newest 64 in order", numbered(0, 70), {numbered(6, 70)}},
      {"no lines: no request", {}, {}},
  };
  // The hub keeps its requests across cases, so each case compares only the tail from here: after
  // the first case seen is 1, and the second is read from index 1.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The timer starts once the period's lines are queued, so they share a tick.
    for (const auto& line : c.lines) forward(line);
    startForwarder();
    // With no batch expected this holds at once, and the sleep below does the checking.
    EXPECT_TRUE(eventually([&] { return hub.batches().size() >= seen + c.batches.size(); }));
    std::this_thread::sleep_for(450ms);  // three more periods: nothing else is posted
    const auto all = hub.batches();
    EXPECT_EQ(std::vector<Batch>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()),
              c.batches);
    seen = all.size();
    stopForwarder();
  }
  for (const auto& type : hub.contentTypes()) EXPECT_EQ(type, "application/json");
}

TEST_F(Forwarder, ARunningForwarderPostsALineAtTheNextTick) {
  startForwarder();
  // Longer than one period, so the forwarder has already ticked with nothing queued.
  std::this_thread::sleep_for(200ms);
  forward("G1 NOTEON 1 36 110");
  // The first batch must be in before the second line is queued, or both could share a tick.
  ASSERT_TRUE(eventually([&] { return !hub.batches().empty(); }));
  forward("G1 NOTEOFF 1 36 0");
  ASSERT_TRUE(eventually([&] { return hub.batches().size() == 2; }));
  EXPECT_EQ(hub.batches(), (std::vector<Batch>{{"G1 NOTEON 1 36 110"}, {"G1 NOTEOFF 1 36 0"}}));
}

TEST_F(Forwarder, AHubThatIsDownLosesThatBatchOnly) {
  pointHubAt(loopback::freePort());
  startForwarder();
  forward("G1 LOST");
  EXPECT_TRUE(eventually([] {
    std::lock_guard<std::mutex> guard(hubForwarder.fwdLock);
    return hubForwarder.fwdBuf.empty();
  }));
  // The buffer empties before the post has ended; the pause lets it fail while the relay still
  // points at the dead port.
  std::this_thread::sleep_for(300ms);

  pointHubAt(hub.port());
  forward("G1 FOUND");
  ASSERT_TRUE(eventually([&] { return !hub.batches().empty(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(hub.batches(), (std::vector<Batch>{{"G1 FOUND"}}));
}
