// The hub polls: the agent list (which becomes the dashboard block) and the
// pending permission requests (a PERM line), and the device's C1 notices
// that start them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Starts one agent-list poll of the hub; the dashboard block goes to the
// device when the replies arrive. Returns at once.
void pollAgents();

// Starts one poll of the hub's pending permission requests; one PERM line
// goes to the device when the reply arrives. Returns at once.
void pollPending();

// The PERM line for a pending reply: its first request, or "PERM -".
std::string permLine(const std::optional<nlohmann::json>& reply);

// A C1 line from the device: logged as "[device] …"; "C1 REFRESH" polls the
// agent list, "C1 OPEN" the agent list and the pending requests. Returns at
// once; the replies reach the device later.
void handleDeviceNotice(const std::string& line);
