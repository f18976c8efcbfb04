#include "platform/replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/write_in_place.h"

namespace {

// A name beside the target, so the rename stays within one file system.
std::string temporaryBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::random_device random;
  std::uniform_int_distribution<unsigned long long> digits;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", digits(random));
  return folder + "." + name + "." + suffix + ".tmp";
}

// Moves `from` onto the free name `to`; fails with EEXIST once anything
// stands there, a link planted meanwhile included.
int renameOntoFreeName(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without that flag: a hard link is just as exclusive.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

PathWrite replaceWithNewFile(const std::string& path, const std::string& text,
                             std::optional<unsigned> mode, Replacing what) {
  const PathKind kind = what == Replacing::regularFile ? PathKind::regular : PathKind::missing;
  if (path.empty() || path.back() == '/') return {false, kind, EISDIR};
  const std::string temporary = temporaryBeside(path);
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return {false, kind, errno};
  int error = 0;
  if (mode && ::fchmod(fd, *mode & 0777) != 0) error = errno;
  if (error == 0 && !writeWhole(fd, text)) error = errno ? errno : EIO;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) {
    if (what == Replacing::regularFile) {
      if (::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    } else {
      error = renameOntoFreeName(temporary, path);
    }
  }
  if (error != 0) ::unlink(temporary.c_str());
  return {error == 0, kind, error};
}
