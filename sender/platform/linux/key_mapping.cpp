/*
 * Turns the four virtual key codes the sender presses into X11 keysyms and tests the modifier
 * flags for Command.
 */
#include "key_mapping.h"

#include <X11/keysym.h>

namespace desktop::linux_x11 {

std::optional<unsigned long> keysymForKeyCode(uint16_t keyCode) {
  switch (keyCode) {
    case 0: return XK_a;
    case 9: return XK_v;
    case 36: return XK_Return;
    case 45: return XK_n;
    default: return std::nullopt;
  }
}

bool wantsControl(uint64_t flags) { return (flags & kCommandFlag) != 0; }

}  // namespace desktop::linux_x11
