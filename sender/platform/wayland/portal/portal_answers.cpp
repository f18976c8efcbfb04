/*
 * Turns GVariants from the portal into plain values, checking the type before unpacking, so an
 * unexpected shape gives an empty result. The session handle is read through the general string
 * lookup; nothing here keeps state.
 */
#include "platform/wayland/portal/portal_answers.h"

#include <gio/gio.h>

namespace desktop::wayland {

std::optional<PortalResponse> readResponse(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    return std::nullopt;
  }
  PortalResponse response;
  guint32 code = 2;
  // "@" hands out a new reference to the dictionary, so it outlives `parameters`.
  g_variant_get(parameters, "(u@a{sv})", &code, &response.results);
  response.code = code;
  return response;
}

std::string lookupString(GVariant* results, const char* key) {
  const gchar* text = nullptr;
  if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT) ||
      !g_variant_lookup(results, key, "&s", &text) || !text) {
    return {};
  }
  return text;
}

std::string sessionHandleIn(GVariant* results) {
  std::string session = lookupString(results, "session_handle");
  // Being a string is not enough: the text must also parse as a D-Bus object path.
  if (session.empty() || !g_variant_is_object_path(session.c_str())) return {};
  return session;
}

uint32_t devicesIn(GVariant* results) {
  guint32 devices = 0;
  if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT) ||
      !g_variant_lookup(results, "devices", "u", &devices)) {
    return 0;
  }
  return devices;
}

unsigned versionIn(GVariant* reply) {
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) return 0;
  GVariant* value = nullptr;
  // Unboxing "v" returns a new reference, released below whatever its type.
  g_variant_get(reply, "(v)", &value);
  const unsigned version =
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
  g_variant_unref(value);
  return version;
}

}  // namespace desktop::wayland
