#include "platform/os/serial_port.h"

#include "platform/os/write_all.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

void makeRaw(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return;  // not a terminal: use it as it is
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;  // no modem control: never wait for carrier
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace

std::shared_ptr<PortHandle> PortHandle::open(const std::string& path, Mode mode) {
  const int access = mode == Mode::ReadWrite ? O_RDWR : O_WRONLY;
  // Non-blocking only for the open itself: a serial line without carrier
  // would otherwise block it.
  const int fd = ::open(path.c_str(), access | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  if (mode == Mode::ReadWrite) makeRaw(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_shared<PortHandle>(fd);
}

PortHandle::~PortHandle() { ::close(fd_); }

std::string PortHandle::read() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) return std::string(buffer, static_cast<size_t>(got));
    if (got < 0 && errno == EINTR) continue;
    return {};
  }
}

bool PortHandle::write(std::string_view bytes) { return writeAll(fd_, bytes); }
