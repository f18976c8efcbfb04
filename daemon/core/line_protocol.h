// The device line protocol: cutting a G1 line and reading its numeric fields.
// Shared by every folder that handles a family of commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The pieces of a G1 line (command word first, then fields 1, 2, …): what
// follows "G1 ", split at U+0020 only; runs of spaces count as one and
// spaces at either end make no empty piece. The line must begin with "G1 ".
std::vector<std::string> cutG1(const std::string& line);

// A signed 64-bit decimal: optional "+" or "-", one or more ASCII digits,
// nothing else, within range. False leaves value untouched.
bool parseNumber(const std::string& text, int64_t& value);

// Field i (the command word is piece 0) as a number, or d when it is missing
// or not a valid number. Never clamps.
int64_t num(const std::vector<std::string>& pieces, size_t i, int64_t d);

// Cutting a byte stream into lines: the serial device and the phone
// connections both send LF-terminated lines, in pieces of any size.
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
