// The few states the sender asks an element for, in one read.
#pragma once

#include <optional>

#include "atspi_batch.h"

namespace desktop::atspi {

struct States {
  bool editable = false;
  bool multiLine = false;
  bool focused = false;
};

inline States statesFromBits(uint64_t bits) {
  return {hasState(bits, ATSPI_STATE_EDITABLE), hasState(bits, ATSPI_STATE_MULTI_LINE),
          hasState(bits, ATSPI_STATE_FOCUSED)};
}

// None when the object does not answer.
inline std::optional<States> statesOf(const ObjectAddress& object) {
  const auto bits = stateBitsOf({object}).front();
  if (!bits) return std::nullopt;
  return statesFromBits(*bits);
}

}  // namespace desktop::atspi
