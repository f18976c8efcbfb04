#include "platform/os/serial_port.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>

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

// At most this much of a /proc file is read: the lock table of a busy
// machine, a program's command line.
constexpr size_t kProcReadCap = 256 * 1024;

std::string readProcFile(const std::string& path, size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[4096];
  while (text.size() < cap) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, cap - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return text;
}

// The program a process runs, as ps names it: the last part of its first
// argument, else the kernel's short name.
std::string programOf(int pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string first = readProcFile(base + "/cmdline", 4096);
  first = first.substr(0, first.find('\0'));
  const size_t slash = first.rfind('/');
  if (slash != std::string::npos) first.erase(0, slash + 1);
  if (!first.empty()) return first;
  std::string comm = readProcFile(base + "/comm", 64);
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// A process holding a lock (flock) on the node, from the kernel's lock
// table: "1: FLOCK  ADVISORY  WRITE 1234 00:05:321 0 EOF", the device
// of the node's file system in hex, then its inode. 0 when none is listed.
int lockHolderOf(const struct stat& node) {
  std::istringstream table(readProcFile("/proc/locks", kProcReadCap));
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(node.st_dev), minor(node.st_dev),
                static_cast<unsigned long long>(node.st_ino));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, kind, strength, access, pid, file;
    fields >> number >> kind >> strength >> access >> pid >> file;
    // A waiter's line reads "2: -> FLOCK …" and so never matches.
    if (kind == "FLOCK" && file == wanted) return std::atoi(pid.c_str());
  }
  return 0;
}

void noteTaken(const struct stat& node, PortHandle::OpenFailure& why) {
  why.taken = true;
  why.reason = std::strerror(EBUSY);
  why.holderPid = lockHolderOf(node);
  if (why.holderPid > 0) why.holderName = programOf(why.holderPid);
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
    struct stat node {};
    if (error == EBUSY && ::stat(path.c_str(), &node) == 0) noteTaken(node, why);  // opened exclusively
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
  if (mode == Mode::ReadWrite) {
    // One reader per device. The lock goes with the descriptor, so a daemon
    // that dies, however, lets the port go. (An exclusive open, TIOCEXCL,
    // would stay on the terminal after such a death while another process
    // still has it open, and shut every later daemon out.) A file system
    // without locks (an error other than "held") leaves the port unlocked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      noteTaken(node, why);
      ::close(fd);
      return nullptr;
    }
    makeRaw(fd);
  }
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
