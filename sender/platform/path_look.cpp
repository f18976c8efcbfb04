#include "platform/path_look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

PathKind kindOfMode(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return PathKind::regular;
    case S_IFLNK:
      return PathKind::symbolicLink;
    case S_IFCHR:
      return PathKind::characterDevice;
    case S_IFIFO:
      return PathKind::fifo;
    case S_IFDIR:
      return PathKind::directory;
    case S_IFSOCK:
      return PathKind::socket;
    case S_IFBLK:
      return PathKind::blockDevice;
    default:
      return PathKind::unknown;
  }
}

PathLook lookAt(int folder, const std::string& name) {
  struct stat facts {};
  if (::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {PathKind::missing, false, 0, ENOENT};
    return {PathKind::unknown, false, 0, errno};
  }
  return {kindOfMode(facts.st_mode), facts.st_uid == ::geteuid(),
          static_cast<unsigned>(facts.st_mode & 07777), 0};
}
