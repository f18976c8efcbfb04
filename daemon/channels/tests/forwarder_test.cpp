// The ingest forwarder against a small fake hub on a free loopback port.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "channels/channels_state.h"
#include "channels/forwarder.h"
#include "relay/relay_state.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using testing_support::eventually;

namespace {

using Batch = std::vector<std::string>;

// Records the "lines" of every ingest request it gets.
class FakeHub {
 public:
  FakeHub() {
    server_.Post("/api/zembra/ingest", [this](const httplib::Request& request, httplib::Response& response) {
      const auto body = nlohmann::json::parse(request.body, nullptr, false);
      std::lock_guard<std::mutex> guard(batchesLock_);
      contentTypes_.push_back(request.get_header_value("Content-Type"));
      batches_.push_back(body.is_object() && body.contains("lines") ? body["lines"].get<Batch>()
                                                                    : Batch{"<not a lines object>"});
      response.set_content("{}", "application/json");
    });
    server_.set_keep_alive_max_count(1);  // so stop() needs no idle connection to time out
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeHub() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<Batch> batches() {
    std::lock_guard<std::mutex> guard(batchesLock_);
    return batches_;
  }
  std::vector<std::string> contentTypes() {
    std::lock_guard<std::mutex> guard(batchesLock_);
    return contentTypes_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex batchesLock_;
  std::vector<Batch> batches_;
  std::vector<std::string> contentTypes_;
};

class Forwarder : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::resetBridge();
    stopForwarder();
    pointHubAt(hub.port());
  }
  void TearDown() override { stopForwarder(); }

  static void stopForwarder() {
    hubForwarder.fwdTimer.reset();
    std::lock_guard<std::mutex> guard(hubForwarder.fwdLock);
    hubForwarder.fwdBuf.clear();
  }
  static void pointHubAt(int port) {
    hubForwarder.fwdQueue->sync([port] {
      hubRelay.hub.host = "127.0.0.1";
      hubRelay.hub.port = port;
    });
  }

  FakeHub hub;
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
      {"only G1 lines", {"C1 REFRESH", "G1 START", "S_NP x", "g1 stop", "G1", "", " G1 X"}, {{"G1 START"}}},
      {"70 lines: the newest 64 in order", numbered(0, 70), {numbered(6, 70)}},
      {"no lines: no request", {}, {}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The timer starts once the period's lines are queued, so they share a tick.
    for (const auto& line : c.lines) forward(line);
    startForwarder();
    EXPECT_TRUE(eventually([&] { return hub.batches().size() >= seen + c.batches.size(); }));
    std::this_thread::sleep_for(450ms);  // three more periods: nothing else is posted
    const auto all = hub.batches();
    EXPECT_EQ(std::vector<Batch>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), c.batches);
    seen = all.size();
    stopForwarder();
  }
  for (const auto& type : hub.contentTypes()) EXPECT_EQ(type, "application/json");
}

TEST_F(Forwarder, ARunningForwarderPostsALineAtTheNextTick) {
  startForwarder();
  std::this_thread::sleep_for(200ms);
  forward("G1 NOTEON 1 36 110");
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
  std::this_thread::sleep_for(300ms);

  pointHubAt(hub.port());
  forward("G1 FOUND");
  ASSERT_TRUE(eventually([&] { return !hub.batches().empty(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(hub.batches(), (std::vector<Batch>{{"G1 FOUND"}}));
}
