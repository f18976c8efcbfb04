/*
 * Reads an element's states and works out its role name from raw bus replies. The three basic
 * questions go out in one batch, and the replies are then used in stages, stopping as soon as the
 * role is settled. The parent is looked up through a callback, because that costs further calls
 * and few elements need it.
 */
#include "element_roles.h"

#include <algorithm>

#include "atspi_batch.h"
#include "bus_calls.h"
#include "role_mapping.h"

namespace desktop::atspi {

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

bool hasTextInterface(const std::vector<std::string>& interfaces) {
  return std::any_of(interfaces.begin(), interfaces.end(), [](const std::string& name) {
    return name == "org.a11y.atspi.EditableText" || name == "org.a11y.atspi.Text";
  });
}

// The values fill States by position, so their order must follow its fields: editable, multiLine,
// focused.
States statesFromBits(uint64_t bits) {
  return {hasState(bits, ATSPI_STATE_EDITABLE), hasState(bits, ATSPI_STATE_MULTI_LINE),
          hasState(bits, ATSPI_STATE_FOCUSED)};
}

}  // namespace

std::optional<States> statesOf(const ObjectAddress& object) {
  const auto bits = stateBitsOf({object}).front();
  if (!bits) return std::nullopt;
  return statesFromBits(*bits);
}

std::optional<std::string> axRoleOf(const ObjectAddress& object) {
  // Role, interfaces and states asked for together: one round trip where
  // one at a time would be three, whichever the role turns out to need.
  std::vector<Message> calls;
  // The replies are picked by index below, so this order has to match the arguments of
  // axRoleFromReplies.
  calls.push_back(methodCall(object, kAccessible, "GetRole"));
  calls.push_back(methodCall(object, kAccessible, "GetInterfaces"));
  calls.push_back(methodCall(object, kAccessible, "GetState"));
  const std::vector<Message> replies = callAll(std::move(calls));
  // A parent that is missing or does not answer counts as not editable, which lets the element
  // itself pass as the input.
  return axRoleFromReplies(replies[0].get(), replies[1].get(), replies[2].get(), [&] {
    const auto parent = parentsOf({object}).front();
    return parent && statesOf(*parent).value_or(States{}).editable;
  });
}

std::optional<std::string> axRoleFromReplies(DBusMessage* roleReply, DBusMessage* interfacesReply,
                                             DBusMessage* statesReply,
                                             const std::function<bool()>& parentEditable) {
  const auto role = readReply(roleReply, readUint32);
  if (!role) return std::nullopt;
  RoleFacts facts;
  facts.role = roleFromNumber(*role);
  // The other two replies are not looked at here, so their failure cannot spoil a role that stands
  // alone.
  if (factsNeededFor(facts.role) == FactsNeeded::RoleOnly) return axRoleFor(facts);
  const auto interfaces = readReply(interfacesReply, readStrings);
  facts.textInterface = interfaces && hasTextInterface(*interfaces);
  if (!facts.textInterface) return axRoleFor(facts);
  // A missing state reply reads as no bits set: the element is then taken as not editable, and
  // still gets a role.
  const States states = statesFromBits(readReply(statesReply, readStateBits).value_or(0));
  facts.editable = states.editable;
  facts.multiLine = states.multiLine;
  if (facts.editable && factsNeededFor(facts.role) == FactsNeeded::EditableCheck) {
    facts.parentEditable = parentEditable();
  }
  return axRoleFor(facts);
}

}  // namespace desktop::atspi
