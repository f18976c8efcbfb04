#include "elements.h"

// Only for the role names, a table with no bus behind it.
#include <atspi/atspi.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/atspi/bus.h"
#include "platform/atspi/replies.h"

namespace desktop::atspi {

UIElement wrapAddress(ObjectAddress address) {
  if (address.empty()) return nullptr;
  return std::make_shared<AtspiElement>(std::move(address));
}

std::optional<ObjectAddress> addressOf(const UIElement& element) {
  const auto* ours = dynamic_cast<const AtspiElement*>(element.get());
  if (!ours) return std::nullopt;
  return ours->address();
}

std::string inputRole(bool multiLine) { return multiLine ? kTextAreaRole : kTextFieldRole; }

bool isInputRole(const std::string& axRole) {
  return axRole == kTextAreaRole || axRole == kTextFieldRole;
}

AtspiRole roleFromNumber(uint32_t number) {
  if (number >= static_cast<uint32_t>(ATSPI_ROLE_LAST_DEFINED)) return ATSPI_ROLE_UNKNOWN;
  return static_cast<AtspiRole>(number);
}

bool isTextRole(AtspiRole role) {
  return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT;
}

FactsNeeded factsNeededFor(AtspiRole role) {
  if (isTextRole(role)) return FactsNeeded::TextRole;
  if (role == ATSPI_ROLE_PUSH_BUTTON) return FactsNeeded::RoleOnly;
  return FactsNeeded::EditableCheck;
}

std::string axRoleFor(const RoleFacts& facts) {
  if (facts.role == ATSPI_ROLE_PUSH_BUTTON) return kButtonRole;
  // The elements inside an editable region are editable too; only its
  // outermost element is the input the user types into. Chromium reports no
  // EditableText interface at all, so a Text interface will do.
  if (facts.editable && facts.textInterface && (isTextRole(facts.role) || !facts.parentEditable)) {
    return inputRole(facts.multiLine);
  }
  gchar* name = atspi_role_get_name(facts.role);
  std::string result = name ? name : "";
  g_free(name);
  return result;
}

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

bool hasTextInterface(const std::vector<std::string>& interfaces) {
  return std::any_of(interfaces.begin(), interfaces.end(), [](const std::string& name) {
    return name == "org.a11y.atspi.EditableText" || name == "org.a11y.atspi.Text";
  });
}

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
  calls.push_back(methodCall(object, kAccessible, "GetRole"));
  calls.push_back(methodCall(object, kAccessible, "GetInterfaces"));
  calls.push_back(methodCall(object, kAccessible, "GetState"));
  const std::vector<Message> replies = callAll(std::move(calls));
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
  if (factsNeededFor(facts.role) == FactsNeeded::RoleOnly) return axRoleFor(facts);
  const auto interfaces = readReply(interfacesReply, readStrings);
  facts.textInterface = interfaces && hasTextInterface(*interfaces);
  if (!facts.textInterface) return axRoleFor(facts);
  const States states = statesFromBits(readReply(statesReply, readStateBits).value_or(0));
  facts.editable = states.editable;
  facts.multiLine = states.multiLine;
  if (facts.editable && factsNeededFor(facts.role) == FactsNeeded::EditableCheck) {
    facts.parentEditable = parentEditable();
  }
  return axRoleFor(facts);
}

namespace {

// An application has a few windows; a hostile one may list thousands.
constexpr size_t kMaxWindows = 32;

Addresses windowsOf(const ObjectAddress& application) {
  Addresses windows = childrenOf({application}).front().value_or(Addresses{});
  if (windows.size() > kMaxWindows) windows.resize(kMaxWindows);
  return windows;
}

}  // namespace

void askForTree(const ObjectAddress& application) {
  if (application.empty()) return;
  std::vector<Message> calls;
  calls.push_back(methodCall(application, kAccessible, "GetAttributes"));
  calls.push_back(methodCall(application, kAccessible, "GetRelationSet"));
  for (const ObjectAddress& window : windowsOf(application)) {
    calls.push_back(methodCall(window, kAccessible, "GetAttributes"));
  }
  callAll(std::move(calls));
}

TreeState treeStateOf(const ObjectAddress& application) {
  if (application.empty()) return TreeState::notOnBus;
  bool answered = false;
  const Addresses windows = windowsOf(application);
  for (const std::optional<Addresses>& content : childrenOf(windows)) {
    if (content && !content->empty()) return TreeState::shown;
    answered = answered || content.has_value();
  }
  // Windows that gave no answer at all (a busy application, a spent budget)
  // are not known to be empty: no advice rather than wrong advice.
  if (!windows.empty() && !answered) return TreeState::shown;
  return TreeState::empty;
}

