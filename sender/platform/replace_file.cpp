#include "platform/replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/write_in_place.h"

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
