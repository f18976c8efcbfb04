// Reading the hub's JSON replies without ever throwing. A key that is
// missing or holds another JSON type reads as absent, and the caller takes
// its default.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// Levels of arrays and objects a hub reply may have, its own object included.
inline constexpr int kHubReplyMaxDepth = 64;

// The reply as an object; none when there is no body, it does not parse, it
// is nested deeper than kHubReplyMaxDepth, or its top level is not an object.
std::optional<nlohmann::json> parseHubReply(const std::optional<std::string>& body);

// A JSON number with an integral value within the signed 64-bit range (5.0
// reads as 5; 5.5, "5" and true do not).
std::optional<int64_t> readInteger(const nlohmann::json& object, const char* key);
std::optional<std::string> readString(const nlohmann::json& object, const char* key);
// JSON true only.
bool readTrue(const nlohmann::json& object, const char* key);
// An array whose elements are all strings (or all objects); one element of
// another type makes the whole array absent.
std::optional<std::vector<std::string>> readStringArray(const nlohmann::json& object,
                                                        const char* key);
std::optional<std::vector<nlohmann::json>> readObjectArray(const nlohmann::json& object,
                                                           const char* key);

// Compact JSON text of a request body; a text that is not UTF-8 (device
// lines arrive as the device sent them) is repaired, never thrown over.
std::string compactJson(const nlohmann::json& value);
