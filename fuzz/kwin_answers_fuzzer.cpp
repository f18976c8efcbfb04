// The sender's readers of what KWin answers: the loaded script's id, the
// report a script sends back, the version in its support information, and
// its error texts.
#include <cstdlib>
#include <string>

#include "platform/wayland/kwin/kwin_scripting.h"
#include "session_answer.h"

namespace {

void checkVersion(const std::string& version) {
  if (version.size() > 32) std::abort();
  for (const char c : version) {
    if (!((c >= '0' && c <= '9') || c == '.')) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input as a support report, whatever the bus would carry.
  checkVersion(
      desktop::wayland::kwinVersionIn(std::string_view(reinterpret_cast<const char*>(data), size)));

  const SessionAnswer answer(data, size);
  if (!answer) return 0;
  checkFailureVisible(answer);
  GVariant* body = answer.body();
  if (const auto id = desktop::wayland::loadedScriptId(body); id && *id < 0) std::abort();
  if (const auto pid = desktop::wayland::reportedPid(body)) checkVisible(*pid);
  if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    const gchar* text = nullptr;
    g_variant_get(body, "(&s)", &text);
    checkVersion(desktop::wayland::kwinVersionIn(text ? text : ""));
  }
  return 0;
}
