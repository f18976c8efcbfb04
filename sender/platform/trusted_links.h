// The folders and links the sender trusts on its write paths: a path walked
// one name at a time, and the private folders it keeps in the user's state
// folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace desktop {

// Walking a path the sender writes, one name at a time from an opened folder,
// following a symbolic link only when it belongs to this user or to root.
// Another user's link in a shared folder (a group folder, sticky /tmp with
// the kernel's link protection off, a shared state folder) may lead to any
// file this user may write, so it is never followed, whatever the system's
// own setting says.
struct ForeignLink {
  std::string path;  // the link as it was met on the way
  uid_t owner = 0;
};

// A name inside an opened folder. `folder` is an O_PATH descriptor the
// holder closes (closeFolder); -1 when the walk failed.
struct FolderAndName {
  int folder = -1;
  std::string folderPath;  // the folder as the walk reached it, for messages
  std::string name;
  int error = 0;                       // the failing step's errno, 0 for none
  std::optional<ForeignLink> foreign;  // set (with error EPERM) for a refused link
  // `name` is a trusted link of the process file system (/proc/self/fd/1
  // behind /dev/stdout): its text names no path, only the system's own
  // open can follow it.
  bool systemLink = false;
};

// The folder that holds the last name of `path`, reached through trusted
// links only; the last name itself is not looked at. With `makeMissing`,
// missing folders on the way are made with mode 0700.
FolderAndName openHoldingFolder(const std::string& path, bool makeMissing = false);

// `at` names a link: follows it, and any link it leads to, through trusted
// links only, to a name that is no link (it may be missing). Takes over
// `at.folder`.
FolderAndName followTrustedLinks(FolderAndName at);

// The folder `path` opened (O_PATH), reached through trusted links only;
// its last name must be a folder itself, not a link to one. With
// `makeMissing`, it and the missing folders above it are made with mode 0700.
// -1 with errno set otherwise (EPERM, and `foreign` when given, for a
// refused link).
int openFolder(const std::string& path, bool makeMissing, std::optional<ForeignLink>* foreign);

void closeFolder(FolderAndName& at);

// "name (uid N)" for a user id, or "uid N" when the system does not know it.
std::string describeOwner(uid_t owner);

// The user's state folder and the private folders the sender keeps there
// (the result file's folder, the portal's restore token's).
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
