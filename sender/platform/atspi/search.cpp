#include "search.h"

#include <algorithm>
#include <set>

#include "platform/atspi/bus.h"
#include "platform/atspi/elements.h"
#include "platform/atspi/replies.h"

namespace desktop::atspi {

std::vector<RegisteredApplication> registeredApplications() {
  auto roots = childrenOf({{kRegistryName, kRootPath}}).front();
  if (!roots) return {};
  if (roots->size() > kMaxApplications) roots->resize(kMaxApplications);

  // The process behind each application's connection, from the bus itself.
  std::vector<Message> calls;
  for (const ObjectAddress& root : *roots) {
    Message call = methodCall({DBUS_SERVICE_DBUS, DBUS_PATH_DBUS}, DBUS_INTERFACE_DBUS,
                              "GetConnectionUnixProcessID");
    const char* name = root.busName.c_str();
    if (call && dbus_validate_bus_name(name, nullptr) &&
        dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
      calls.push_back(std::move(call));
    } else {
      calls.emplace_back();
    }
  }
  const std::vector<Message> replies = callAll(std::move(calls));
  std::vector<RegisteredApplication> applications;
  for (size_t i = 0; i < roots->size(); ++i) {
    const auto pid = readReply(replies[i].get(), readUint32);
    applications.push_back({(*roots)[i], pid ? static_cast<int32_t>(*pid) : 0});
  }
  return applications;
}

UIElement applicationOfProcess(int32_t pid) {
  if (pid <= 0) return nullptr;
  for (const RegisteredApplication& application : registeredApplications()) {
    if (application.pid == pid) return wrapAddress(application.root);
  }
  return nullptr;
}

namespace {

// How a match rule joins its criteria, and the order of its answer.
constexpr dbus_int32_t kMatchAll = 1;
constexpr dbus_int32_t kMatchAny = 2;
constexpr dbus_uint32_t kSortCanonical = 1;

// Appends `bits` as a D-Bus array of `words` int32 words, lowest first.
bool appendBitWords(DBusMessageIter& rule, const std::vector<unsigned>& bits, int words) {
  std::vector<dbus_int32_t> values(words, 0);
  for (unsigned bit : bits) {
    if (bit < 32u * words) values[bit / 32] |= static_cast<dbus_int32_t>(1u << (bit % 32));
  }
  DBusMessageIter array;
  if (!dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32_AS_STRING,
                                        &array)) {
    return false;
  }
  for (dbus_int32_t value : values) dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &value);
  return dbus_message_iter_close_container(&rule, &array);
}

// The rule (aiia{ss}iaiiasib): states that must all hold, no attributes,
// roles any of which will do, interfaces that must all be there, not
// inverted.
bool appendRule(DBusMessage* call, const std::vector<unsigned>& roles,
                const std::vector<unsigned>& states, const std::vector<const char*>& interfaces) {
  DBusMessageIter args, rule, attributes, names;
  dbus_message_iter_init_append(call, &args);
  const dbus_bool_t invert = FALSE;
  return dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &rule) &&
         appendBitWords(rule, states, 2) &&
         dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &kMatchAll) &&
         dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, "{ss}", &attributes) &&
         dbus_message_iter_close_container(&rule, &attributes) &&
         dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &kMatchAll) &&
         appendBitWords(rule, roles, 4) &&
         dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &kMatchAny) &&
         dbus_message_iter_open_container(&rule, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING,
                                          &names) &&
         [&] {
           for (const char* name : interfaces) {
             if (!dbus_message_iter_append_basic(&names, DBUS_TYPE_STRING, &name)) return false;
           }
           return true;
         }() &&
         dbus_message_iter_close_container(&rule, &names) &&
         dbus_message_iter_append_basic(&rule, DBUS_TYPE_INT32, &kMatchAll) &&
         dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert) &&
         dbus_message_iter_close_container(&args, &rule);
}

