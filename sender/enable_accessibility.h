// mirvane-send --enable-accessibility: the one step that changes a setting.
// Chromium and Electron applications join the accessibility bus only when
// they start with the session's accessibility on; the user switches it on
// once, then restarts the chat application once.
#pragma once

#include <ostream>

#include "platform/desktop.h"

// Says what the switch did (on `out`) or why it failed (on `errors`) and
// returns the exit code: 0 when accessibility is on now, 2 when it could not
// be switched on.
int reportAccessibilitySwitch(const desktop::AccessibilitySwitch& outcome, std::ostream& out,
                              std::ostream& errors);
