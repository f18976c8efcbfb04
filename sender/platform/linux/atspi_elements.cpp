#include "atspi_elements.h"

#include <algorithm>
#include <set>

#include "role_mapping.h"

namespace desktop::linux_x11 {

namespace {

// Owns a GError for one call; a failed call means "no value".
struct CallError {
  GError* error = nullptr;
  ~CallError() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  explicit operator bool() const { return error != nullptr; }
};

std::string takeString(gchar* text) {
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

struct States {
  bool editable = false;
  bool multiLine = false;
  bool focused = false;
};

States statesOf(AtspiAccessible* accessible) {
  States states;
  AtspiStateSet* set = atspi_accessible_get_state_set(accessible);
  if (!set) return states;
  states.editable = atspi_state_set_contains(set, ATSPI_STATE_EDITABLE);
  states.multiLine = atspi_state_set_contains(set, ATSPI_STATE_MULTI_LINE);
  states.focused = atspi_state_set_contains(set, ATSPI_STATE_FOCUSED);
  g_object_unref(set);
  return states;
}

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

// One Collection query; the accessibles in canonical order.
std::optional<std::vector<AtspiAccessible*>> matches(AtspiCollection* collection,
                                                     const std::vector<AtspiRole>& roles,
                                                     bool editableOnly) {
  AtspiStateSet* states = atspi_state_set_new(nullptr);
  if (editableOnly) atspi_state_set_add(states, ATSPI_STATE_EDITABLE);
  GArray* roleArray = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
  for (AtspiRole role : roles) g_array_append_val(roleArray, role);
  GArray* interfaces = g_array_new(FALSE, FALSE, sizeof(gchar*));
  AtspiMatchRule* rule = atspi_match_rule_new(
      states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, roleArray,
      ATSPI_Collection_MATCH_ANY, interfaces, ATSPI_Collection_MATCH_ALL, FALSE);
  CallError error;
  GArray* found = atspi_collection_get_matches(collection, rule,
                                               ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE,
                                               error.out());
  g_object_unref(rule);
  g_object_unref(states);
  g_array_free(roleArray, TRUE);
  g_array_free(interfaces, TRUE);
  if (error || !found) {
    if (found) g_array_free(found, TRUE);
    return std::nullopt;
  }
  std::vector<AtspiAccessible*> result;
  for (guint i = 0; i < found->len; ++i) {
    result.push_back(g_array_index(found, AtspiAccessible*, i));
  }
  g_array_free(found, TRUE);
  return result;
}

void unrefAll(const std::vector<AtspiAccessible*>& accessibles) {
  for (AtspiAccessible* a : accessibles) g_object_unref(a);
}

// Child indices from `root` down to the accessible; none when the chain
// breaks before reaching the root.
std::optional<std::vector<int>> indexPath(AtspiAccessible* root, AtspiAccessible* accessible) {
  std::vector<int> path;
  auto* current = static_cast<AtspiAccessible*>(g_object_ref(accessible));
  while (current != root) {
    CallError indexError, parentError;
    const gint index = atspi_accessible_get_index_in_parent(current, indexError.out());
    AtspiAccessible* parent = atspi_accessible_get_parent(current, parentError.out());
    g_object_unref(current);
    if (indexError || parentError || index < 0 || !parent) {
      if (parent) g_object_unref(parent);
      return std::nullopt;
    }
    path.push_back(index);
    current = parent;
  }
  g_object_unref(current);
  std::reverse(path.begin(), path.end());
  return path;
}

// Pre-order is the lexicographic order of index paths.
bool sortInWalkOrder(AtspiAccessible* root, std::vector<AtspiAccessible*>& accessibles) {
  std::vector<std::pair<std::vector<int>, AtspiAccessible*>> keyed;
  for (AtspiAccessible* a : accessibles) {
    auto path = indexPath(root, a);
    if (!path) return false;
    keyed.emplace_back(std::move(*path), a);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (size_t i = 0; i < keyed.size(); ++i) accessibles[i] = keyed[i].second;
  return true;
}

}  // namespace

UIElement wrapAccessible(AtspiAccessible* accessible) {
  if (!accessible) return nullptr;
  return std::make_shared<AtspiElement>(accessible);
}

AtspiAccessible* accessibleOf(const UIElement& element) {
  const auto* ours = dynamic_cast<const AtspiElement*>(element.get());
  return ours ? ours->accessible() : nullptr;
}

std::optional<std::string> axRoleOf(AtspiAccessible* accessible) {
  CallError error;
  RoleFacts facts;
  facts.role = atspi_accessible_get_role(accessible, error.out());
  if (error) return std::nullopt;
  switch (factsNeededFor(facts.role)) {
    case FactsNeeded::RoleOnly:
      break;
    case FactsNeeded::MultiLine:
      facts.multiLine = statesOf(accessible).multiLine;
      break;
    case FactsNeeded::EditableCheck:
      facts.textInterface = hasTextInterface(accessible);
      if (!facts.textInterface) break;
      {
        const States states = statesOf(accessible);
        facts.editable = states.editable;
        facts.multiLine = states.multiLine;
      }
      if (facts.editable) {
        CallError parentError;
        AtspiAccessible* parent = atspi_accessible_get_parent(accessible, parentError.out());
        if (parent) {
          facts.parentEditable = statesOf(parent).editable;
          g_object_unref(parent);
        }
      }
      break;
  }
  return axRoleFor(facts);
}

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

std::optional<std::vector<UIElement>> collectByRolesFast(AtspiAccessible* root,
                                                         const std::vector<std::string>& roles) {
  if (!root || roles.empty()) return std::nullopt;
  const std::set<std::string> wanted(roles.begin(), roles.end());
  const bool inputs = std::all_of(wanted.begin(), wanted.end(), [](const std::string& r) {
    return r == "AXTextArea" || r == "AXTextField";
  });
  const bool buttons = wanted.size() == 1 && *wanted.begin() == "AXButton";
  if (!inputs && !buttons) return std::nullopt;

  AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
  if (!collection) return std::nullopt;

  std::optional<std::vector<AtspiAccessible*>> candidates;
  if (buttons) {
    candidates = matches(collection, {ATSPI_ROLE_PUSH_BUTTON}, false);
  } else {
    // Text inputs are the text roles plus the outermost element of each
    // editable region, which only a query for EDITABLE finds. Two queries
    // cannot say how their answers interleave: with region roots present,
    // each element's index path from the root (the walk's order) decides.
    auto textRoles = matches(
        collection, {ATSPI_ROLE_TEXT, ATSPI_ROLE_ENTRY, ATSPI_ROLE_PASSWORD_TEXT}, false);
    auto editable = matches(collection, {}, true);
    if (textRoles && editable) {
      const std::set<AtspiAccessible*> inText(textRoles->begin(), textRoles->end());
      std::vector<AtspiAccessible*> merged = *textRoles;
      for (AtspiAccessible* a : *editable) {
        if (inText.count(a)) continue;
        const auto role = axRoleOf(a);
        if (role && (*role == "AXTextArea" || *role == "AXTextField")) {
          merged.push_back(static_cast<AtspiAccessible*>(g_object_ref(a)));
        }
      }
      if (merged.size() == textRoles->size() || sortInWalkOrder(root, merged)) {
        candidates = std::move(merged);
      } else {
        unrefAll(merged);
      }
      textRoles.reset();  // its references moved into `merged`
    }
    if (textRoles) unrefAll(*textRoles);
    if (editable) unrefAll(*editable);
  }
  g_object_unref(collection);
  if (!candidates) return std::nullopt;

  std::vector<UIElement> found;
  // The query looks below the root only.
  if (std::find(candidates->begin(), candidates->end(), root) == candidates->end()) {
    if (auto role = axRoleOf(root); role && wanted.count(*role)) {
      found.push_back(wrapAccessible(static_cast<AtspiAccessible*>(g_object_ref(root))));
    }
  }
  for (AtspiAccessible* candidate : *candidates) {
    auto role = axRoleOf(candidate);
    if (role && wanted.count(*role)) {
      found.push_back(wrapAccessible(candidate));
    } else {
      g_object_unref(candidate);
    }
  }
  return found;
}

UIElement applicationOfProcess(int32_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  UIElement found;
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  for (gint i = 0; i < count && !found; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (!application) continue;
    const guint appPid = atspi_accessible_get_process_id(application, &error);
    g_clear_error(&error);
    if (static_cast<int32_t>(appPid) == pid) {
      found = wrapAccessible(application);
    } else {
      g_object_unref(application);
    }
  }
  g_object_unref(desktop);
  return found;
}

}  // namespace desktop::linux_x11
