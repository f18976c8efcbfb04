/*
 * Reduces a text for the device to a log line that counts its lines and bytes and names only known
 * kinds. deviceTextSummaryLine walks the text twice through forEachLine, once for the shape and
 * once for the count, and keeps nothing between calls.
 */
#include "serial/device_text_summary.h"

#include <array>

namespace {

constexpr std::array<std::string_view, 9> kLineKinds = {"AG",  "SESS", "STEP", "MSG",   "END",
                                                       "NP",  "PERM", "NET",  "DETAIL"};

template <typename Each>
void forEachLine(std::string_view text, Each each) {
  // A final newline opens no extra line: "AG\nEND\n" and "AG\nEND" both give two, while "\n\n"
  // gives two empty ones.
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
  if (line == "PERM -") return "PERM -";
  const std::string_view word = line.substr(0, line.find(' '));
  for (const std::string_view kind : kLineKinds) {
    // Returns the table's literal, not a slice of line, so the result outlives the text.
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
  closeRun();
  return shape;
}

std::string deviceTextSummaryLine(std::string_view text) {
  return "[to-device] " + deviceTextShape(text) + "（" + std::to_string(lineCount(text)) + " 行，" +
         std::to_string(text.size()) + " 字节）";
}
