#include "core/log.h"

#include <memory>
#include <mutex>

#include "core/line_protocol.h"
#include "platform/os/process.h"

namespace {

using Sink = std::function<void(std::string_view)>;

std::mutex testSinkLock;  // guards testSink
std::shared_ptr<Sink> testSink;

std::shared_ptr<Sink> currentTestSink() {
  std::lock_guard<std::mutex> guard(testSinkLock);
  return testSink;
}

void writeMessage(std::string_view message) {
  if (auto sink = currentTestSink()) {
    (*sink)(message);
  } else {
    writeStderr(message);
  }
}

}  // namespace

// Every message may carry peer text, so each is made safe for a terminal
// here, in the one place all of them pass.

void logLinesBehind(std::string_view prefix, std::string_view text) {
  std::string message;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    message += prefix;
    message += visibleControls(text.substr(0, end));
    message.push_back('\n');
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  writeMessage(message);
}

void logLine(std::string_view text) {
  std::string message = visibleControls(text);
  message.push_back('\n');
  writeMessage(message);
}

void setLogSinkForTests(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> guard(testSinkLock);
  testSink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}
