/*
 * Reads and drives accessible elements over AT-SPI2, answering in the "AX" attribute, role and
 * action names the callers use. There are two ways in: single elements are asked one call at a
 * time, while whole sets go through a Collection query or batched reads that must give the same
 * answers as the single path. An empty optional means the element or application gave no answer,
 * which is kept apart from an empty string or list. References follow one rule: whatever libatspi
 * hands over is either wrapped in a handle, which releases it later, or released on the spot.
 */
#include "atspi_elements.h"

#include <algorithm>
#include <set>

#include "atspi_batch.h"
#include "role_mapping.h"

namespace desktop::linux_x11 {

namespace {

// Owns a GError for one call; a failed call means "no value".
struct CallError {
  GError* error = nullptr;
  ~CallError() {
    if (error) g_error_free(error);
  }
  // GLib expects the error slot to be null on entry, so each call gets a CallError of its own;
  // that is why functions making two calls declare two.
  GError** out() { return &error; }
  explicit operator bool() const { return error != nullptr; }
};

// Copies the text and frees the original. Null turns into an empty string, so a caller that must
// tell failure from empty text has to look at the error as well.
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

// One fetch of the state set serves all three flags. When no set comes back they all stay false,
// so the result alone cannot tell an unanswered element from one without these states.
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
  // Either interface is enough. The getters return a new reference, which is dropped at once
  // because only its existence matters.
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

// Position and size come from the same rectangle in screen coordinates: one at x 10, y 20 that is
// 300 wide and 40 high gives Point 10, 20 when position is true, otherwise Size 300, 40.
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

// A failed count gives no value, but a child that cannot be fetched is merely left out: with a
// count of 3 and the second child gone, the list holds two elements. An element without children
// gives an empty list.
std::optional<AttributeValue> children(AtspiAccessible* accessible) {
  CallError error;
  const gint count = atspi_accessible_get_child_count(accessible, error.out());
  if (error) return std::nullopt;
  std::vector<UIElement> list;
  // A negative count converted to an unsigned size would ask for an enormous reservation.
  list.reserve(count > 0 ? count : 0);
  for (gint i = 0; i < count; ++i) {
    CallError childError;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, childError.out());
    if (child) list.push_back(wrapAccessible(child));
  }
  return list;
}

// The count is in characters, not bytes, and serves as the end offset of the read. No Text
// interface means no value, whereas an empty field gives an empty string.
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

// One Collection query below the root; the accessibles in canonical order,
// which is the walk's pre-order.
std::optional<std::vector<AtspiAccessible*>> matches(AtspiCollection* collection,
                                                     const std::vector<AtspiRole>& roles,
                                                     const std::vector<AtspiStateType>& states,
                                                     const std::vector<const char*>& interfaces) {
  AtspiStateSet* stateSet = atspi_state_set_new(nullptr);
  for (AtspiStateType state : states) atspi_state_set_add(stateSet, state);
  GArray* roleArray = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
  for (AtspiRole role : roles) g_array_append_val(roleArray, role);
  GArray* interfaceArray = g_array_new(FALSE, FALSE, sizeof(gchar*));
  for (const char* name : interfaces) {
    gchar* copy = g_strdup(name);
    g_array_append_val(interfaceArray, copy);
  }
  // An element must have all the states and all the interfaces but only one of the roles, since it
  // can have just one. Callers leave a list empty when that criterion should not narrow the
  // search.
  AtspiMatchRule* rule = atspi_match_rule_new(
      stateSet, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, roleArray,
      ATSPI_Collection_MATCH_ANY, interfaceArray, ATSPI_Collection_MATCH_ALL, FALSE);
  CallError error;
  GArray* found = atspi_collection_get_matches(collection, rule,
                                               ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE,
                                               error.out());
  g_object_unref(rule);
  g_object_unref(stateSet);
  g_array_free(roleArray, TRUE);
  // Freeing the array releases only the pointers in it, so the duplicated names have to be freed
  // one by one first.
  for (guint i = 0; i < interfaceArray->len; ++i) g_free(g_array_index(interfaceArray, gchar*, i));
  g_array_free(interfaceArray, TRUE);
  if (error || !found) {
    if (found) g_array_free(found, TRUE);
    return std::nullopt;
  }
  std::vector<AtspiAccessible*> result;
  for (guint i = 0; i < found->len; ++i) {
    result.push_back(g_array_index(found, AtspiAccessible*, i));
  }
  // Only the array goes; the references to the accessibles pass to the caller, who must wrap or
  // release each one.
  g_array_free(found, TRUE);
  return result;
}

// Which of the editable text elements a query found are text inputs, and of
// which kind (see axRoleFor), read for all of them at once: their roles, the
// parents of those without a text role, the states of parents outside the
// found set (those in it are editable), and MULTI_LINE only when the kinds
// are told apart.
std::vector<bool> inputsAmong(const std::vector<AtspiAccessible*>& editableTexts,
                              const std::set<std::string>& wanted) {
  // The answers run parallel to editableTexts. Elements whose role cannot be read, and push
  // buttons, keep their initial false.
  const auto roles = rolesOf(editableTexts);
  std::vector<bool> input(editableTexts.size(), false);
  std::vector<AtspiAccessible*> regionCandidates;
  std::vector<size_t> regionIndex;
  for (size_t i = 0; i < editableTexts.size(); ++i) {
    if (!roles[i] || *roles[i] == ATSPI_ROLE_PUSH_BUTTON) continue;
    if (isTextRole(*roles[i])) {
      input[i] = true;
    } else {
      regionCandidates.push_back(editableTexts[i]);
      // Remembers where the candidate came from: if only the element at index 2 lacks a text role,
      // it is candidate 0 and regionIndex[0] is 2.
      regionIndex.push_back(i);
    }
  }
  if (!regionCandidates.empty()) {
    std::set<ObjectAddress> editable;
    // Everything the query found is editable, so a parent in this set needs no further read.
    for (AtspiAccessible* a : editableTexts) editable.insert(addressOf(a));
    const auto parents = parentsOf(regionCandidates);
    std::vector<ObjectAddress> outside;
    for (const auto& parent : parents) {
      if (parent && !editable.count(*parent)) outside.push_back(*parent);
    }
    const auto outsideStates = stateBitsAt(regionCandidates.front(), outside);
    std::set<ObjectAddress> editableOutside;
    for (size_t i = 0; i < outside.size(); ++i) {
      // A parent whose states cannot be read counts as not editable, as it does in axRoleOf.
      if (outsideStates[i] && hasState(*outsideStates[i], ATSPI_STATE_EDITABLE)) {
        editableOutside.insert(outside[i]);
      }
    }
    for (size_t k = 0; k < regionCandidates.size(); ++k) {
      const auto& parent = parents[k];
      // Only the outermost editable element of a region is an input. For an editable block holding
      // an editable paragraph, the block stays and the paragraph drops out because its parent is
      // editable. An element with no known parent counts as outermost.
      input[regionIndex[k]] =
          !parent || (!editable.count(*parent) && !editableOutside.count(*parent));
    }
  }
  // With both kinds wanted, any input qualifies and the extra read of states is saved. The test
  // relies on the caller passing no names other than the two text roles.
  if (wanted.size() == 1) {
    std::vector<AtspiAccessible*> inputs;
    std::vector<size_t> inputIndex;
    for (size_t i = 0; i < editableTexts.size(); ++i) {
      if (!input[i]) continue;
      inputs.push_back(editableTexts[i]);
      inputIndex.push_back(i);
    }
    const auto states = stateBitsOf(inputs);
    for (size_t k = 0; k < inputs.size(); ++k) {
      const bool multiLine = states[k] && hasState(*states[k], ATSPI_STATE_MULTI_LINE);
      // An input whose states do not answer is dropped, because its kind cannot be settled.
      input[inputIndex[k]] = states[k] && wanted.count(multiLine ? "AXTextArea" : "AXTextField");
    }
  }
  return input;
}

}  // namespace

