/*
 * Answers a search for buttons or text inputs with a single Collection query, then narrows the
 * hits with batched reads instead of visiting elements one by one. The query yields candidates in
 * document order; text candidates are then filtered by role, parent and, if needed, line mode,
 * through a list of flags parallel to the candidates. The root is tested separately and put first.
 * No value means that this route cannot answer, while an empty list means that nothing matched.
 * Each candidate carries an object reference that must end up in a handle or be released.
 */
#include "collection_query.h"

#include <algorithm>
#include <set>

#include "atspi_batch.h"
#include "call_error.h"
#include "element_handle.h"
#include "element_roles.h"
#include "role_mapping.h"

namespace desktop::atspi {

namespace {

// One Collection query below the root; the accessibles in canonical order,
// which is the walk's pre-order.
std::optional<std::vector<AtspiAccessible*>> matches(AtspiCollection* collection,
                                                     const std::vector<AtspiRole>& roles,
                                                     const std::vector<AtspiStateType>& states,
                                                     const std::vector<const char*>& interfaces) {
  AtspiStateSet* stateSet = atspi_state_set_new(nullptr);
  for (AtspiStateType state : states) atspi_state_set_add(stateSet, state);
  // Roles are matched with ANY because an element has just one role, so ALL could never hold for
  // two; states and interfaces use ALL, since each listed one is required.
  GArray* roleArray = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
  for (AtspiRole role : roles) g_array_append_val(roleArray, role);
  GArray* interfaceArray = g_array_new(FALSE, FALSE, sizeof(gchar*));
  for (const char* name : interfaces) {
    // The array holds bare pointers, so freeing it later does not free the strings; each copy is
    // released by hand first.
    gchar* copy = g_strdup(name);
    g_array_append_val(interfaceArray, copy);
  }
  AtspiMatchRule* rule = atspi_match_rule_new(
      stateSet, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, roleArray,
      ATSPI_Collection_MATCH_ANY, interfaceArray, ATSPI_Collection_MATCH_ALL, FALSE);
  CallError error;
  // A count of 0 sets no limit on the number of matches.
  GArray* found = atspi_collection_get_matches(collection, rule,
                                               ATSPI_Collection_SORT_ORDER_CANONICAL, 0, TRUE,
                                               error.out());
  g_object_unref(rule);
  g_object_unref(stateSet);
  g_array_free(roleArray, TRUE);
  for (guint i = 0; i < interfaceArray->len; ++i) g_free(g_array_index(interfaceArray, gchar*, i));
  g_array_free(interfaceArray, TRUE);
  // Checked only after the rule and its inputs are released, so failure and success clean up
  // alike. Failure gives no value, which the caller must not confuse with an empty result.
  if (error || !found) {
    if (found) g_array_free(found, TRUE);
    return std::nullopt;
  }
  std::vector<AtspiAccessible*> result;
  for (guint i = 0; i < found->len; ++i) {
    result.push_back(g_array_index(found, AtspiAccessible*, i));
  }
  // Frees the array's storage only; the references to the accessibles pass to the caller in the
  // vector.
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
  const auto roles = rolesOf(editableTexts);
  std::vector<bool> input(editableTexts.size(), false);
  std::vector<AtspiAccessible*> regionCandidates;
  std::vector<size_t> regionIndex;
  // Sorts out what the role alone decides. An element with no role answer, or a push button, stays
  // false. The rest are packed into a shorter list, with regionIndex leading back: for roles
  // section, entry, section it holds 0 and 2, so parents[1] later decides input[2].
  for (size_t i = 0; i < editableTexts.size(); ++i) {
    if (!roles[i] || *roles[i] == ATSPI_ROLE_PUSH_BUTTON) continue;
    if (isTextRole(*roles[i])) {
      input[i] = true;
    } else {
      regionCandidates.push_back(editableTexts[i]);
      regionIndex.push_back(i);
    }
  }
  // Besides saving calls, this guard is what makes front() below valid.
  if (!regionCandidates.empty()) {
    std::set<ObjectAddress> editable;
    for (AtspiAccessible* a : editableTexts) editable.insert(addressOf(a));
    const auto parents = parentsOf(regionCandidates);
    // Two candidates with the same parent list it twice; that only repeats a read, as the set
    // below folds duplicates.
    std::vector<ObjectAddress> outside;
    for (const auto& parent : parents) {
      if (parent && !editable.count(*parent)) outside.push_back(*parent);
    }
    const auto outsideStates = stateBitsAt(regionCandidates.front(), outside);
    std::set<ObjectAddress> editableOutside;
    for (size_t i = 0; i < outside.size(); ++i) {
      if (outsideStates[i] && hasState(*outsideStates[i], ATSPI_STATE_EDITABLE)) {
        editableOutside.insert(outside[i]);
      }
    }
    // An element nested in an editable parent is part of a larger input and is dropped, leaving
    // the outermost one. A parent that is unknown, or whose states did not arrive, counts as not
    // editable, so the candidate stays.
    for (size_t k = 0; k < regionCandidates.size(); ++k) {
      const auto& parent = parents[k];
      input[regionIndex[k]] =
          !parent || (!editable.count(*parent) && !editableOutside.count(*parent));
    }
  }
  // With both kinds wanted, either one qualifies and this read is skipped. With only AXTextField
  // wanted, a multi-line element looks up AXTextArea, finds nothing and is dropped, as is one
  // whose states are missing.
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
      input[inputIndex[k]] = states[k] && wanted.count(multiLine ? "AXTextArea" : "AXTextField");
    }
  }
  return input;
}

}  // namespace

std::optional<std::vector<UIElement>> collectByRolesFast(AtspiAccessible* root,
                                                         const std::vector<std::string>& roles) {
  if (!root || roles.empty()) return std::nullopt;
  // The set folds repeated names, so AXButton given twice still counts as one role. A mix of
  // AXButton and AXTextField fits neither case below and gets no fast answer.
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

  std::vector<bool> keep(candidates->size(), true);
  if (inputs) keep = inputsAmong(*candidates, wanted);

  std::vector<UIElement> found;
  // The query looks below the root only.
  if (std::find(candidates->begin(), candidates->end(), root) == candidates->end()) {
    // The root is only borrowed from the caller, so its handle needs a reference of its own,
    // unlike the candidates, which already bring one.
    if (auto role = axRoleOf(root); role && wanted.count(*role)) {
      found.push_back(wrapAccessible(static_cast<AtspiAccessible*>(g_object_ref(root))));
    }
  }
  for (size_t i = 0; i < candidates->size(); ++i) {
    if (keep[i]) {
      found.push_back(wrapAccessible((*candidates)[i]));
    } else {
      g_object_unref((*candidates)[i]);
    }
  }
  return found;
}

}  // namespace desktop::atspi
