// The session's accessibility switch: org.a11y.Status IsEnabled, kept by the
// accessibility bus launcher on the session bus.
#pragma once

#include <optional>

namespace desktop::atspi {

// IsEnabled as the launcher says it; none when there is no session bus or
// no launcher answers in time.
std::optional<bool> sessionAccessibilityEnabled();

}  // namespace desktop::atspi
