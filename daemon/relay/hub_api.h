// Addresses of the hub's endpoints, formed from bridge.hub.
#pragma once

#include <optional>
#include <string>

inline constexpr const char* agentListPath = "/api/agents/list";
inline constexpr const char* mediaPath = "/api/media";
inline constexpr const char* pendingPath = "/api/agents/pending";
inline constexpr const char* decidePath = "/api/agents/decide";
inline constexpr const char* actionPath = "/api/agents/action";
inline constexpr const char* ingestPath = "/api/zembra/ingest";

// "http://host:port" + path; none when the settings make no address (empty
// or malformed host, port outside 1..65535).
std::optional<std::string> hubUrl(const std::string& path);
