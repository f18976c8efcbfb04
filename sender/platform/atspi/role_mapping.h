// How an AT-SPI object's role and states become the "AXRole" names the
// sender's logic compares. Pure: the caller reads the facts.
#pragma once

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <string>

namespace desktop::atspi {

// The role an application names by number: one past the roles this library
// knows is no AtspiRole at all (a value outside the enumeration), so it
// reads as ATSPI_ROLE_UNKNOWN.
AtspiRole roleFromNumber(uint32_t number);

struct RoleFacts {
  AtspiRole role = ATSPI_ROLE_INVALID;
  bool multiLine = false;       // MULTI_LINE state
  bool editable = false;        // EDITABLE state
  bool textInterface = false;   // implements EditableText or Text
  bool parentEditable = false;  // the parent has the EDITABLE state
};

// Which facts beyond the role a mapping needs, so a walk reads no more than
// it must over the bus: text roles need their states and interfaces, other
// roles also their parent's states once they are editable.
enum class FactsNeeded { RoleOnly, TextRole, EditableCheck };
FactsNeeded factsNeededFor(AtspiRole role);
bool isTextRole(AtspiRole role);  // TEXT, ENTRY, PASSWORD_TEXT

// "AXTextArea"/"AXTextField" (by MULTI_LINE) for text inputs: editable
// elements with a Text interface that either have a text role or are the
// outermost element of an editable region (such as a web page's
// contenteditable). A read-only field takes no paste, so it is no input.
// "AXButton" for push buttons; the AT-SPI role name for everything else.
// The Collection query (EDITABLE state, Text interface) finds exactly the
// editable text elements this names inputs, plus the insides of regions.
std::string axRoleFor(const RoleFacts& facts);

}  // namespace desktop::atspi
