#include "core/log.h"

#include "platform/stderr_output.h"

namespace {
std::function<void(std::string_view)> testSink;
}

void logText(std::string_view text) {
  if (testSink) {
    testSink(text);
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

void setLogSinkForTests(std::function<void(std::string_view)> sink) { testSink = std::move(sink); }
