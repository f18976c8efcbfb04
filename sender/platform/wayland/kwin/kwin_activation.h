// Activation on a Plasma session: KWin's scripting brings the target's
// window forward, every time, so that KWin vouches for the window keys go
// to, and AT-SPI tells when it has taken effect; where KWin is not on the
// session bus, the toolkits' focus request as elsewhere.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kwin_scripting.h"
#include "platform/wayland/routes.h"

namespace desktop::wayland {

// Runs the activation script for the window of `pid` carrying one of
// `names`, waits until KWin says it brought that process's window forward
// and AT-SPI reports it active (at most KWinScripting::kScriptPatience),
// then unloads the script. True when both came; otherwise `why` says what
// failed. An application that only calls itself by the target's name on
// the accessibility bus never gets KWin's word.
bool activateThroughKWin(KWinScripting& kwin, const std::vector<std::string>& names, int32_t pid,
                         std::string& why);

class KWinActivation : public ToolkitActivation {
 public:
  // Through KWin's script where KWin answers (activateThroughKWin).
  void request(int32_t pid, const std::vector<std::string>& names) override;
  std::string whyNotActive() const override;
  bool confirmed() const override { return confirmed_; }
  std::optional<int32_t> windowOwner(const std::vector<std::string>& names) override;

  // KWin's scripting on this session, looked up once, on first use; null
  // when the session has none.
  KWinScripting* kwin();

 private:
  std::unique_ptr<KWinScripting> kwin_;
  bool looked_ = false;
  std::string why_;        // why KWin's script did not bring the target forward
  bool confirmed_ = true;  // KWin, where it answers, vouched for the window
};

}  // namespace desktop::wayland
