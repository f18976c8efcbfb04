// Reading what the sender's GNOME Shell extension answers, apart from the
// calls that bring the answers.
#pragma once

#include <string>

typedef struct _GVariant GVariant;

namespace desktop::wayland {

// A "(bs)" answer (consumed): whether it was done; when not, `why` takes
// the shell's word on it. Any other answer counts as not done.
bool doneAnswer(GVariant* reply, std::string& why);

}  // namespace desktop::wayland
