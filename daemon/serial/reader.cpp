/*
 * Buffers bytes from the open port until a newline completes a line, passes accepted lines to the
 * sink, and summarises outgoing text for the log. readStepInto needs an open port and feeds
 * cutLines, which feeds handleRawLine; they share serialLink's buffer and flags, so they run on
 * the main thread. An empty read ends the connection instead.
 */
#include "serial/reader.h"

#include <array>
#include <chrono>
#include <thread>

#include "core/line_protocol.h"
#include "core/log.h"
#include "platform/os/serial_port.h"
#include "serial/connection.h"

using namespace std::chrono_literals;

namespace {

// Garbled bytes in front of an action command are cut away; noise in front
// of other commands is kept.
std::string resynchronise(std::string line) {
  if (line.starts_with("G1 ") || line.starts_with("C1 ")) return line;
  // "x7G1 ACTION a" becomes "G1 ACTION a". The G1 marker is tried first, so it wins even when the
  // other stands earlier in the line.
  for (const char* marker : {"G1 ACTION ", "C1 ACT"}) {
    const size_t at = line.find(marker);
    if (at != std::string::npos) return line.substr(at);
  }
  return line;
}

void handleRawLine(std::string_view raw, const LineSink& sink) {
  auto trimmed = trimmedLine(raw, isLineSpace);
  if (!trimmed) return;  // invalid UTF-8: dropped silently
  std::string line = resynchronise(std::move(*trimmed));
  if (line.starts_with("C_SESS ") || line.starts_with("S_NP ")) logLine("[device] " + line);
  // Set only once the line has decoded, so undecodable noise does not count as a delivery when the
  // reopen wait is worked out.
  serialLink.portDeliveredLine = true;
  sink(line);
}

}  // namespace

void cutLines(std::string_view bytes, const LineSink& sink) {
  std::string& buffer = serialLink.readBuf;
  buffer.append(bytes);
  takeCompleteLines(buffer, [&sink](std::string_view raw) {
    // A set flag means the line's start was already discarded, so this is only its tail and goes
    // too, however short. After 70000 bytes without a newline, a following "abc\n" is dropped and
    // the next line is judged afresh.
    const bool tooLong = serialLink.readBufOverflowed || raw.size() > kReadBufCap;
    serialLink.readBufOverflowed = false;
    if (!tooLong) handleRawLine(raw, sink);
    return true;
  });
  // Measured after complete lines are taken out, so only an unfinished line counts; exactly 65536
  // bytes still stay.
  if (buffer.size() > kReadBufCap) {
    buffer.clear();
    serialLink.readBufOverflowed = true;
  }
}

void readStepInto(const LineSink& sink) {
  const std::string bytes = serialLink.readPort->read();
  if (bytes.empty()) {
    connectionEnded();
    serialLink.readPort.reset();
    {
      // The writer's thread takes this handle too, hence the lock that readPort does without.
      std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
      deviceWrites.writePort.reset();
    }
    // readBuf keeps the lost device's half line only until a port is opened
    // again: the connection step starts every new port with an empty buffer.
    std::this_thread::sleep_for(500ms);
    return;
  }
  cutLines(bytes, sink);
}

namespace {

constexpr std::array<std::string_view, 9> kLineKinds = {"AG", "SESS", "STEP", "MSG",   "END",
                                                        "NP", "PERM", "NET",  "DETAIL"};

template <typename Each>
void forEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    each(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

size_t lineCount(std::string_view text) {
  size_t lines = 0;
  forEachLine(text, [&](std::string_view) { ++lines; });
  return lines;
}

}  // namespace

std::string_view deviceLineKind(std::string_view line) {
  // Needs the whole line to match: "PERM - x" counts as plain "PERM".
  if (line == "PERM -") return "PERM -";
  const std::string_view word = line.substr(0, line.find(' '));
  for (const std::string_view kind : kLineKinds) {
    if (word == kind) return kind;
  }
  return "其他";
}

std::string deviceTextShape(std::string_view text) {
  std::string shape;
  std::string_view run;
  size_t count = 0;
  const auto closeRun = [&] {
    if (count == 0) return;
    if (!shape.empty()) shape += ' ';
    shape += run;
    if (count > 1) shape += "×" + std::to_string(count);
  };
  forEachLine(text, [&](std::string_view line) {
    const std::string_view kind = deviceLineKind(line);
    if (kind == run) {
      ++count;
      return;
    }
    closeRun();
    run = kind;
    count = 1;
  });
  // The last run has no later line to close it.
  closeRun();
  return shape;
}

std::string deviceTextSummaryLine(std::string_view text) {
  return "[to-device] " + deviceTextShape(text) + "（" + std::to_string(lineCount(text)) + " 行，" +
         std::to_string(text.size()) + " 字节）";
}
