// Reading what the desktop's portal answers, apart from the calls and
// signals that bring the answers: each reader takes the value as it came
// and trusts none of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

typedef struct _GVariant GVariant;

namespace desktop::wayland {

// A Request's Response signal "(ua{sv})": its code and results (the
// caller's to unref); none for parameters of any other type.
struct PortalResponse {
  uint32_t code = 2;
  GVariant* results = nullptr;
};
std::optional<PortalResponse> readResponse(GVariant* parameters);

// The text under `key` in an a{sv} of results; "" when missing or not a string.
std::string lookupString(GVariant* results, const char* key);

// CreateSession's session handle: an object path, or "" for anything else.
std::string sessionHandleIn(GVariant* results);

// The devices Start granted (a bit mask); 0 when it names none.
uint32_t devicesIn(GVariant* results);

// The interface version from a Properties.Get answer "(v)" holding a
// uint32; 0 for anything else.
unsigned versionIn(GVariant* reply);

}  // namespace desktop::wayland
