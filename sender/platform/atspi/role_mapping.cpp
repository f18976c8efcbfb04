#include "role_mapping.h"

// Only for the role names, a table with no bus behind it.
#include <atspi/atspi.h>

namespace desktop::atspi {

namespace {

std::string inputRole(bool multiLine) { return multiLine ? "AXTextArea" : "AXTextField"; }

}  // namespace

AtspiRole roleFromNumber(uint32_t number) {
  if (number >= static_cast<uint32_t>(ATSPI_ROLE_LAST_DEFINED)) return ATSPI_ROLE_UNKNOWN;
  return static_cast<AtspiRole>(number);
}

bool isTextRole(AtspiRole role) {
  return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY ||
         role == ATSPI_ROLE_PASSWORD_TEXT;
}

FactsNeeded factsNeededFor(AtspiRole role) {
  if (isTextRole(role)) return FactsNeeded::TextRole;
  if (role == ATSPI_ROLE_PUSH_BUTTON) return FactsNeeded::RoleOnly;
  return FactsNeeded::EditableCheck;
}

std::string axRoleFor(const RoleFacts& facts) {
  if (facts.role == ATSPI_ROLE_PUSH_BUTTON) return "AXButton";
  // The elements inside an editable region are editable too; only its
  // outermost element is the input the user types into. Chromium reports no
  // EditableText interface at all, so a Text interface will do.
  if (facts.editable && facts.textInterface &&
      (isTextRole(facts.role) || !facts.parentEditable)) {
    return inputRole(facts.multiLine);
  }
  gchar* name = atspi_role_get_name(facts.role);
  std::string result = name ? name : "";
  g_free(name);
  return result;
}

}  // namespace desktop::atspi
