/*
 * Forms hub URLs from bridge.hub, read again at each call, and gives none unless host and port
 * pass the checks.
 */
#include "relay/hub_api.h"

#include "core/state.h"

namespace {

bool usableHost(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    // A colon or slash fails, so a host like "hub:80" or an IPv6 literal is refused.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> hubUrl(const std::string& path) {
  const std::string host = bridge.hub.host;
  const int port = bridge.hub.port;
  if (!usableHost(host) || port < 1 || port > 65535) return std::nullopt;
  return "http://" + host + ":" + std::to_string(port) + path;
}
