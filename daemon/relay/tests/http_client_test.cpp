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
  std::thread::id thread;
};

std::future<Outcome> get(const std::string& url, std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  httpGet(url, timeout, [promise](std::optional<std::string> body) {
    promise->set_value({std::move(body), std::this_thread::get_id()});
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
               [&](std::optional<std::string> body) { reply.set_value(body); });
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

TEST(HttpClient, RefusedConnectionAndTimeoutGiveNoBody) {
  const int downPort = testing_support::closedLoopbackPort();
  EXPECT_EQ(get("http://127.0.0.1:" + std::to_string(downPort) + "/api/media", 1500ms).get().body,
            std::nullopt);

  FakeHub hub;
  hub.neverAnswer("/api/agents/action");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(get(base(hub) + "/api/agents/action", 300ms).get().body, std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
}

TEST(HttpClient, RequestsOverlap) {
  FakeHub hub;
  hub.neverAnswer("/slow");
  hub.serve("/fast", "{}");
  auto slow = get(base(hub) + "/slow", 2000ms);
  ASSERT_TRUE(hub.waitForRequests("/slow", 1));
  // The fast request completes while the slow one is still held.
  auto fast = get(base(hub) + "/fast", 2000ms);
  EXPECT_EQ(fast.wait_for(1500ms), std::future_status::ready);
  EXPECT_EQ(fast.get().body, "{}");
  EXPECT_EQ(slow.get().body, std::nullopt);
}
