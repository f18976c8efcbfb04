// Putting a new file in place of a regular file of ours, or at a missing
// name, in one step: a reader sees the old contents or the new, never a part,
// and no temporary file stays behind.
#pragma once

#include <optional>
#include <string>

#include "platform/path_look.h"

enum class Replacing {
  regularFile,  // the name holds a regular file of ours: renamed over
  missingName,  // the name is free: taken only while it stays free (EEXIST when not)
};

// Writes `text` to a new file beside `name` in the opened folder `folder`
// (mode `mode` when given, else what the umask leaves of 0666), then renames
// it onto `name` within that folder.
PathWrite replaceWithNewFile(int folder, const std::string& name, const std::string& text,
                             std::optional<unsigned> mode, Replacing what);