namespace {

constexpr const char* kText = "org.a11y.atspi.Text";

std::optional<AttributeValue> extents(const ObjectAddress& object, bool position) {
  const auto rect = extentsOf({object}).front();
  if (!rect) return std::nullopt;
  if (position) return AttributeValue(Point{double(rect->x), double(rect->y)});
  return AttributeValue(Size{double(rect->width), double(rect->height)});
}

std::optional<AttributeValue> children(const ObjectAddress& object) {
  const auto addresses = childrenOf({object}).front();
  if (!addresses) return std::nullopt;
  std::vector<UIElement> list;
  list.reserve(addresses->size());
  for (const ObjectAddress& child : *addresses) {
    if (UIElement element = wrapAddress(child)) list.push_back(std::move(element));
  }
  return list;
}

// The whole text: its length, then the characters up to it. Both calls wait
// as long: right after a large paste the application is still busy taking
// it in, and the length is the first thing asked. Neither is asked again
// while an earlier one is still unanswered (the sender looks every few
// hundred milliseconds while a paste settles).
std::optional<AttributeValue> fullText(const ObjectAddress& object) {
  const std::string key = object.busName + " " + object.path + " ";
  const auto count =
      readReply(callUnrepeated(key + "CharacterCount", propertyGet(object, kText, "CharacterCount"),
                               kTextPatience)
                    .get(),
                [](DBusMessageIter& iter) { return readVariant(iter, readInt32); });
  if (!count) return std::nullopt;
  Message call = methodCall(object, kText, "GetText");
  const dbus_int32_t start = 0, end = *count;
  if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end,
                                         DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  // An earlier read's answer may cover fewer characters: it is the text as it
  // was then, and the next look asks anew.
  auto text =
      readReply(callUnrepeated(key + "GetText", std::move(call), kTextPatience).get(), readString);
  if (!text) return std::nullopt;
  return AttributeValue(std::move(*text));
}

// A call whose answer is only "done": sent, and its reply awaited (bounded),
// so what the sender reads next already sees its effect in the application.
// False for an error reply (no such interface, a refusal) or none at all.
bool request(Message call, std::chrono::milliseconds patience = kReplyPatience) {
  const Message reply = callOne(std::move(call), patience);
  return reply && dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
}

std::optional<AttributeValue> embeddedObjects(const ObjectAddress& object) {
  auto addresses = embeddedObjectsOf({object}).front();
  if (!addresses) return std::nullopt;
  std::vector<UIElement> list;
  for (ObjectAddress& address : *addresses) list.push_back(wrapAddress(std::move(address)));
  return list;
}

std::optional<AttributeValue> objectAttribute(const ObjectAddress& object,
                                              const std::string& name) {
  const auto attributes = objectAttributesOf({object}).front();
  if (!attributes) return std::nullopt;
  const auto found = attributes->find(name);
  return AttributeValue(found == attributes->end() ? std::string() : found->second);
}

}  // namespace

std::optional<AttributeValue> readAttribute(const ObjectAddress& object, const std::string& name) {
  if (object.empty()) return std::nullopt;
  if (name == "AXRole") {
    auto role = axRoleOf(object);
    if (!role) return std::nullopt;
    return AttributeValue(std::move(*role));
  }
  if (name == "AXChildren") return children(object);
  if (name == "AXPosition") return extents(object, true);
  if (name == "AXSize") return extents(object, false);
  if (name == "AXTitle" || name == "AXDescription") {
    const auto labels = labelsOf({object}).front();
    if (!labels) return std::nullopt;
    if (name == "AXTitle") return AttributeValue(labels->name);
    // Web content reports an aria-label as the name, not the description.
    return AttributeValue(labels->description.empty() ? labels->name : labels->description);
  }
  if (name == "AXValue") return fullText(object);
  if (name == "AXEmbeddedObjects") return embeddedObjects(object);
  if (name == "AXParent") {
    const auto parent = parentsOf({object}).front();
    if (!parent) return std::nullopt;
    UIElement element = wrapAddress(*parent);
    if (!element) return std::nullopt;
    return std::vector<UIElement>{std::move(element)};
  }
  if (name == "AXDisplay") return objectAttribute(object, "display");
  if (name == "AXTag") return objectAttribute(object, "tag");
  if (name == "AXFocused") {
    const auto states = statesOf(object);  // a gone element answers nothing
    if (!states) return std::nullopt;
    return AttributeValue(states->focused);
  }
  return std::nullopt;
}

bool writeAttribute(const ObjectAddress& object, const std::string& name,
                    const AttributeValue& value) {
  if (object.empty()) return false;
  if (name == "AXFocused") {
    const bool* focus = std::get_if<bool>(&value);
    if (!focus || !*focus) return false;  // focus can only be taken, not given away
    return request(methodCall(object, "org.a11y.atspi.Component", "GrabFocus"));
  } else if (name == "AXValue") {
    const std::string* text = std::get_if<std::string>(&value);
    if (!text) return false;
    // libdbus refuses (and would abort on) a string that is not UTF-8.
    if (!dbus_validate_utf8(text->c_str(), nullptr)) {
      return false;
    }
    // Reads still unanswered asked about the text before this set.
    forgetUnansweredCalls();
    Message call = methodCall(object, "org.a11y.atspi.EditableText", "SetTextContents");
    const char* contents = text->c_str();
    if (!call ||
        !dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &contents, DBUS_TYPE_INVALID)) {
      return false;
    }
    // Its answer says whether the text was taken: Chromium answers false
    // and changes nothing, where it offers the interface at all.
    const Message reply = callOne(std::move(call), kTextPatience);
    return readReply(reply.get(), readBool).value_or(false);
  } else if (name == "AXEnhancedUserInterface") {
    // The one request stands for both names; asking twice changes nothing.
    if (const bool* on = std::get_if<bool>(&value); on && *on) askForTree(object);
  }
  return true;
}

