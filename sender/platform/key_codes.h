// The keys the sender presses, as the desktop interface names them: virtual
// key codes by their key on the US layout, and the Command modifier flag.
// Every backend and double translates from these; none writes them again.
#pragma once

#include <cstdint>

namespace desktop {

inline constexpr uint16_t kKeyA = 0;
inline constexpr uint16_t kKeyV = 9;
inline constexpr uint16_t kKeyReturn = 36;
inline constexpr uint16_t kKeyN = 45;

inline constexpr uint64_t kCommandFlag = 0x100000;

}  // namespace desktop
