// How an AT-SPI object's role and states become the "AXRole" names the
// sender's logic compares. Pure: the caller reads the facts.
#pragma once

#include <atspi/atspi.h>

#include <string>

namespace desktop::linux_x11 {

struct RoleFacts {
  AtspiRole role = ATSPI_ROLE_INVALID;
  bool multiLine = false;       // MULTI_LINE state
  bool editable = false;        // EDITABLE state
  bool textInterface = false;   // implements EditableText or Text
  bool parentEditable = false;  // the parent has the EDITABLE state
};

// Which facts beyond the role a mapping needs, so a walk reads no more than
// it must over the bus.
enum class FactsNeeded { RoleOnly, MultiLine, EditableCheck };
FactsNeeded factsNeededFor(AtspiRole role);

// "AXTextArea"/"AXTextField" for text inputs (TEXT, ENTRY, PASSWORD_TEXT and
// the outermost element of an editable region, such as a web page's
// contenteditable), "AXButton" for push buttons, the AT-SPI role name for
// everything else.
std::string axRoleFor(const RoleFacts& facts);

}  // namespace desktop::linux_x11
