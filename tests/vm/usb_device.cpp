/*
 * Runs a shell command for each change to the gadget and does its own non-blocking reads and
 * writes on the gadget's end. The constructor fetches the path that openEnd() opens; send() and
 * receive() share that descriptor until unplug() closes it. Bytes read collect in heard_, which
 * receive() searches and take() empties.
 */
#include "usb_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

UsbDevice::UsbDevice(std::string name, std::string serial) : name_(std::move(name)) {
  made_ = script("make " + name_ + " " + serial) && script("device-port " + name_, &endPath_);
}

UsbDevice::~UsbDevice() {
  if (end_ >= 0) ::close(end_);
  if (made_) script("remove " + name_);
}

bool UsbDevice::script(const std::string& arguments, std::string* output) {
  const std::string command = std::string(USB_DEVICE_SCRIPT) + " " + arguments;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string text;
  char buffer[256];
  // Reads to end of file before pclose(), so a script with much output does not block on a full
  // pipe.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  const int status = ::pclose(pipe);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // Set even when the script fails, so hostPort() checks the result before it uses the text.
  if (output) *output = text;
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool UsbDevice::openEnd() {
  if (end_ >= 0) return true;
  // Made raw by the script before the first plug; the tty keeps that.
  end_ = ::open(endPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return end_ >= 0;
}

bool UsbDevice::plug() { return openEnd() && script("plug " + name_); }

bool UsbDevice::unplug() {
  const bool pulled = script("unplug " + name_);
  if (end_ >= 0) ::close(end_);
  // Lets the next openEnd() open afresh, makes receive() return false and keeps the destructor
  // from closing twice.
  end_ = -1;
  return pulled;
}

std::string UsbDevice::hostPort() const {
  std::string port;
  return script("host-port " + name_, &port) ? port : "";
}

bool UsbDevice::send(const std::string& bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // A write may take only part: if 4 of 10 bytes go, the next one starts at offset 4 with 6
    // left.
    const ssize_t n = ::write(end_, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{end_, POLLOUT, 0};
    ::poll(&waiting, 1, static_cast<int>(left.count()));
  }
  return true;
}

bool UsbDevice::receive(std::chrono::milliseconds timeout, const std::string& until) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Searched before the deadline is checked, so text from an earlier call counts even with a
    // zero timeout. The search covers all of heard_, so a match split over two reads is found, and
    // it removes nothing.
    if (!until.empty() && heard_.find(until) != std::string::npos) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || end_ < 0) return false;
    pollfd waiting{end_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(end_, buffer, sizeof buffer);
    if (n > 0) {
      heard_.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // Hung up (the device was pulled): nothing more comes on this end.
      return !until.empty() && heard_.find(until) != std::string::npos;
    }
  }
}

std::string UsbDevice::take() {
  std::string taken;
  taken.swap(heard_);
  return taken;
}
