#pragma once

// Starts one agent-list poll of the hub; the dashboard block goes to the
// device when the replies arrive. Returns at once.
void pollAgents();
