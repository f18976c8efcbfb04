#include "element_roles.h"

#include <algorithm>

#include "atspi_batch.h"
#include "element_states.h"
#include "role_mapping.h"

namespace desktop::atspi {

namespace {

bool hasTextInterface(const std::vector<std::string>& interfaces) {
  return std::any_of(interfaces.begin(), interfaces.end(), [](const std::string& name) {
    return name == "org.a11y.atspi.EditableText" || name == "org.a11y.atspi.Text";
  });
}

}  // namespace

std::optional<std::string> axRoleOf(const ObjectAddress& object) {
  const auto role = rolesOf({object}).front();
  if (!role) return std::nullopt;
  RoleFacts facts;
  facts.role = *role;
  if (factsNeededFor(facts.role) == FactsNeeded::RoleOnly) return axRoleFor(facts);
  const auto interfaces = interfacesOf({object}).front();
  facts.textInterface = interfaces && hasTextInterface(*interfaces);
  if (!facts.textInterface) return axRoleFor(facts);
  const States states = statesOf(object).value_or(States{});
  facts.editable = states.editable;
  facts.multiLine = states.multiLine;
  if (facts.editable && factsNeededFor(facts.role) == FactsNeeded::EditableCheck) {
    if (const auto parent = parentsOf({object}).front()) {
      facts.parentEditable = statesOf(*parent).value_or(States{}).editable;
    }
  }
  return axRoleFor(facts);
}

}  // namespace desktop::atspi
