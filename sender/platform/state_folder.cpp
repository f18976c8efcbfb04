#include "state_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace desktop {

namespace {

// Relative paths in these variables are invalid and ignored.
const char* absoluteOrNull(const char* value) { return value && value[0] == '/' ? value : nullptr; }

// Makes the missing folders of the path, top first, each 0700 whatever the
// umask says.
void makeMissingFolders(const std::filesystem::path& folder) {
  struct stat info {};
  if (folder.empty() || lstat(folder.c_str(), &info) == 0 || errno != ENOENT) return;
  if (folder.has_relative_path() && folder.parent_path() != folder) {
    makeMissingFolders(folder.parent_path());
  }
  if (mkdir(folder.c_str(), 0700) == 0) chmod(folder.c_str(), 0700);
}

}  // namespace

std::filesystem::path stateFolder() {
  if (const char* state = absoluteOrNull(std::getenv("XDG_STATE_HOME"))) return state;
  if (const char* home = absoluteOrNull(std::getenv("HOME"))) {
    return std::filesystem::path(home) / ".local" / "state";
  }
  return {};
}

bool makePrivateFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return false;
  makeMissingFolders(folder);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool isPrivate = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                         info.st_uid == geteuid() && (info.st_mode & 077) == 0;
  close(fd);
  return isPrivate;
}

}  // namespace desktop
