/*
 * Gives the daemon's tests a fake serial device, a view of the log, and clients that connect under
 * another user id. Waiting is done by polling against a steady-clock deadline, so a test ends with
 * false or partial data instead of hanging. The log sink may run on other threads, so captured
 * lines sit behind a mutex and are handed out as copies. A client lives in a forked child whose
 * only report is its exit status, which the parent collects once and keeps.
 */
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "app/startup.h"
#include "core/log.h"

namespace testing_support {

void resetDaemonState() {
  createMidiQueues();
  createLinkQueues();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so it runs at least once even with a zero
  // timeout, and once more after the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // grantpt and unlockpt must both succeed before the device side can be opened by its path.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  path_ = ptsname(master_);
  // Raw on the device side too, so the test sees bytes exactly.
  keepSlave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  tcgetattr(keepSlave_, &settings);
  cfmakeraw(&settings);
  tcsetattr(keepSlave_, TCSANOW, &settings);
}

PseudoTerminal::~PseudoTerminal() { close(); }

void PseudoTerminal::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    // A short write is continued from where it stopped; an error ends the sending without any
    // report to the caller.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string PseudoTerminal::receive(std::chrono::milliseconds timeout, const std::string& until) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The whole of the collected text is searched, so a marker split over two reads is still
    // found. With an empty marker the loop collects until time runs out or a read fails.
    if (!until.empty() && got.find(until) != std::string::npos) return got;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    pollfd p{master_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time is worked
    // out afresh.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<size_t>(n));
  }
}

void PseudoTerminal::close() {
  if (keepSlave_ >= 0) ::close(keepSlave_);
  if (master_ >= 0) ::close(master_);
  // Resetting both descriptors lets the destructor call this again after a test has already
  // unplugged the device.
  keepSlave_ = master_ = -1;
}

LogCapture::LogCapture() {
  setLogSinkForTests([captured = captured_](std::string_view text) {
    std::lock_guard<std::mutex> guard(captured->linesLock);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // The last piece needs no LF: "a\nb" gives "a" and "b", while "a\n" gives just "a". An empty
      // line between two LFs is kept.
      if (end == std::string_view::npos) end = text.size();
      captured->lines.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  });
}

LogCapture::~LogCapture() { setLogSinkForTests({}); }

std::vector<std::string> LogCapture::lines() {
  std::lock_guard<std::mutex> guard(captured_->linesLock);
  return captured_->lines;
}

size_t LogCapture::count(const std::string& line) {
  auto all = lines();
  return static_cast<size_t>(std::count(all.begin(), all.end(), line));
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(captured_->linesLock);
  captured_->lines.clear();
}

// Lines captured before the call count too, so call clear() first to wait for a fresh occurrence.
// The match is on the entire line.
bool LogCapture::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
      },
      timeout);
}

namespace {

// How the child ended: its exit status.
enum ChildEnd : int {
  sentAndDone = 0,
  notTheUser = 10,
  notConnected = 11,
  notSent = 12,
  notClosedInTime = 13,
  answered = 14,
  noLinger = 15,
  // Never an exit code of the child: succeeded() stores it when the child did not exit normally.
  killed = 100,
};

// The child's whole life: only system calls, no allocation (the parent may
// have other threads).
[[noreturn]] void runClientAsUser(uint32_t uid, const sockaddr_storage& address, socklen_t length,
                                  const std::string& bytes, ClientAsUser::Then then) {
  // The order matters: once setuid has given up root, the process could no longer drop its groups
  // or change its group id.
  if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(notTheUser);
  const int fd = ::socket(address.ss_family, SOCK_STREAM, 0);
  // A failed socket() leaves fd at -1, so connect fails as well and the child reports
  // notConnected.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
    ::_exit(notConnected);
  // MSG_NOSIGNAL turns a peer that has already closed into notSent; a SIGPIPE would end the child
  // as killed, which reached() does not accept.
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    ::_exit(notSent);
  if (then == ClientAsUser::Then::resetAtOnce) {
    const linger abort{1, 0};
    if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) != 0) ::_exit(noLinger);
  }
  if (then != ClientAsUser::Then::waitForClose) {
    ::close(fd);
    ::_exit(sentAndDone);
  }
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) ::_exit(notClosedInTime);
  // End of data and a receive error such as a reset both count as closed; a single received byte
  // makes it answered.
  char buffer[256];
  ::_exit(::recv(fd, buffer, sizeof buffer, 0) <= 0 ? sentAndDone : answered);
}

}  // namespace

ClientAsUser::ClientAsUser(uint32_t uid, int port, const std::string& bytes, Then then) {
  sockaddr_storage address{};
  auto& inet = reinterpret_cast<sockaddr_in&>(address);
  inet.sin_family = AF_INET;
  inet.sin_port = htons(static_cast<uint16_t>(port));
  inet.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  pid_ = ::fork();
  if (pid_ == 0) runClientAsUser(uid, address, sizeof inet, bytes, then);
}

ClientAsUser::ClientAsUser(uint32_t uid, const std::string& socketPath, const std::string& bytes,
                           Then then) {
  sockaddr_storage address{};
  auto& local = reinterpret_cast<sockaddr_un&>(address);
  local.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL: with the 108 bytes Linux gives sun_path, 107
  // characters fit. Returning here leaves pid_ at -1, so no child is ever waited for or killed.
  if (socketPath.size() >= sizeof local.sun_path) return;  // succeeded() says false
  std::memcpy(local.sun_path, socketPath.c_str(), socketPath.size() + 1);
  pid_ = ::fork();
  if (pid_ == 0) runClientAsUser(uid, address, sizeof local, bytes, then);
}

ClientAsUser::~ClientAsUser() {
  // A status already collected means the child is reaped and its pid may belong to another
  // process, so no signal is sent then.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    // Called for its wait, which reaps the killed child.
    succeeded();
  }
}

bool ClientAsUser::succeeded() {
  if (pid_ <= 0) return false;
  // A child can be waited for only once, so later calls answer from the stored status.
  if (status_ < 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : killed;
  }
  return status_ == sentAndDone;
}

bool ClientAsUser::reached() {
  succeeded();
  // Failures after connecting, such as notSent (12) or answered (14), still count as reached; the
  // last test rules out a child that was never started.
  return status_ != notTheUser && status_ != notConnected && status_ != killed && status_ >= 0;
}

bool ClientAsUser::isRoot() { return ::geteuid() == 0; }

uint32_t ClientAsUser::nobody() {
  const passwd* entry = ::getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 65534;
}

}  // namespace testing_support
