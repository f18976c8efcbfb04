#include "core/line_protocol.h"

#include <algorithm>
#include <charconv>

std::vector<std::string> cutG1(const std::string& line) {
  std::vector<std::string> pieces;
  // One allocation for the list: there are never more pieces than spaces.
  pieces.reserve(static_cast<size_t>(std::count(line.begin(), line.end(), ' ')));
  size_t at = 3;  // past "G1 "
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    pieces.push_back(line.substr(start, end - start));
    at = end;
  }
  return pieces;
}

bool parseNumber(const std::string& text, int64_t& value) {
  // from_chars takes "-" but not "+"; the digits after the sign are checked
  // here so "+-1" or "- 1" never pass.
  const bool plus = !text.empty() && text[0] == '+';
  const bool minus = !text.empty() && text[0] == '-';
  const size_t digitsAt = (plus || minus) ? 1 : 0;
  if (digitsAt == text.size()) return false;
  for (size_t i = digitsAt; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const char* first = text.data() + (plus ? 1 : 0);
  const char* last = text.data() + text.size();
  int64_t parsed = 0;
  const auto [end, error] = std::from_chars(first, last, parsed);
  if (error != std::errc() || end != last) return false;
  value = parsed;
  return true;
}

int64_t num(const std::vector<std::string>& pieces, size_t i, int64_t d) {
  int64_t value = d;
  if (i < pieces.size() && parseNumber(pieces[i], value)) return value;
  return d;
}
