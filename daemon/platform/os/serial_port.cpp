#include "platform/os/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

const char* kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file, not a device";
  if (S_ISDIR(mode)) return "a directory, not a device";
  if (S_ISFIFO(mode)) return "a FIFO, not a device";
  if (S_ISSOCK(mode)) return "a socket, not a device";
  if (S_ISBLK(mode)) return "a block device, not a serial port";
  return "not a character device";
}

std::string groupOwning(const std::string& path) {
  struct stat node {};
  if (::stat(path.c_str(), &node) != 0) return "";
  char buffer[4096];
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(node.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return "";
  return found->gr_name;
}

}  // namespace

std::shared_ptr<PortHandle> PortHandle::open(const std::string& path, Mode mode, OpenFailure* failure) {
  OpenFailure ignored;
  OpenFailure& why = failure ? *failure : ignored;
  why = {};
  const int access = mode == Mode::ReadWrite ? O_RDWR : O_WRONLY;
  // Non-blocking for good: the open of a serial line without carrier would
  // block, and so would a write to a device that stopped reading (or a FIFO
  // given by mistake). Reads wait in poll instead.
  const int fd = ::open(path.c_str(), access | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    why.outOfDescriptors = error == EMFILE || error == ENFILE;
    why.missing = error == ENOENT;
    why.reason = std::strerror(error);
    if (error == EACCES || error == EPERM) why.accessGroup = groupOwning(path);
    return nullptr;
  }
  // Only a device: the dashboard must never be written into an ordinary file.
  struct stat node {};
  if (::fstat(fd, &node) != 0 || !S_ISCHR(node.st_mode)) {
    why.notADevice = true;
    why.reason = ::fstat(fd, &node) == 0 ? kindOf(node.st_mode) : "cannot be looked at";
    ::close(fd);
    return nullptr;
  }
  if (mode == Mode::ReadWrite) makeRaw(fd);
  return std::make_shared<PortHandle>(fd);
}

PortHandle::~PortHandle() { ::close(fd_); }

std::string PortHandle::read() {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) return std::string(buffer, static_cast<size_t>(got));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return {};
      continue;  // readable, hung up or in error: the read tells which
    }
    return {};
  }
}

PortHandle::WriteOutcome PortHandle::writeUntil(std::string_view bytes,
                                                std::chrono::steady_clock::time_point deadline) {
  WriteOutcome outcome;
  while (outcome.written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + outcome.written, bytes.size() - outcome.written);
    if (n > 0) {
      outcome.written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      outcome.failed = true;
      return outcome;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return outcome;
    pollfd waiting{fd_, POLLOUT, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      outcome.failed = true;
      return outcome;
    }
  }
  return outcome;
}
