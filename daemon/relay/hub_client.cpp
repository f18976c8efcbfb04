/*
 * Sends the daemon's requests to the hub and reads its JSON replies into optionals, so bad input
 * shows up as a missing value. Each hub call names a HubEndpoint; get or post forms the address
 * from hubRelay.hub, picks that endpoint's timeout and hands the completion to the HTTP client.
 * parseHubReply turns a received body into an object, limiting its nesting before parsing, and the
 * read functions then take fields from it. The agent-list reply also passes through noteHubReply,
 * which updates hubReach under its lock and logs a change in reachability.
 */
#include "relay/hub_client.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/log.h"
#include "platform/net/http_client.h"

// Never deleted, so a completion that runs while the process exits still finds the mutexes and
// settings alive.
HubRelayState& hubRelay = *new HubRelayState();

void HubRelayState::reset() {
  {
    // The inner block releases agentsLock before hubReachLock is taken; the two are not held
    // together here, so no lock order arises.
    std::lock_guard<std::mutex> guard(agentsLock);
    lastAgents.clear();
  }
  std::lock_guard<std::mutex> guard(hubReachLock);
  hubReach.forget();
}

namespace {

// The pointer leads into object and is valid only while that lives unchanged. A key holding JSON
// null gives a non-null pointer, which the callers' type checks then reject.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Copying, printing and comparing a JSON value recurse once per level, so
// a reply nested thousands deep would overflow the stack. The depth is
// counted on the text, in one pass without recursion, before anything is
// built from it.
bool nestingWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    // Brackets inside a string are text, not nesting: {"a":"[["} has depth 1.
    if (inString) {
      if (escaped) {
        // The character after a backslash is passed over, so an escaped quote does not end the
        // string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 64, the 65th open level is refused.
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parseHubReply(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  if (!nestingWithin(*body, kHubReplyMaxDepth)) return std::nullopt;
  nlohmann::json reply = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return std::nullopt;  // a parse failure is "discarded", not an object
  return reply;
}

std::optional<int64_t> readInteger(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  // The parser stores non-negative integers as unsigned and negative ones as signed, and
  // is_number_integer is true for both, so the second test keeps unsigned values for the range
  // check below.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<int64_t>();
  }
  if (value->is_number_unsigned()) {
    const uint64_t unsignedValue = value->get<uint64_t>();
    // 9223372036854775807 passes; one more reads as absent instead of wrapping to a negative
    // number.
    if (unsignedValue > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(unsignedValue);
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // [-2^63, 2^63): both bounds are exact doubles.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // The upper bound is exclusive because INT64_MAX has no exact double and would round up to
    // 2^63. The check must precede the cast, which is undefined for a value out of range.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::string> readString(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool readTrue(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

namespace {

// The array at key when every element passes `fits`, each converted to T.
template <typename T, typename Fits>
std::optional<std::vector<T>> readArray(const nlohmann::json& object, const char* key, Fits fits) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  // An empty array yields an empty vector, which callers can tell from none.
  std::vector<T> elements;
  elements.reserve(value->size());
  for (const auto& element : *value) {
    if (!fits(element)) return std::nullopt;
    elements.push_back(element.get<T>());
  }
  return elements;
}

}  // namespace

std::optional<std::vector<std::string>> readStringArray(const nlohmann::json& object,
                                                        const char* key) {
  return readArray<std::string>(object, key, [](const nlohmann::json& e) { return e.is_string(); });
}

std::optional<std::vector<nlohmann::json>> readObjectArray(const nlohmann::json& object,
                                                           const char* key) {
  return readArray<nlohmann::json>(object, key,
                                   [](const nlohmann::json& e) { return e.is_object(); });
}

std::string compactJson(const nlohmann::json& value) {
  // Replacing bad UTF-8 instead of throwing: a request body never ends a handler.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

bool usableHost(const std::string& host) {
  // Refusing colons and slashes keeps a host from bringing its own port or path into the address.
  if (host.empty()) return false;
  for (char c : host) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// "http://host:port" as the settings give it, checked or not.
std::string hubAddress() {
  return "http://" + hubRelay.hub.host + ":" + std::to_string(hubRelay.hub.port);
}

// The address + path; none when the settings make no address.
std::optional<std::string> hubUrl(const std::string& path) {
  const int port = hubRelay.hub.port;
  if (!usableHost(hubRelay.hub.host) || port < 1 || port > 65535) return std::nullopt;
  return hubAddress() + path;
}

HttpCompletion bodyTo(HubReplyDone done) {
  // An empty done stays an empty completion; wrapped in the lambda, it would throw
  // std::bad_function_call when the reply came.
  if (!done) return {};
  return [done = std::move(done)](HttpReply reply) { done(std::move(reply.body)); };
}

// Whether the hub answers at all, judged by the agent-list poll every two
// seconds (a slow action alone says nothing of it); said once per change.
void noteHubReply(const HttpReply& reply) {
  using reachability::Change;
  Change change;
  {
    // The lock covers only the state change; the address and the log line are made after its
    // release.
    std::lock_guard<std::mutex> guard(hubRelay.hubReachLock);
    change = reply.body ? hubRelay.hubReach.answered() : hubRelay.hubReach.failed();
  }
  const std::string address = hubAddress();
  switch (change) {
    case Change::regained:
      logLine("[zembrad-serial] hub 已恢复 " + address);
      break;
    case Change::lost:
      logLine("[zembrad-serial] ⚠️ hub " + address + " 无法访问：" + reply.failure +
              "（仪表盘停止更新，每 2 秒重试）");
      break;
    case Change::none:
      break;
  }
}

bool get(const HubEndpoint& endpoint, HttpCompletion done) {
  const auto url = hubUrl(endpoint.path);
  if (!url) return false;
  // The timeout is a member pointer, so its value is read from the settings at each request:
  // pollTimeout for the agent list, 1500 ms by default.
  httpGet(*url, hubRelay.hub.*endpoint.timeout, std::move(done));
  return true;
}

bool post(const HubEndpoint& endpoint, const nlohmann::json& body, HttpCompletion done) {
  const auto url = hubUrl(endpoint.path);
  if (!url) return false;
  httpPostJson(*url, compactJson(body), hubRelay.hub.*endpoint.timeout, std::move(done));
  return true;
}

}  // namespace

bool hubGetAgentList(HubReplyDone done) {
  return get(hubAgentListEndpoint, [done = std::move(done)](HttpReply reply) {
    // Comes before the body is moved out below, and runs even when done is empty, so reachability
    // is still judged.
    noteHubReply(reply);
    if (done) done(std::move(reply.body));
  });
}

bool hubGetNowPlaying(HubReplyDone done) { return get(hubMediaEndpoint, bodyTo(std::move(done))); }

bool hubGetPending(HubReplyDone done) { return get(hubPendingEndpoint, bodyTo(std::move(done))); }

bool hubDecide(const std::string& requestId, const std::string& behavior) {
  const nlohmann::json body = {{"id", requestId}, {"behavior", behavior}, {"by", "device"}};
  return post(hubDecideEndpoint, body, {});
}

bool hubAgentAction(const std::string& agentId, const std::string& action, HubReplyDone done) {
  const nlohmann::json body = {{"id", agentId}, {"action", action}};
  return post(hubActionEndpoint, body, bodyTo(std::move(done)));
}

bool hubIngest(std::vector<std::string> lines) {
  // The braces hold one key-value pair, which becomes an object: {"lines":["…"]}.
  const nlohmann::json body = {{"lines", std::move(lines)}};
  return post(hubIngestEndpoint, body, {});
}
