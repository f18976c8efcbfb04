// Cutting a byte stream into lines: the serial device and the phone
// connections both send LF-terminated lines, in pieces of any size.
#pragma once

#include <string>
#include <string_view>

// Hands each LF-terminated line at the front of `buffer` to onLine, without
// its LF, in order, and erases it; the start of a line whose LF has not
// arrived stays. onLine returns false to stop: the lines from that one on
// stay in the buffer, and the call returns false.
template <typename OnLine>
bool takeCompleteLines(std::string& buffer, OnLine&& onLine) {
  size_t start = 0;
  bool going = true;
  for (size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', start)) {
    if (!onLine(std::string_view(buffer).substr(start, lf - start))) {
      going = false;
      break;
    }
    start = lf + 1;
  }
  buffer.erase(0, start);
  return going;
}
