#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Starts one poll of the hub's pending permission requests; one PERM line
// goes to the device when the reply arrives. Returns at once.
void pollPending();

// The PERM line for a pending reply: its first request, or "PERM -".
std::string permLine(const std::optional<nlohmann::json>& reply);
