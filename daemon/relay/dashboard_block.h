// The device lines of one dashboard block, built from the hub's replies.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Appends AG, then SESS/STEP/MSG for the first three agents, then END, each
// ending in LF. Returns the reply's whole agent list (empty unless "list"
// is an array of objects), which becomes lastAgents.
std::vector<nlohmann::json> appendAgentLines(const nlohmann::json& reply, std::string& block);

// Appends the NP line: title, artist and playing from the reply's "now"
// object, or "NP ||0" without a usable one.
void appendNowPlayingLine(const std::optional<nlohmann::json>& reply, std::string& block);

// The last non-empty component of a path between "/" separators.
std::string_view folderOf(std::string_view cwd);
