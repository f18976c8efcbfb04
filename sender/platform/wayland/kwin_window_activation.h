// Activation on a Plasma session: KWin's scripting brings the target's
// window forward (kwin_activation.h), every time, so that KWin vouches for
// the window keys go to; where KWin is not on the session bus, the
// toolkits' focus request as elsewhere.
#pragma once

#include <memory>
#include <string>

#include "kwin_scripting.h"
#include "toolkit_activation.h"

namespace desktop::wayland {

class KWinWindowActivation : public ToolkitActivation {
 public:
  void request(int32_t pid, const std::vector<std::string>& names) override;
  std::string whyNotActive() const override;
  bool confirmed() const override { return confirmed_; }

 private:
  KWinScripting* kwin();  // looked up on the first request

  std::unique_ptr<KWinScripting> kwin_;
  bool looked_ = false;
  std::string why_;        // why KWin's script did not bring the target forward
  bool confirmed_ = true;  // KWin, where it answers, vouched for the window
};

}  // namespace desktop::wayland
