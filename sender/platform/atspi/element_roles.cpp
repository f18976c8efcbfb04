#include "element_roles.h"

#include "call_error.h"
#include "element_states.h"
#include "role_mapping.h"

namespace desktop::atspi {

namespace {

// From the interface list, which libatspi keeps after the first read.
bool hasTextInterface(AtspiAccessible* accessible) {
  if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(accessible)) {
    g_object_unref(editable);
    return true;
  }
  if (AtspiText* text = atspi_accessible_get_text_iface(accessible)) {
    g_object_unref(text);
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> axRoleOf(AtspiAccessible* accessible) {
  CallError error;
  RoleFacts facts;
  facts.role = atspi_accessible_get_role(accessible, error.out());
  if (error) return std::nullopt;
  if (factsNeededFor(facts.role) == FactsNeeded::RoleOnly) return axRoleFor(facts);
  facts.textInterface = hasTextInterface(accessible);
  if (!facts.textInterface) return axRoleFor(facts);
  const States states = statesOf(accessible);
  facts.editable = states.editable;
  facts.multiLine = states.multiLine;
  if (facts.editable && factsNeededFor(facts.role) == FactsNeeded::EditableCheck) {
    CallError parentError;
    AtspiAccessible* parent = atspi_accessible_get_parent(accessible, parentError.out());
    if (parent) {
      facts.parentEditable = statesOf(parent).editable;
      g_object_unref(parent);
    }
  }
  return axRoleFor(facts);
}

}  // namespace desktop::atspi
