/*
 * Unpacks a done flag and its explanation, releasing the reply whatever its form.
 */
#include "platform/wayland/shell/shell_answers.h"

#include <gio/gio.h>

namespace desktop::wayland {

bool doneAnswer(GVariant* reply, std::string& why) {
  // `why` keeps what the failed call put there.
  if (!reply) return false;
  gboolean done = FALSE;
  const gchar* detail = nullptr;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(bs)"))) {
    // `&s` borrows the text from the reply, so it is copied before the unref.
    g_variant_get(reply, "(b&s)", &done, &detail);
    if (!done) why = detail ? detail : "";
  } else {
    why = "the shell's extension answered in another form";
  }
  g_variant_unref(reply);
  return done;
}

}  // namespace desktop::wayland
