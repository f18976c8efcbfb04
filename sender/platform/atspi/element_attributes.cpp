#include "element_attributes.h"

#include "call_error.h"
#include "element_handle.h"
#include "element_roles.h"
#include "element_states.h"

namespace desktop::atspi {

namespace {

std::optional<AttributeValue> extents(AtspiAccessible* accessible, bool position) {
  AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
  if (!component) return std::nullopt;
  CallError error;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, error.out());
  g_object_unref(component);
  if (error || !rect) return std::nullopt;
  AttributeValue value = position ? AttributeValue(Point{double(rect->x), double(rect->y)})
                                  : AttributeValue(Size{double(rect->width), double(rect->height)});
  g_free(rect);
  return value;
}

std::optional<AttributeValue> children(AtspiAccessible* accessible) {
  CallError error;
  const gint count = atspi_accessible_get_child_count(accessible, error.out());
  if (error) return std::nullopt;
  std::vector<UIElement> list;
  list.reserve(count > 0 ? count : 0);
  for (gint i = 0; i < count; ++i) {
    CallError childError;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, childError.out());
    if (child) list.push_back(wrapAccessible(child));
  }
  return list;
}

std::optional<AttributeValue> fullText(AtspiAccessible* accessible) {
  AtspiText* text = atspi_accessible_get_text_iface(accessible);
  if (!text) return std::nullopt;
  CallError countError;
  const gint count = atspi_text_get_character_count(text, countError.out());
  std::optional<AttributeValue> value;
  if (!countError) {
    CallError error;
    gchar* content = atspi_text_get_text(text, 0, count, error.out());
    if (!error) value = takeString(content);
    else g_free(content);
  }
  g_object_unref(text);
  return value;
}

std::optional<std::string> nameOf(AtspiAccessible* accessible) {
  CallError error;
  gchar* name = atspi_accessible_get_name(accessible, error.out());
  if (error) {
    g_free(name);
    return std::nullopt;
  }
  return takeString(name);
}

}  // namespace

std::optional<AttributeValue> readAttribute(AtspiAccessible* accessible,
                                            const std::string& name) {
  if (!accessible) return std::nullopt;
  if (name == "AXRole") {
    auto role = axRoleOf(accessible);
    if (!role) return std::nullopt;
    return AttributeValue(std::move(*role));
  }
  if (name == "AXChildren") return children(accessible);
  if (name == "AXPosition") return extents(accessible, true);
  if (name == "AXSize") return extents(accessible, false);
  if (name == "AXTitle") {
    auto title = nameOf(accessible);
    if (!title) return std::nullopt;
    return AttributeValue(std::move(*title));
  }
  if (name == "AXDescription") {
    // Web content reports an aria-label as the name, not the description.
    CallError error;
    std::string description = takeString(atspi_accessible_get_description(accessible, error.out()));
    if (error) return std::nullopt;
    if (description.empty()) description = nameOf(accessible).value_or("");
    return AttributeValue(std::move(description));
  }
  if (name == "AXValue") return fullText(accessible);
  if (name == "AXFocused") {
    CallError error;
    atspi_accessible_get_role(accessible, error.out());  // a gone element answers nothing
    if (error) return std::nullopt;
    return AttributeValue(statesOf(accessible).focused);
  }
  return std::nullopt;
}

void writeAttribute(AtspiAccessible* accessible, const std::string& name,
                    const AttributeValue& value) {
  if (!accessible) return;
  if (name == "AXFocused") {
    const bool* focus = std::get_if<bool>(&value);
    if (!focus || !*focus) return;  // focus can only be taken, not given away
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
    if (!component) return;
    CallError error;
    atspi_component_grab_focus(component, error.out());
    g_object_unref(component);
  } else if (name == "AXValue") {
    const std::string* text = std::get_if<std::string>(&value);
    if (!text) return;
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(accessible);
    if (!editable) return;
    CallError error;
    atspi_editable_text_set_text_contents(editable, text->c_str(), error.out());
    g_object_unref(editable);
  }
  // "AXEnhancedUserInterface" and "AXManualAccessibility" have no counterpart:
  // applications here decide at start-up whether they expose their tree, and
  // no user setting is changed on their behalf.
}

void performNamedAction(AtspiAccessible* accessible, const std::string& action) {
  if (!accessible || action != "AXPress") return;
  AtspiAction* actions = atspi_accessible_get_action_iface(accessible);
  if (!actions) return;
  CallError countError;
  const gint count = atspi_action_get_n_actions(actions, countError.out());
  if (!countError && count > 0) {
    CallError error;
    atspi_action_do_action(actions, 0, error.out());
  }
  g_object_unref(actions);
}

}  // namespace desktop::atspi
