#include "platform/write_in_place.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

InPlaceWrite writeInPlace(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENXIO ? InPlaceWrite::noReader : InPlaceWrite::failed;
  ssize_t wrote;
  do {
    wrote = ::write(fd, text.data(), text.size());
  } while (wrote < 0 && errno == EINTR);
  ::close(fd);
  return wrote == static_cast<ssize_t>(text.size()) ? InPlaceWrite::written : InPlaceWrite::failed;
}
