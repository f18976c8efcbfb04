// Translation of the sender's virtual key codes and modifier flags to X11
// keysyms. Pure tables: the keysym is looked up on the active keyboard layout
// later, never as a fixed X key code.
#pragma once

#include <cstdint>
#include <optional>

namespace desktop::linux_x11 {

// The Command flag of the sender's key events.
constexpr uint64_t kCommandFlag = 0x100000;

// Keysym (an X11 KeySym value) of a virtual key code named by its key on the
// US layout; none for a code the sender never sends.
std::optional<unsigned long> keysymForKeyCode(uint16_t keyCode);

// Whether the flags ask for Control (Command maps to Control here). Other
// flag bits are ignored.
bool wantsControl(uint64_t flags);

}  // namespace desktop::linux_x11
