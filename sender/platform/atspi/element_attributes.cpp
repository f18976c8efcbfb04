#include "element_attributes.h"

#include "atspi_batch.h"
#include "bus_calls.h"
#include "element_handle.h"
#include "element_roles.h"
#include "tree_exposure.h"

namespace desktop::atspi {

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
  const auto count = readReply(
      callUnrepeated(key + "CharacterCount", propertyGet(object, kText, "CharacterCount"),
                     kTextPatience)
          .get(),
      [](DBusMessageIter& iter) { return readVariant(iter, readInt32); });
  if (!count) return std::nullopt;
  Message call = methodCall(object, kText, "GetText");
  const dbus_int32_t start = 0, end = *count;
  if (!call || !dbus_message_append_args(call.get(), DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32,
                                         &end, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  // An earlier read's answer may cover fewer characters: it is the text as it
  // was then, and the next look asks anew.
  auto text = readReply(callUnrepeated(key + "GetText", std::move(call), kTextPatience).get(),
                        readString);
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

std::optional<AttributeValue> readAttribute(const ObjectAddress& object,
                                            const std::string& name) {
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

}  // namespace desktop::atspi
