#include "state_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/trusted_links.h"

namespace desktop {

namespace {

// Relative paths in these variables are invalid and ignored.
const char* absoluteOrNull(const char* value) { return value && value[0] == '/' ? value : nullptr; }

}  // namespace

std::filesystem::path stateFolder() {
  if (const char* state = absoluteOrNull(std::getenv("XDG_STATE_HOME"))) return state;
  if (const char* home = absoluteOrNull(std::getenv("HOME"))) {
    return std::filesystem::path(home) / ".local" / "state";
  }
  return {};
}

int openPrivateFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return -1;
  const int fd = openFolder(folder.string(), true, nullptr);
  if (fd < 0) return -1;
  struct stat info {};
  const bool isPrivate = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                         info.st_uid == geteuid() && (info.st_mode & 077) == 0;
  if (isPrivate) return fd;
  close(fd);
  return -1;
}

bool makePrivateFolder(const std::filesystem::path& folder) {
  const int fd = openPrivateFolder(folder);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace desktop
