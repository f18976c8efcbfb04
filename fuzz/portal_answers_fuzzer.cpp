// The sender's readers of what the desktop's RemoteDesktop portal answers:
// a Request's Response (its code, session handle, devices and restore
// token), the interface version, and its error texts.
#include <cstdlib>
#include <string>

#include "platform/wayland/portal/portal_keyboard.h"
#include "session_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SessionAnswer answer(data, size);
  if (!answer) return 0;
  checkFailureVisible(answer);
  GVariant* body = answer.body();
  desktop::wayland::versionIn(body);
  if (const auto response = desktop::wayland::readResponse(body)) {
    const std::string session = desktop::wayland::sessionHandleIn(response->results);
    if (!session.empty() && !g_variant_is_object_path(session.c_str())) std::abort();
    desktop::wayland::devicesIn(response->results);
    checkVisible(desktop::wayland::lookupString(response->results, "restore_token"));
    if (response->results) g_variant_unref(response->results);
  }
  // The readers of results alone, on whatever the body is.
  desktop::wayland::sessionHandleIn(body);
  desktop::wayland::devicesIn(body);
  desktop::wayland::lookupString(body, "restore_token");
  return 0;
}
