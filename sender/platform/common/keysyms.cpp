/*
 * Maps the four key codes the switch knows to keysyms, letters to their lower-case ones, and
 * answers none for the rest; wantsControl tests the Command flag alone.
 */
#include "keysyms.h"

#include <X11/keysym.h>

#include "platform/key_codes.h"

namespace desktop {

std::optional<unsigned long> keysymForKeyCode(uint16_t keyCode) {
  switch (keyCode) {
    case kKeyA:
      return XK_a;
    case kKeyV:
      return XK_v;
    case kKeyReturn:
      return XK_Return;
    case kKeyN:
      return XK_n;
    default:
      return std::nullopt;
  }
}

bool wantsControl(uint64_t flags) { return (flags & kCommandFlag) != 0; }

}  // namespace desktop
