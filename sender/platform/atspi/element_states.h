// The few states the sender asks an element for, in one read.
#pragma once

#include <atspi/atspi.h>

namespace desktop::atspi {

struct States {
  bool editable = false;
  bool multiLine = false;
  bool focused = false;
};

inline States statesOf(AtspiAccessible* accessible) {
  States states;
  AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
  if (!set) return states;
  states.editable = atspi_state_set_contains(set, ATSPI_STATE_EDITABLE);
  states.multiLine = atspi_state_set_contains(set, ATSPI_STATE_MULTI_LINE);
  states.focused = atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
  g_object_unref(set);
  return states;
}

}  // namespace desktop::atspi