// Null has to be stopped here, since the handle's destructor releases its accessible without
// checking.
UIElement wrapAccessible(AtspiAccessible* accessible) {
  if (!accessible) return nullptr;
  return std::make_shared<AtspiElement>(accessible);
}

// The pointer is borrowed: it holds only as long as the element does, and a caller that wants to
// keep it must take a reference.
AtspiAccessible* accessibleOf(const UIElement& element) {
  const auto* ours = dynamic_cast<const AtspiElement*>(element.get());
  return ours ? ours->accessible() : nullptr;
}

// Facts are gathered in steps, and the function returns as soon as the role can be decided,
// because each further fact may cost another call to the application. The batched path in
// inputsAmong has to reach the same verdicts.
std::optional<std::string> axRoleOf(AtspiAccessible* accessible) {
  CallError error;
  RoleFacts facts;
  facts.role = atspi_accessible_get_role(accessible, error.out());
  if (error) return std::nullopt;
  if (factsNeededFor(facts.role) == FactsNeeded::RoleOnly) return axRoleFor(facts);
  facts.textInterface = hasTextInterface(accessible);
  if (!facts.textInterface) return axRoleFor(facts);
  const States states = statesOf(accessible);
  facts.editable = states.editable;
  facts.multiLine = states.multiLine;
  // The parent matters only for an editable element whose role alone does not make it a text
  // input. If no parent is returned, parentEditable keeps its default.
  if (facts.editable && factsNeededFor(facts.role) == FactsNeeded::EditableCheck) {
    CallError parentError;
    AtspiAccessible* parent = atspi_accessible_get_parent(accessible, parentError.out());
    if (parent) {
      facts.parentEditable = statesOf(parent).editable;
      g_object_unref(parent);
    }
  }
  return axRoleFor(facts);
}

