#include "platform/os/serial_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>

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

// Bounds of a search through /proc: a busy machine's processes, a process
// with very many descriptors.
constexpr int kProcessesLookedAt = 65536;
constexpr int kDescriptorsLookedAt = 262144;

// Pseudo-terminal slaves (majors 136 to 143) are numbered per devpts
// instance: a container's or a build root's /dev/pts/3 has the same number
// as ours, so a controlling terminal of that number may be another one.
bool isPseudoTerminalSlave(const struct stat& node) {
  const unsigned number = major(node.st_rdev);
  return number >= 136 && number <= 143;
}

// The controlling terminal of a process, from /proc/PID/stat (readable for
// every user's process): its seventh field, after the program's name in
// parentheses, in the kernel's own encoding of a device number. Asked only
// of a device whose number names it alone (not a pseudo-terminal).
bool hasAsTerminal(const std::string& base, const struct stat& node) {
  const std::string stat = readProcFile(base + "/stat", 4096);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string state, parent, group, session;
  unsigned long terminal = 0;
  if (!(fields >> state >> parent >> group >> session >> terminal) || terminal == 0) return false;
  const unsigned terminalMajor = (terminal >> 8) & 0xfff;
  const unsigned terminalMinor = (terminal & 0xff) | ((terminal >> 12) & 0xfff00);
  return terminalMajor == major(node.st_rdev) && terminalMinor == minor(node.st_rdev);
}

// Whether one of the process's descriptors is the device, by the path its
// link names (read, never followed: a descriptor on a dead network or FUSE
// mount must not hang the serial loop). Only this user's processes (and
// every process for root) can be looked at.
bool hasOpen(const std::string& base, const std::string& devicePath, int& descriptorsLeft) {
  DIR* descriptors = ::opendir((base + "/fd").c_str());
  if (!descriptors) return false;
  bool found = false;
  char target[4096];
  while (!found && descriptorsLeft > 0) {
    const dirent* entry = ::readdir(descriptors);
    if (!entry) break;
    if (entry->d_name[0] == '.') continue;
    --descriptorsLeft;
    const ssize_t length =
        ::readlink((base + "/fd/" + entry->d_name).c_str(), target, sizeof target);
    found = length > 0 && std::string_view(target, static_cast<size_t>(length)) == devicePath;
  }
  ::closedir(descriptors);
  return found;
}

// Another process that has the device open, when the system lets us see
// one; 0 when none is found. This process is not counted: a handle of our
// own that lingers is no stranger.
int openerOf(const std::string& path, const struct stat& node) {
  DIR* processes = ::opendir("/proc");
  if (!processes) return 0;
  // The device's own name, as a descriptor's link names it.
  char* resolved = ::realpath(path.c_str(), nullptr);
  const std::string devicePath = resolved ? resolved : "";
  std::free(resolved);
  const int self = static_cast<int>(::getpid());
  const bool byTerminal = !isPseudoTerminalSlave(node);
  int terminalOf = 0;
  int found = 0;
  int descriptorsLeft = kDescriptorsLookedAt;
  for (int looked = 0; found == 0 && looked < kProcessesLookedAt; ++looked) {
    const dirent* entry = ::readdir(processes);
    if (!entry) break;
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0 || pid == self) continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    if (!devicePath.empty() && hasOpen(base, devicePath, descriptorsLeft))
      found = pid;
    else if (terminalOf == 0 && byTerminal && hasAsTerminal(base, node))
      terminalOf = pid;
  }
  ::closedir(processes);
  return found != 0 ? found : terminalOf;
}

void noteTaken(const std::string& path, const struct stat& node, bool lockHeld,
               PortHandle::OpenFailure& why) {
  why.taken = true;
  why.lockHeld = lockHeld;
  why.reason = std::strerror(EBUSY);
  why.holderPid = lockHolderOf(node);
  if (why.holderPid > 0) {
    why.lockHeld = true;  // a second daemon: its lock names it
  } else {
    why.holderPid = openerOf(path, node);
  }
  if (why.holderPid > 0) why.holderName = programOf(why.holderPid);
}

std::string userName(uid_t uid) {
  char buffer[4096];
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || !found) return "";
  return found->pw_name;
}

// Descriptors this process holds exclusive, so an orderly stop can open
// them to others again. A descriptor leaves the set before it is closed.
std::mutex exclusiveLock;
std::set<int>& exclusiveDescriptors() {
  static auto* descriptors = new std::set<int>;  // lives until the process ends
  return *descriptors;
}

}  // namespace

std::shared_ptr<PortHandle> PortHandle::open(const std::string& path, Mode mode,
                                             OpenFailure* failure) {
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
    if (error == EBUSY && ::stat(path.c_str(), &node) == 0)
      noteTaken(path, node, false, why);  // opened exclusively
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
  // Another user's terminal (a pseudo-terminal a stranger opened and made
  // writable for all, or a link to one): whoever holds it would read the
  // dashboard and type the device's lines. Checked on the node opened, so
  // a link cannot point past it.
  if (node.st_uid != 0 && node.st_uid != ::geteuid()) {
    why.foreignOwner = true;
    why.ownerUid = node.st_uid;
    why.ownerName = userName(node.st_uid);
    why.reason = "belongs to another user";
    ::close(fd);
    return nullptr;
  }
  if (mode == Mode::ReadWrite) {
    // One reader per device: the lock keeps a second daemon (and serial
    // tools) off, and goes with the descriptor however the daemon ends. A
    // file system without locks (an error other than "held") leaves the
    // port unlocked. The caller then keeps everyone else out (keepOthersOut).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      noteTaken(path, node, true, why);
      ::close(fd);
      return nullptr;
    }
    makeRaw(fd);
  }
  return std::make_shared<PortHandle>(fd);
}

void PortHandle::keepOthersOut() {
  if (exclusive_) return;
  std::lock_guard<std::mutex> guard(exclusiveLock);
  if (::ioctl(fd_, TIOCEXCL) != 0) return;  // not a terminal
  exclusive_ = true;
  exclusiveDescriptors().insert(fd_);
}

void PortHandle::letOthersInBeforeExit() {
  std::lock_guard<std::mutex> guard(exclusiveLock);
  for (const int fd : exclusiveDescriptors()) ::ioctl(fd, TIOCNXCL);
}

PortHandle::~PortHandle() {
  if (exclusive_) {
    // Before the close: a daemon started next, or our own reopen after a
    // replug, must find the device free.
    std::lock_guard<std::mutex> guard(exclusiveLock);
    exclusiveDescriptors().erase(fd_);
    ::ioctl(fd_, TIOCNXCL);
  }
  ::close(fd_);
}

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
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return outcome;
    pollfd waiting{fd_, POLLOUT, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      outcome.failed = true;
      return outcome;
    }
  }
  return outcome;
}
