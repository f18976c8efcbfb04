// The daemon's one HTTP client for the hub: requests run side by side on a
// thread of the client's own, and each completion handler runs on that
// thread. The status code is never looked at and nothing is retried; a
// transport error, a timeout or a body over 1 MiB completes with no body.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// A hub reply larger than this is not a reply: receiving stops and the
// request fails, so a hub that streams without end cannot bloat the daemon.
inline constexpr size_t kHttpReplyBodyCap = 1024 * 1024;

struct HttpReply {
  std::optional<std::string> body;  // none on failure
  std::string failure;              // why there is none, in libcurl's words
};

using HttpCompletion = std::function<void(HttpReply reply)>;

// Starts a GET and returns at once.
void httpGet(const std::string& url, std::chrono::milliseconds timeout, HttpCompletion done);

// Starts a POST of a JSON body ("content-type: application/json") and
// returns at once. `done` may be empty when nobody waits for the reply.
void httpPostJson(const std::string& url, const std::string& jsonBody,
                  std::chrono::milliseconds timeout, HttpCompletion done);
