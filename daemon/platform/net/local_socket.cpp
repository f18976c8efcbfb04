/*
 * Binding goes through a fixed order: open the folder, check it through its descriptor, take the
 * lock, clear a leftover socket, then bind and listen. Each step relies on the one before, and a
 * failure at any of them returns a reason while the descriptors opened so far close themselves.
 * Only success hands the listening socket and the lock to the caller.
 */
#include "platform/net/local_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

// One descriptor, closed on every way out unless it is handed on.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor to the caller; the -1 left behind keeps the destructor from closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string systemReason(int error) {
  return std::error_code(error, std::system_category()).message();
}

// The mask drops the file type bits: a folder with st_mode 040750 reads "0750".
std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

BoundLocalSocket failed(std::string reason) {
  BoundLocalSocket result;
  result.failure = std::move(reason);
  return result;
}

// The folder itself, never a link to one, when it is this user's alone.
// Empty reason: usable.
std::string checkPrivateFolder(int directory, const std::string& folder) {
  struct stat info {};
  if (::fstat(directory, &info) != 0) return folder + ": " + systemReason(errno);
  if (info.st_uid != ::geteuid()) return folder + " belongs to uid " + std::to_string(info.st_uid);
  // Any single bit for group or others is enough to refuse: 0750 & 077 leaves 050.
  if ((info.st_mode & 077) != 0)
    return folder + " is open to other users (mode " + modeText(info.st_mode) + ")";
  return {};
}

}  // namespace

BoundLocalSocket bindPrivateLocalSocket(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  sockaddr_un address{};
  // The path needs room for its closing zero byte, so a length equal to the array size is already
  // too long.
  if (path.size() >= sizeof address.sun_path) {
    return failed(path + " is longer than a socket path may be (" +
                  std::to_string(sizeof address.sun_path - 1) + " bytes)");
  }
  // EEXIST says only that something has this name; the open and the checks below decide whether it
  // will do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return failed("cannot create " + folder + ": " + systemReason(errno));
  }
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory.valid()) {
    // Saved first, because lstat may overwrite errno. The lstat only picks the wording of the
    // failure.
    const int error = errno;
    struct stat link {};
    const bool isLink = ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    return failed(isLink ? folder + " is a symbolic link" : folder + ": " + systemReason(error));
  }
  if (auto reason = checkPrivateFolder(directory.fd(), folder); !reason.empty())
    return failed(reason);

  // Two daemons never take the socket from each other: the one holding the
  // lock owns the name for as long as it runs.
  const std::string lockName = name + ".lock";
  // The lock file stays behind on exit. What counts is the flock on it, which the kernel drops
  // when the last descriptor for this opening is closed, even after a crash.
  Descriptor lock(
      ::openat(directory.fd(), lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) return failed(folder + "/" + lockName + ": " + systemReason(errno));
  if (::flock(lock.fd(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    return failed(error == EWOULDBLOCK ? path + " is in use by another daemon"
                                       : lockName + ": " + systemReason(error));
  }

  struct stat existing {};
  // Looked at only with the lock held: before that, a socket found here could belong to a running
  // daemon.
  if (::fstatat(directory.fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid()) {
      return failed(path + " exists and is not this user's socket (left untouched)");
    }
    // An earlier daemon's socket that nobody holds any more.
    if (::unlinkat(directory.fd(), name.c_str(), 0) != 0)
      return failed(path + ": " + systemReason(errno));
  } else if (errno != ENOENT) {
    return failed(path + ": " + systemReason(errno));
  }

  Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening.valid()) return failed(systemReason(errno));
  // The node bind creates takes the socket's mode: only this user may connect.
  if (::fchmod(listening.fd(), 0600) != 0) return failed(systemReason(errno));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(listening.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening.fd(), SOMAXCONN) != 0) {
    return failed(path + ": " + systemReason(errno));
  }
  BoundLocalSocket result;
  // Released last, so any earlier return closes both and gives the lock up.
  result.fd = listening.release();
  result.lockFd = lock.release();
  return result;
}
