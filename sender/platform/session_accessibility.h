// The session's accessibility switch, which applications read when they
// start (on Linux org.a11y.Status IsEnabled on the session bus). Only the
// user's explicit step switches it; nothing else here changes a setting.
#pragma once

#include <string>

namespace desktop {

struct AccessibilitySwitch {
  enum class Result { switchedOn, alreadyOn, failed };
  Result result = Result::failed;
  std::string error;  // why it failed, for the user
};

// Switches the session's accessibility on (never the screen reader's
// switch) and reads it back.
AccessibilitySwitch switchSessionAccessibilityOn();

}  // namespace desktop
