#include "relay/hub_json.h"

#include <cmath>
#include <string_view>

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Copying, printing and comparing a JSON value recurse once per level, so
// a reply nested thousands deep would overflow the stack. The depth is
// counted on the text, in one pass without recursion, before anything is
// built from it.
bool nestingWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parseHubReply(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  if (!nestingWithin(*body, kHubReplyMaxDepth)) return std::nullopt;
  nlohmann::json reply = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return std::nullopt;  // a parse failure is "discarded", not an object
  return reply;
}

std::optional<int64_t> readInteger(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<int64_t>();
  }
  if (value->is_number_unsigned()) {
    const uint64_t unsignedValue = value->get<uint64_t>();
    if (unsignedValue > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(unsignedValue);
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // [-2^63, 2^63): both bounds are exact doubles.
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::string> readString(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool readTrue(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

namespace {

// The array at key when every element passes `fits`, each converted to T.
template <typename T, typename Fits>
std::optional<std::vector<T>> readArray(const nlohmann::json& object, const char* key, Fits fits) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<T> elements;
  elements.reserve(value->size());
  for (const auto& element : *value) {
    if (!fits(element)) return std::nullopt;
    elements.push_back(element.get<T>());
  }
  return elements;
}

}  // namespace

std::optional<std::vector<std::string>> readStringArray(const nlohmann::json& object,
                                                        const char* key) {
  return readArray<std::string>(object, key, [](const nlohmann::json& e) { return e.is_string(); });
}

std::optional<std::vector<nlohmann::json>> readObjectArray(const nlohmann::json& object,
                                                           const char* key) {
  return readArray<nlohmann::json>(object, key, [](const nlohmann::json& e) { return e.is_object(); });
}

std::string compactJson(const nlohmann::json& value) {
  // Replacing bad UTF-8 instead of throwing: a request body never ends a handler.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
