// The sender's readers of what its GNOME Shell extension answers: a done
// answer with the shell's word on it, and its error replies (the refusal of
// another caller among them).
#include <cstdlib>
#include <string>

#include "platform/wayland/shell/shell_extension.h"
#include "session_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const SessionAnswer answer(data, size);
  if (!answer) return 0;
  checkFailureVisible(answer);
  if (GVariant* body = answer.body()) {
    std::string detail;
    const bool done = desktop::wayland::doneAnswer(g_variant_ref(body), detail);
    if (done && !detail.empty()) std::abort();  // a done answer says nothing more
    checkVisible(detail);
  }
  return 0;
}
