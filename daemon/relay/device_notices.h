#pragma once

#include <string>

// A C1 line from the device: logged as "[device] …"; "C1 REFRESH" polls the
// agent list, "C1 OPEN" the agent list and the pending requests. Returns at
// once; the replies reach the device later.
void handleDeviceNotice(const std::string& line);
