#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "app/startup.h"
#include "core/log.h"
#include "core/state.h"

namespace testing_support {

void resetBridge() {
  createMidiQueues();
  createLinkQueues();
  bridge.readBuf.clear();
  bridge.readBufOverflowed = false;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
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
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string PseudoTerminal::receive(std::chrono::milliseconds timeout, const std::string& until) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (!until.empty() && got.find(until) != std::string::npos) return got;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return got;
    pollfd p{master_, POLLIN, 0};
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
  keepSlave_ = master_ = -1;
}

LogCapture::LogCapture() {
  setLogSinkForTests([captured = captured_](std::string_view text) {
    std::lock_guard<std::mutex> guard(captured->linesLock);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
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

bool LogCapture::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
      },
      timeout);
}

}  // namespace testing_support
