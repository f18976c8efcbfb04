#include "platform/write_in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    const bool seen = error == ENXIO && ::fstatat(folder, name.c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0;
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
