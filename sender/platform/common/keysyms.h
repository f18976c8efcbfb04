// Translation of the sender's key codes and modifier flags (key_codes.h) to
// X11 keysyms, which both Linux sessions' input routes take. Pure tables: the
// keysym is looked up on the active keyboard layout later, never as a fixed
// X key code.
#pragma once

#include <cstdint>
#include <optional>

namespace desktop {

// Keysym (an X11 KeySym value) of a key code; none for a code the sender
// never sends.
std::optional<unsigned long> keysymForKeyCode(uint16_t keyCode);

// Whether the flags ask for Control (Command maps to Control here). Other
// flag bits are ignored.
bool wantsControl(uint64_t flags);

}  // namespace desktop
