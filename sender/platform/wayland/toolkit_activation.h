// Activation through the applications' toolkits over AT-SPI: a focus
// request to the first window of a process not already active. Works
// wherever the compositor lets a toolkit present its own window.
#pragma once

#include "window_activation.h"

namespace desktop::wayland {

class ToolkitActivation : public WindowActivation {
 public:
  void request(int32_t pid, const std::vector<std::string>& names) override;
};

}  // namespace desktop::wayland
