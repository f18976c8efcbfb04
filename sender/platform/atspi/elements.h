// The accessibility objects as the desktop interface's elements: the handle,
// what an element is (its role, translated once to the interface's names, and
// its states), its attributes read one at a time or for many elements at
// once, and the request that an application expose its whole tree.
#pragma once

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/bus.h"
#include "platform/desktop.h"

namespace desktop::atspi {

// The handle the desktop interface gives out for an AT-SPI object: its
// address on the accessibility bus, reached over this process's connection.
class AtspiElement : public ElementRef {
 public:
  explicit AtspiElement(ObjectAddress address) : address_(std::move(address)) {}
  const ObjectAddress& address() const { return address_; }

 private:
  ObjectAddress address_;
};

// A handle on the object; an empty address gives null.
UIElement wrapAddress(ObjectAddress address);
// The address behind a handle of ours; none for null or another kind.
std::optional<ObjectAddress> addressOf(const UIElement& element);

// How an AT-SPI object's role and states become the "AXRole" names the
// sender's logic compares. Pure: the caller reads the facts.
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

// The interface's names for the roles the sender asks for by name. The one
// translation between them and AT-SPI's roles and states is here: the search
// asks for these names and reads its query's answer through them.
inline constexpr const char* kTextAreaRole = "AXTextArea";
inline constexpr const char* kTextFieldRole = "AXTextField";
inline constexpr const char* kButtonRole = "AXButton";
std::string inputRole(bool multiLine);  // by the MULTI_LINE state
bool isInputRole(const std::string& axRole);

// "AXTextArea"/"AXTextField" (by MULTI_LINE) for text inputs: editable
// elements with a Text interface that either have a text role or are the
// outermost element of an editable region (such as a web page's
// contenteditable). A read-only field takes no paste, so it is no input.
// "AXButton" for push buttons; the AT-SPI role name for everything else.
// The Collection query (EDITABLE state, Text interface) finds exactly the
// editable text elements this names inputs, plus the insides of regions.
std::string axRoleFor(const RoleFacts& facts);

// What an element is: the few states the sender asks of it, in one read, and
// its "AXRole" (its AT-SPI role, and for text elements the states and
// interfaces that tell an input from a label, translated below).
struct States {
  bool editable = false;
  bool multiLine = false;
  bool focused = false;
};

// The object's states; none when it does not answer.
std::optional<States> statesOf(const ObjectAddress& object);

// "AXRole" of the object; none when it does not answer.
std::optional<std::string> axRoleOf(const ObjectAddress& object);

// The same from the object's GetRole, GetInterfaces and GetState replies
// as they came (any may be null or of another shape); `parentEditable` is
// asked only when the mapping needs it.
std::optional<std::string> axRoleFromReplies(DBusMessage* roleReply, DBusMessage* interfacesReply,
                                             DBusMessage* statesReply,
                                             const std::function<bool()>& parentEditable);

// Asking an application for its accessibility tree, and seeing whether it
// built one. Chromium and Electron join the accessibility bus with their
// windows empty, and fill them only once an assistive tool asks for an
// object's attributes or relations, as a screen reader does first thing.
// GetAttributes and GetRelationSet on the application's root object and on
// its windows, all sent together; each reply awaited within the usual
// patience, the answers unused.
void askForTree(const ObjectAddress& application);

// shown when at least one of the application's windows has a child; empty
// when it has none (or no windows); notOnBus for an empty address.
TreeState treeStateOf(const ObjectAddress& application);

// The attributes the sender's logic reads and sets, and the one action it
// performs, translated to AT-SPI calls on one element.
std::optional<AttributeValue> readAttribute(const ObjectAddress& object, const std::string& name);
// False when the object refused the value or has no way to take it.
bool writeAttribute(const ObjectAddress& object, const std::string& name,
                    const AttributeValue& value);
void performNamedAction(const ObjectAddress& object, const std::string& action);

// Attributes of many elements read together (a batch, replies.h), as the
// desktop interface's table.
// Position, size, title, description, text, children, embedded objects,
// display and tag of many elements, asked for all at once; none when `names` holds
// another attribute.
using AttributeTable = std::vector<std::vector<std::optional<AttributeValue>>>;
// A missing object gives a row of none.
std::optional<AttributeTable> readAttributesTogether(
    const std::vector<std::optional<ObjectAddress>>& objects,
    const std::vector<std::string>& names);

}  // namespace desktop::atspi