// No value covers a null accessible, an unknown name and an element that does not answer alike.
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
    // If the name cannot be read either, the result is an empty string rather than no value, since
    // the description itself did answer.
    if (description.empty()) description = nameOf(accessible).value_or("");
    return AttributeValue(std::move(description));
  }
  if (name == "AXValue") return fullText(accessible);
  if (name == "AXFocused") {
    CallError error;
    // The role is discarded; the call is made for its error, because statesOf would report a
    // vanished element as merely unfocused.
    atspi_accessible_get_role(accessible, error.out());  // a gone element answers nothing
    if (error) return std::nullopt;
    return AttributeValue(statesOf(accessible).focused);
  }
  return std::nullopt;
}

// Nothing is reported back: a value of the wrong type, a missing interface or a failed call leaves
// the element as it was, so a caller who needs certainty must read the attribute again.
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

// A press runs the first action the application lists, whatever its name. An element that lists
// none is left alone.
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

// No value means the question cannot be answered this way; an empty list is a real answer, that
// nothing matches. Accepted are AXButton alone, or one or both text roles. AXButton together with
// AXTextArea is refused, as it would take two queries whose results would need merging into one
// order.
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
  // One query each: every push button is a button; every text input is an
  // editable element with a Text interface.
  auto candidates = buttons ? matches(collection, {ATSPI_ROLE_PUSH_BUTTON}, {}, {})
                            : matches(collection, {}, {ATSPI_STATE_EDITABLE}, {"Text"});
  g_object_unref(collection);
  if (!candidates) return std::nullopt;

  // Buttons need no second look, so all of them stay.
  std::vector<bool> keep(candidates->size(), true);
  if (inputs) keep = inputsAmong(*candidates, wanted);

  std::vector<UIElement> found;
  // The query looks below the root only.
  if (std::find(candidates->begin(), candidates->end(), root) == candidates->end()) {
    if (auto role = axRoleOf(root); role && wanted.count(*role)) {
      // The caller keeps its own reference to the root, so the handle needs an extra one. Adding
      // the root before the rest keeps the pre-order.
      found.push_back(wrapAccessible(static_cast<AtspiAccessible*>(g_object_ref(root))));
    }
  }
  // Each candidate came with a reference: those kept hand it to their handle, the others give it
  // back here.
  for (size_t i = 0; i < candidates->size(); ++i) {
    if (keep[i]) {
      found.push_back(wrapAccessible((*candidates)[i]));
    } else {
      g_object_unref((*candidates)[i]);
    }
  }
  return found;
}

// Goes through the children of the desktop and stops at the first whose process id fits. The error
// is cleared after each call because the same variable is used again, and an application that
// cannot be fetched is passed over.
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

// The table has a row for each accessible and a cell for each name, in the order given. Null
// accessibles keep a row of empty cells, so callers can match rows by index.
std::optional<AttributeTable> readAttributesTogether(
    const std::vector<AtspiAccessible*>& accessibles, const std::vector<std::string>& names) {
  bool wantsExtents = false, wantsLabels = false;
  for (const std::string& name : names) {
    if (name == "AXPosition" || name == "AXSize") {
      wantsExtents = true;
    } else if (name == "AXTitle" || name == "AXDescription") {
      wantsLabels = true;
    } else {
      // One unsupported name refuses the whole request before anything is read.
      return std::nullopt;
    }
  }
  std::vector<AtspiAccessible*> present;
  for (AtspiAccessible* a : accessibles) {
    if (a) present.push_back(a);
  }
  // A group nobody asked for stays an empty vector. That holds because the loop below indexes it
  // only under a name that would have caused it to be read.
  const auto extents = wantsExtents ? extentsOf(present) : std::vector<std::optional<Extents>>();
  const auto labels = wantsLabels ? labelsOf(present) : std::vector<std::optional<Labels>>();
  AttributeTable table;
  size_t next = 0;
  for (AtspiAccessible* a : accessibles) {
    auto& row = table.emplace_back(names.size());
    if (!a) continue;
    // Batch results skip the nulls, so they need a counter of their own: for a, null, b the
    // present list is a, b, and row 2 takes its values from result 1.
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
      }
    }
  }
  return table;
}

}  // namespace desktop::linux_x11
