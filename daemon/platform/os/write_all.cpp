/*
 * Loops on write, moving past the bytes each call took; an empty view succeeds without any call.
 */
#include "platform/os/write_all.h"

#include <unistd.h>

#include <cerrno>

bool writeAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}
