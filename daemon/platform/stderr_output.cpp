/*
 * Loops on write to standard error until the view is used up, giving up silently on errors other
 * than EINTR.
 */
#include "platform/stderr_output.h"

#include <unistd.h>

#include <cerrno>

void writeStderr(std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}
