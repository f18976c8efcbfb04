// The user's state folder and the private folders the sender keeps there
// (the result file's folder, the portal's restore token's).
#pragma once

#include <filesystem>

namespace desktop {

// $XDG_STATE_HOME, else $HOME/.local/state. Empty when neither names an
// absolute folder: nothing lands in whatever the working folder happens to be.
std::filesystem::path stateFolder();

// Makes the folder and any missing folder above it, each with mode 0700.
// True when the folder is private: a folder (not a link to one) owned by this
// user that no one else may enter, as the opened folder itself shows. A
// folder that is there already is never changed. On the way, a link is
// followed only when it belongs to this user or root.
bool makePrivateFolder(const std::filesystem::path& folder);

// The same, keeping the private folder open: an O_PATH descriptor the
// caller closes, or -1. Names inside it are then reached from it alone.
int openPrivateFolder(const std::filesystem::path& folder);

}  // namespace desktop
