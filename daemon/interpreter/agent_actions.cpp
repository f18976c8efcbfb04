#include "interpreter/agent_actions.h"

// Filled in with the hub's agent actions and permission decisions.
void handlePermLine(const std::vector<std::string>&, const std::string&) {}
void handleActionLine(const std::vector<std::string>&, const std::string&) {}
