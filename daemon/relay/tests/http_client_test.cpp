// The HTTP client against a real server on the loopback address.
#include "platform/net/http_client.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/fake_hub.h"

using namespace std::chrono_literals;
using testing_support::FakeHub;

namespace {

std::string base(const FakeHub& hub) { return "http://127.0.0.1:" + std::to_string(hub.port()); }

struct Outcome {
  std::optional<std::string> body;
  std::string failure;
  std::thread::id thread;
};

std::future<Outcome> get(const std::string& url, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  httpGet(url, timeout, [promise](HttpReply reply) {
    promise->set_value(
        {std::move(reply.body), std::move(reply.failure), std::this_thread::get_id()});
  });
  return promise->get_future();
}

}  // namespace

TEST(HttpClient, GetDeliversTheBodyWhateverTheStatusOnItsOwnThread) {
  FakeHub hub;
  hub.serve("/api/media", R"({"now":{}})");
  auto served = get(base(hub) + "/api/media", 1500ms).get();
  EXPECT_EQ(served.body, R"({"now":{}})");
  EXPECT_NE(served.thread, std::this_thread::get_id());

  // A 404 is still a reply: its (empty) body arrives.
  EXPECT_EQ(get(base(hub) + "/nothing", 1500ms).get().body, "");
  ASSERT_EQ(hub.requests().size(), 2u);
  EXPECT_EQ(hub.requests()[0].method, "GET");
}

TEST(HttpClient, PostSendsTheJsonBodyWithItsContentType) {
  FakeHub hub;
  hub.serve("/api/agents/action", R"({"ok":true})");
  std::promise<std::optional<std::string>> reply;
  httpPostJson(base(hub) + "/api/agents/action", R"({"id":"a1","action":"continue"})", 1500ms,
               [&](HttpReply got) { reply.set_value(got.body); });
  EXPECT_EQ(reply.get_future().get(), R"({"ok":true})");

  // Nobody waits for this one.
  const std::string large = "{\"lines\":[\"" + std::string(5000, 'x') + "\"]}";
  httpPostJson(base(hub) + "/api/zembra/ingest", large, 1500ms, {});
  ASSERT_TRUE(hub.waitForRequests("/api/zembra/ingest", 1));

  auto requests = hub.requests();
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].contentType, "application/json");
  EXPECT_EQ(requests[0].body, R"({"id":"a1","action":"continue"})");
  EXPECT_EQ(requests[1].body, large);
}

// No body, and the reason the daemon's log gives for it.
TEST(HttpClient, RefusedConnectionAndTimeoutGiveNoBodyAndSayWhy) {
  const int downPort = testing_support::closedLoopbackPort();
  const auto refused =
      get("http://127.0.0.1:" + std::to_string(downPort) + "/api/media", 1500ms).get();
  EXPECT_EQ(refused.body, std::nullopt);
  EXPECT_NE(refused.failure.find("Connection refused"), std::string::npos) << refused.failure;

  FakeHub hub;
  hub.neverAnswer("/api/agents/action");
  const auto started = std::chrono::steady_clock::now();
  const auto late = get(base(hub) + "/api/agents/action", 300ms).get();
  EXPECT_EQ(late.body, std::nullopt);
  EXPECT_NE(late.failure.find("timed out"), std::string::npos) << late.failure;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
}

// A hub may send a body of any size: past 1 MiB the client stops receiving
// and the request fails.
TEST(HttpClient, BodiesPastOneMebibyteFail) {
  FakeHub hub;
  const size_t cap = 1024 * 1024;
  const auto bodyOf = [](size_t size) {
    const std::string head = R"({"pad":")", tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  hub.serve("/at-cap", bodyOf(cap));
  hub.serve("/past-cap", bodyOf(cap + 1));
  const auto atCap = get(base(hub) + "/at-cap", 5000ms).get().body;
  EXPECT_TRUE(atCap && *atCap == bodyOf(cap));
  const auto pastCap = get(base(hub) + "/past-cap", 5000ms).get();
  EXPECT_FALSE(pastCap.body.has_value());
  EXPECT_EQ(pastCap.failure, "reply over 1 MiB");

  // A hub that streams without end: receiving stops near the cap, long
  // before the time-out, instead of taking in all it sends.
  hub.streamEndlessly("/api/agents/list");
  EXPECT_FALSE(get(base(hub) + "/api/agents/list", 1500ms).get().body.has_value());
  // What the hub got out is the cap plus what the loopback sockets buffer.
  EXPECT_LT(hub.streamedBytes(), 32 * cap);
}

TEST(HttpClient, RequestsOverlap) {
  FakeHub hub;
  hub.neverAnswer("/slow");
  hub.serve("/fast", "{}");
  auto slow = get(base(hub) + "/slow", 3000ms);
  ASSERT_TRUE(hub.waitForRequests("/slow", 1));
  // The fast request completes while the slow one is still held.
  auto fast = get(base(hub) + "/fast", 3000ms);
  EXPECT_EQ(fast.get().body, "{}");
  EXPECT_EQ(slow.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(slow.get().body, std::nullopt);
}
