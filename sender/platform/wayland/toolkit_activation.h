// Activation through the applications' toolkits over AT-SPI: the ACTIVE
// state of their top-level windows, and a focus request to the first window.
// Works wherever the compositor lets a toolkit present its own window.
#pragma once

#include "window_activation.h"

namespace desktop::wayland {

class ToolkitActivation : public WindowActivation {
 public:
  bool isActive(int32_t pid) override;
  int32_t activeProcess() override;
  void request(int32_t pid, const std::vector<std::string>& names) override;
};

}  // namespace desktop::wayland
