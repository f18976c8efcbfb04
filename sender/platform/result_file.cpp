#include "result_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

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

bool writeWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

PathWrite writeInPlace(int folder, const std::string& name, const std::string& text,
                       bool systemLink) {
  const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (systemLink ? 0 : O_NOFOLLOW);
  const int fd = ::openat(folder, name.c_str(), flags);
  if (fd < 0) {
    const int error = errno;
    // Opening a FIFO without a reader, or a socket, fails alike: say which.
    struct stat facts {};
    const bool seen =
        error == ENXIO && ::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
    return {false, seen ? kindOfMode(facts.st_mode) : PathKind::unknown, error};
  }
  // What was opened decides, not what the path showed a moment before.
  struct stat facts {};
  PathWrite outcome;
  if (::fstat(fd, &facts) != 0) {
    outcome.error = errno;
  } else {
    outcome.kind = kindOfMode(facts.st_mode);
    errno = 0;
    switch (outcome.kind) {
      case PathKind::regular:
        outcome.written = ::ftruncate(fd, 0) == 0 && writeWhole(fd, text);
        break;
      case PathKind::characterDevice:
      case PathKind::fifo: {
        // One write: a device or a reader takes the word whole or not at all.
        ssize_t wrote;
        do {
          wrote = ::write(fd, text.data(), text.size());
        } while (wrote < 0 && errno == EINTR);
        outcome.written = wrote == static_cast<ssize_t>(text.size());
        if (wrote >= 0 && !outcome.written) errno = EIO;  // a short write leaves errno untouched
        break;
      }
      default:
        break;  // left alone: nothing is written to it
    }
    if (!outcome.written && errno != 0) outcome.error = errno;
  }
  if (::close(fd) != 0 && outcome.written) {
    outcome.written = false;
    outcome.error = errno;
  }
  return outcome;
}

namespace {

// A name beside the target, so the rename stays within one folder.
std::string temporaryBeside(const std::string& name) {
  std::random_device random;
  std::uniform_int_distribution<unsigned long long> digits;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", digits(random));
  return "." + name + "." + suffix + ".tmp";
}

// Moves `from` onto the free name `to`; fails with EEXIST once anything
// stands there, a link planted meanwhile included.
int renameOntoFreeName(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that flag: a hard link is just as exclusive.
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
  ::unlinkat(folder, from.c_str(), 0);
  return 0;
}

}  // namespace

PathWrite replaceWithNewFile(int folder, const std::string& name, const std::string& text,
                             std::optional<unsigned> mode, Replacing what) {
  const PathKind kind = what == Replacing::regularFile ? PathKind::regular : PathKind::missing;
  if (name.empty() || name == "." || name == "..") return {false, kind, EISDIR};
  const std::string temporary = temporaryBeside(name);
  const int fd = ::openat(folder, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return {false, kind, errno};
  int error = 0;
  if (mode && ::fchmod(fd, *mode & 0777) != 0) error = errno;
  if (error == 0 && !writeWhole(fd, text)) error = errno ? errno : EIO;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    if (what == Replacing::regularFile) {
      if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) error = errno;
    } else {
      error = renameOntoFreeName(folder, temporary, name);
    }
  }
  if (error != 0) ::unlinkat(folder, temporary.c_str(), 0);
  return {error == 0, kind, error};
}
