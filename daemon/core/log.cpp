#include "core/log.h"

#include <memory>
#include <mutex>

#include "platform/os/stderr_output.h"

namespace {

using Sink = std::function<void(std::string_view)>;

std::mutex testSinkLock;  // guards testSink
std::shared_ptr<Sink> testSink;

std::shared_ptr<Sink> currentTestSink() {
  std::lock_guard<std::mutex> guard(testSinkLock);
  return testSink;
}

}  // namespace

void logText(std::string_view text) {
  if (auto sink = currentTestSink()) {
    (*sink)(text);
  } else {
    writeStderr(text);
  }
}

void logLine(std::string_view text) {
  std::string message;
  message.reserve(text.size() + 1);
  message.append(text);
  message.push_back('\n');
  logText(message);
}

void setLogSinkForTests(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> guard(testSinkLock);
  testSink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
}