void performNamedAction(const ObjectAddress& object, const std::string& action) {
  if (object.empty() || action != "AXPress") return;
  const auto count =
      readReply(callOne(propertyGet(object, "org.a11y.atspi.Action", "NActions")).get(),
                [](DBusMessageIter& iter) { return readVariant(iter, readInt32); });
  if (!count || *count <= 0) return;
  Message call = methodCall(object, "org.a11y.atspi.Action", "DoAction");
  const dbus_int32_t first = 0;
  if (call && dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &first, DBUS_TYPE_INVALID)) {
    request(std::move(call));
  }
}

namespace {

std::string attributeOf(const std::optional<std::map<std::string, std::string>>& attributes,
                        const char* name) {
  const auto found = attributes->find(name);
  return found == attributes->end() ? std::string() : found->second;
}

}  // namespace

std::optional<AttributeTable> readAttributesTogether(
    const std::vector<std::optional<ObjectAddress>>& objects,
    const std::vector<std::string>& names) {
  bool wantsExtents = false, wantsLabels = false, wantsTexts = false, wantsLinks = false,
       wantsAttributes = false, wantsChildren = false;
  for (const std::string& name : names) {
    if (name == "AXPosition" || name == "AXSize") {
      wantsExtents = true;
    } else if (name == "AXTitle" || name == "AXDescription") {
      wantsLabels = true;
    } else if (name == "AXValue") {
      wantsTexts = true;
    } else if (name == "AXEmbeddedObjects") {
      wantsLinks = true;
    } else if (name == "AXChildren") {
      wantsChildren = true;
    } else if (name == "AXDisplay" || name == "AXTag") {
      wantsAttributes = true;
    } else {
      return std::nullopt;
    }
  }
  Addresses present;
  for (const auto& object : objects) {
    if (object) present.push_back(*object);
  }
  const auto extents = wantsExtents ? extentsOf(present) : std::vector<std::optional<Extents>>();
  const auto labels = wantsLabels ? labelsOf(present) : std::vector<std::optional<Labels>>();
  const auto texts =
      wantsTexts ? textsOf(present, kTextPatience) : std::vector<std::optional<std::string>>();
  const auto links =
      wantsLinks ? embeddedObjectsOf(present) : std::vector<std::optional<Addresses>>();
  const auto attributes = wantsAttributes
                              ? objectAttributesOf(present)
                              : std::vector<std::optional<std::map<std::string, std::string>>>();
  const auto children =
      wantsChildren ? childrenOf(present) : std::vector<std::optional<Addresses>>();
  AttributeTable table;
  size_t next = 0;
  for (const auto& object : objects) {
    auto& row = table.emplace_back(names.size());
    if (!object) continue;
    const size_t k = next++;
    for (size_t j = 0; j < names.size(); ++j) {
      const std::string& name = names[j];
      if (name == "AXPosition" && extents[k]) {
        row[j] = Point{double(extents[k]->x), double(extents[k]->y)};
      } else if (name == "AXSize" && extents[k]) {
        row[j] = Size{double(extents[k]->width), double(extents[k]->height)};
      } else if (name == "AXTitle" && labels[k]) {
        row[j] = labels[k]->name;
      } else if (name == "AXDescription" && labels[k]) {
        // As readAttribute: web content puts an aria-label in the name.
        row[j] = labels[k]->description.empty() ? labels[k]->name : labels[k]->description;
      } else if (name == "AXValue" && texts[k]) {
        row[j] = *texts[k];
      } else if (name == "AXEmbeddedObjects" && links[k]) {
        std::vector<UIElement> list;
        for (const ObjectAddress& address : *links[k]) list.push_back(wrapAddress(address));
        row[j] = std::move(list);
      } else if (name == "AXChildren" && children[k]) {
        std::vector<UIElement> list;
        for (const ObjectAddress& address : *children[k])
          if (UIElement child = wrapAddress(address)) list.push_back(std::move(child));
        row[j] = std::move(list);
      } else if (name == "AXDisplay" && attributes[k]) {
        row[j] = attributeOf(attributes[k], "display");
      } else if (name == "AXTag" && attributes[k]) {
        row[j] = attributeOf(attributes[k], "tag");
      }
    }
  }
  return table;
}

}  // namespace desktop::atspi