// One Collection query below the root; the objects in canonical order,
// which is the walk's pre-order. None when the application has no
// Collection or does not answer.
std::optional<Addresses> matches(const ObjectAddress& root, const std::vector<unsigned>& roles,
                                 const std::vector<unsigned>& states,
                                 const std::vector<const char*>& interfaces) {
  Message call = methodCall(root, "org.a11y.atspi.Collection", "GetMatches");
  if (!call || !appendRule(call.get(), roles, states, interfaces)) return std::nullopt;
  const dbus_int32_t everyMatch = 0;
  const dbus_bool_t traverse = TRUE;
  if (!dbus_message_append_args(call.get(), DBUS_TYPE_UINT32, &kSortCanonical, DBUS_TYPE_INT32,
                                &everyMatch, DBUS_TYPE_BOOLEAN, &traverse, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  return readReply(callOne(std::move(call)).get(), readAddresses);
}

// Which of the editable text elements a query found are text inputs, and of
// which kind (see axRoleFor), read for all of them at once: their roles, the
// parents of those without a text role, the states of parents outside the
// found set (those in it are editable), and MULTI_LINE only when the kinds
// are told apart.
std::vector<bool> inputsAmong(const Addresses& editableTexts, const std::set<std::string>& wanted) {
  const auto roles = rolesOf(editableTexts);
  std::vector<bool> input(editableTexts.size(), false);
  Addresses regionCandidates;
  std::vector<size_t> regionIndex;
  for (size_t i = 0; i < editableTexts.size(); ++i) {
    if (!roles[i] || *roles[i] == ATSPI_ROLE_PUSH_BUTTON) continue;
    if (isTextRole(*roles[i])) {
      input[i] = true;
    } else {
      regionCandidates.push_back(editableTexts[i]);
      regionIndex.push_back(i);
    }
  }
  if (!regionCandidates.empty()) {
    std::set<ObjectAddress> editable;
    editable.insert(editableTexts.begin(), editableTexts.end());
    const auto parents = parentsOf(regionCandidates);
    std::vector<ObjectAddress> outside;
    for (const auto& parent : parents) {
      if (parent && !editable.count(*parent)) outside.push_back(*parent);
    }
    const auto outsideStates = stateBitsOf(outside);
    std::set<ObjectAddress> editableOutside;
    for (size_t i = 0; i < outside.size(); ++i) {
      if (outsideStates[i] && hasState(*outsideStates[i], ATSPI_STATE_EDITABLE)) {
        editableOutside.insert(outside[i]);
      }
    }
    for (size_t k = 0; k < regionCandidates.size(); ++k) {
      const auto& parent = parents[k];
      input[regionIndex[k]] =
          !parent || (!editable.count(*parent) && !editableOutside.count(*parent));
    }
  }
  if (wanted.size() == 1) {
    Addresses inputs;
    std::vector<size_t> inputIndex;
    for (size_t i = 0; i < editableTexts.size(); ++i) {
      if (!input[i]) continue;
      inputs.push_back(editableTexts[i]);
      inputIndex.push_back(i);
    }
    const auto states = stateBitsOf(inputs);
    for (size_t k = 0; k < inputs.size(); ++k) {
      const bool multiLine = states[k] && hasState(*states[k], ATSPI_STATE_MULTI_LINE);
      input[inputIndex[k]] = states[k] && wanted.count(inputRole(multiLine));
    }
  }
  return input;
}

}  // namespace

std::optional<std::vector<UIElement>> collectByRolesFast(const ObjectAddress& root,
                                                         const std::vector<std::string>& roles) {
  if (root.empty() || roles.empty()) return std::nullopt;
  const std::set<std::string> wanted(roles.begin(), roles.end());
  const bool inputs = std::all_of(wanted.begin(), wanted.end(),
                                  [](const std::string& r) { return isInputRole(r); });
  const bool buttons = wanted.size() == 1 && *wanted.begin() == kButtonRole;
  if (!inputs && !buttons) return std::nullopt;

  // One query each: every push button is a button; every text input is an
  // editable element with a Text interface.
  auto candidates = buttons ? matches(root, {ATSPI_ROLE_PUSH_BUTTON}, {}, {})
                            : matches(root, {}, {ATSPI_STATE_EDITABLE}, {"Text"});
  if (!candidates) return std::nullopt;

  std::vector<bool> keep(candidates->size(), true);
  if (inputs) keep = inputsAmong(*candidates, wanted);

  std::vector<UIElement> found;
  // The query looks below the root only.
  if (std::find(candidates->begin(), candidates->end(), root) == candidates->end()) {
    if (auto role = axRoleOf(root); role && wanted.count(*role)) found.push_back(wrapAddress(root));
  }
  for (size_t i = 0; i < candidates->size(); ++i) {
    if (!keep[i]) continue;
    if (UIElement element = wrapAddress((*candidates)[i])) found.push_back(std::move(element));
  }
  return found;
}

}  // namespace desktop::atspi
